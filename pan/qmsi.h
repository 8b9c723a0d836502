#pragma once
// The PAN application's side of the Bluetooth stack: it waits for stack devices through the
// stack access library, registers on each, listens for the PAN profiles, accepts incoming PAN
// connections, opens the outgoing one the stack forwards as "Connect To Profile Request", and
// carries Ethernet frames as DATA_B3 messages.
//
// Threads: one receive thread per device handles its indications and confirmations; the main
// loop sends frames; the library's PnP thread brings and takes devices. The device list and the
// connection records are under one lock, which is never held across a wait or a put: handlers
// decide under the lock and put their messages after it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/access/zeqxpli.h"
#include "pan/pan_frame.h"

struct BtMsgRecord;

namespace pan {

// What the Bluetooth side tells the program. Called on the receive threads and the PnP thread.
class QmsiEvents {
public:
    virtual ~QmsiEvents() = default;
    // A connection's data channel is up (event 0).
    virtual void ConnectionUp(const BdAddr& peer, uint32_t incoming) = 0;
    // A connection ended (event 1), with the data messages it leaves unconfirmed.
    virtual void ConnectionDown(const BdAddr& peer, uint16_t reason, uint32_t unconfirmed) = 0;
    // A frame arrived (event 2).
    virtual void DataReceived(const BdAddr& peer, const uint8_t* data, uint32_t length) = 0;
    // A data message was confirmed, refused or not (event 3).
    virtual void DataConfirmed() = 0;
    // A receive thread ended on a stack error: the link to the stack is gone.
    virtual void LinkTerminated(DWORD info) = 0;
    // A device reported its local Bluetooth address.
    virtual void LocalAddress(const BdAddr& local) = 0;
};

enum class QmsiState : uint32_t {
    None = 0,
    ConnectConfirmed = 2,  // PLCI known
    Connected = 3,         // no data channel
    Disconnected = 4,
    B3Connecting = 6,
    Disconnecting = 7,
    B3Active = 8,  // frames may be sent
};

inline constexpr uint32_t kQmsiGone = 0xFFFFFFFF;  // PLCI or NCCI after its end

struct QmsiConnection {
    BdAddr Address{};
    uint32_t Plci = 0;
    uint32_t Ncci = 0;
    QmsiState State = QmsiState::None;
    uint32_t Incoming = 0;
    uint16_t MessageNumber = 0;
    uint32_t OpenConfirmations = 0;
};

class QmsiLink {
public:
    static constexpr size_t kMaxRecords = 8;  // connections per device
    static constexpr uint32_t kSendBuffers = 8;
    static constexpr uint32_t kMessageBuffer = 2048;

    explicit QmsiLink(QmsiEvents& events);
    ~QmsiLink();
    QmsiLink(const QmsiLink&) = delete;
    QmsiLink& operator=(const QmsiLink&) = delete;

    // KSV_Init: 0 when the library took the registration, else 1.
    int KSV_Init();
    void KSV_Deinit();
    bool Registered() const { return m_registration != nullptr; }

    // The program's deinitialise: every device's connections ended and its objects freed; with
    // `release` also the registration (the stack is gone, or the program stops).
    void Deinit(bool release);
    // Disconnects every record and waits (500 ms steps, at most 11) until none is left.
    void DisconnectAll();
    // Disconnects the connection of that peer, if any.
    void DisconnectPeer(const BdAddr& peer);

    // Qmsi_SendData: 0 or the put's info; 1 when no connection of that address carries data or
    // the frame is too long; 2 when the message cannot be coded.
    DWORD Qmsi_SendData(const BdAddr& peer, uint32_t length, const uint8_t* frame);

    size_t DeviceCount() const;
    size_t RecordCount() const;
    std::vector<QmsiConnection> Records() const;  // every device's, for the tests and the trace

private:
    struct Device;
    struct Outgoing;  // messages a handler decided to send
    static int PnpNotificationCallback(int event, XpliDevice* device, XpliApplication* application,
                                       XpliRegistration* registration, void* context);
    int OnArrival(XpliDevice* device);
    void OnRemoveRequest(XpliDevice* device);
    void FreeDevice(std::unique_ptr<Device> device);
    std::unique_ptr<Device> Unlink(XpliDevice* device);
    void Listen(Device& d);
    void ReceiveThread(Device* d);
    // Each returns what to put; runs under the lock.
    void HandleIndication(Device& d, const BtMsgRecord& m, Outgoing& out);
    void HandleConfirmation(Device& d, const BtMsgRecord& m, Outgoing& out);
    void HandleConnectToProfileRequest(Device& d, const BtMsgRecord& m, Outgoing& out);
    void Disconnect(Device& d, QmsiConnection& c, Outgoing& out);
    void Put(Device& d, Outgoing& out);
    void WaitUntilNoRecords(const Device* only);
    // The record that carries frames to that peer, and its device; null when none. Under the lock.
    QmsiConnection* Carrying(const BdAddr& peer, Device** device);
    uint16_t NextMessageNumber() { return static_cast<uint16_t>(++m_messageNumber); }

    QmsiEvents& m_events;
    XpliRegistration* m_registration = nullptr;
    mutable std::mutex m_lock;
    std::list<std::unique_ptr<Device>> m_devices;
    std::condition_variable m_recordsChanged;  // records or devices went
    std::atomic<uint32_t> m_messageNumber{0};
    // Outgoing frames, in rotation; each registered once in the handle table.
    uint8_t m_sendBuffers[kSendBuffers][kMessageBuffer];
    uint32_t m_sendHandles[kSendBuffers];
    uint32_t m_nextBuffer = 0;
    uint16_t m_dataHandle = 0;
};

// The stack profile names and listen masks of the PAN application.
inline constexpr char kPanClientName[] = "PAN Client";
inline constexpr uint32_t kClientListenMask = 0x609;  // the client set: PAN-U, PAN-G, PAN-N
inline constexpr uint32_t kServerListenMask = 0x200;  // PAN-G served

}  // namespace pan
