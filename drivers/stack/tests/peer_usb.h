#pragma once
// USB transport objects whose far side is a real controller: the simulated adapter of
// sim/radio in this process, or the third-party emulator btvirt over its H4 serial port.
// Commands and ACL data that the stack submits go to the controller; what the controller sends
// completes the stack's posted receive requests. The test thread drives the exchange with Pump()
// and never holds the stack lock while it talks to the controller. Every packet both ways is
// written to a btsnoop capture.
#include <deque>
#include <memory>
#include <string>

#include "drivers/stack/tests/scripted_usb.h"
#include "sim/radio/adapter.h"
#include "sim/radio/tests/radio_host.h"

namespace zeq::stack::test {

class PeerUsb : public ScriptedUsb {
public:
    explicit PeerUsb(const std::string& capture) : m_snoop(capture) {}
    // Forwards what the stack sent since the last pump and hands what the controller sent to the
    // stack's posted requests (what finds none posted waits for the next pump). True when
    // anything moved.
    bool Pump();
    void CloseCapture() { m_snoop.Close(); }
    size_t Captured() const { return m_snoop.Count(); }

protected:
    // An H4 packet (type byte first) to the controller.
    virtual void Send(const Bytes& packet) = 0;
    // H4 packets the controller sent since the last call.
    virtual std::vector<Bytes> Take() = 0;

private:
    size_t m_forwarded[kTransportRequestTypes] = {};
    std::deque<Bytes> m_backlog;
    radio::test::BtsnoopWriter m_snoop;
};

// The simulated adapter, attached in process.
class RadioUsb final : public PeerUsb, private radio::UsbHostPort {
public:
    RadioUsb(radio::Air& air, radio::Adapter& adapter, const std::string& capture);
    ~RadioUsb() override;
    NTSTATUS SetConfiguration(LONG value) override;

private:
    void Send(const Bytes& packet) override;
    std::vector<Bytes> Take() override;
    void Post(uint8_t endpoint);
    void OnComplete(uint32_t id, radio::UsbStatus status, std::span<const uint8_t> data) override;
    void OnIsoComplete(uint32_t, radio::UsbStatus, std::span<const radio::IsoPacketResult>,
                       std::span<const uint8_t>) override {}
    void OnRemoved() override {}
    void OnArrival() override {}

    radio::Air& m_air;
    radio::Adapter& m_adapter;
    uint32_t m_nextId = 1;
    std::map<uint32_t, UCHAR> m_posted;  // in transfers by id: the H4 type they carry
    std::vector<Bytes> m_received;       // under the air lock
};

// An H4 byte stream on a connected socket: whole packets (type byte first) both ways.
class H4Socket {
public:
    explicit H4Socket(int fd = -1) : m_fd(fd) {}
    ~H4Socket();
    H4Socket(const H4Socket&) = delete;
    H4Socket& operator=(const H4Socket&) = delete;
    bool Open() const { return m_fd >= 0; }
    void Send(const Bytes& packet);
    // The packets that arrived, after waiting a little for the first bytes.
    std::vector<Bytes> Take();

private:
    int m_fd;
    Bytes m_stream;  // bytes read and not yet a whole packet
};

// A connection to an H4 server socket (a new controller of btvirt's); not open when it could not
// be had.
std::unique_ptr<H4Socket> ConnectH4(const std::string& server);

// btvirt's BR/EDR controllers on its H4 server socket: each connection to it is a controller of
// its own, and all of them share one piconet space.
class BtvirtUsb final : public PeerUsb {
public:
    explicit BtvirtUsb(const std::string& capture);
    ~BtvirtUsb() override;
    bool Running() const { return m_socket && m_socket->Open(); }
    // A further controller of the same emulator; not open when it could not be had.
    std::unique_ptr<H4Socket> ConnectController() const;

private:
    void Send(const Bytes& packet) override;
    std::vector<Bytes> Take() override;

    int m_pid = -1;
    std::string m_server;  // the server socket's path
    std::unique_ptr<H4Socket> m_socket;
};

}  // namespace zeq::stack::test
