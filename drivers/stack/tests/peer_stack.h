#pragma once
// The other device of a test: a plain host stack on a second controller (a second simulated
// adapter in the same air, or a second btvirt controller), with its own btsnoop capture. It
// accepts or rejects connections, answers PIN requests with its PIN and link-key requests with
// the keys it keeps, and keeps the keys its controller gives it.
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/stack/tests/peer_usb.h"
#include "drivers/stack/tests/scratch_folder.h"
#include "sim/radio/tests/radio_host.h"

namespace zeq::stack::test {

using Address = std::array<uint8_t, 6>;  // least significant byte first, as on the HCI wire

// A host's HCI port with its own capture.
class PeerHost {
public:
    explicit PeerHost(const std::string& captureName);
    virtual ~PeerHost();
    virtual void Command(uint16_t opcode, const Bytes& parameters) = 0;
    // The next event (code, length, parameters), or none.
    virtual std::optional<Bytes> NextEvent() = 0;
    // One ACL packet: packet-boundary flag 2 starts an L2CAP frame, 1 continues it.
    virtual void Acl(uint16_t handle, uint8_t boundary, const Bytes& data) = 0;
    // The next ACL packet that arrived (handle and flags, length, data), or none.
    virtual std::optional<Bytes> NextAcl() = 0;
    // Every packet of the capture decodes in tshark without a malformed frame.
    void ExpectCleanCapture();

protected:
    ScratchFolder m_folder;
    std::string m_path;
    radio::test::BtsnoopWriter m_snoop;
};

// A second simulated adapter, attached in process.
class RadioPeerHost final : public PeerHost {
public:
    explicit RadioPeerHost(radio::Adapter& adapter);
    void Command(uint16_t opcode, const Bytes& parameters) override {
        m_host.Command(opcode, parameters);
    }
    std::optional<Bytes> NextEvent() override { return m_host.NextEvent(); }
    void Acl(uint16_t handle, uint8_t boundary, const Bytes& data) override {
        m_host.Acl(handle, data, boundary);
    }
    std::optional<Bytes> NextAcl() override { return m_host.NextAcl(); }

private:
    radio::test::RadioHost m_host;
};

// A second btvirt controller on its H4 socket.
class BtvirtPeerHost final : public PeerHost {
public:
    explicit BtvirtPeerHost(std::unique_ptr<H4Socket> socket);
    bool Open() const { return m_socket->Open(); }
    void Command(uint16_t opcode, const Bytes& parameters) override;
    std::optional<Bytes> NextEvent() override;
    void Acl(uint16_t handle, uint8_t boundary, const Bytes& data) override;
    std::optional<Bytes> NextAcl() override;

private:
    // Takes what the controller sent into the queues (when both are empty).
    void Take();

    std::unique_ptr<H4Socket> m_socket;
    std::deque<Bytes> m_events;
    std::deque<Bytes> m_acl;
};

// A signalling command of L2CAP: code, identifier, data.
struct PeerSignal {
    uint8_t code;
    uint8_t identifier;
    Bytes data;
};

// An L2CAP channel of the plain host, kept by its local CID.
struct PeerChannel {
    uint16_t remote = 0;
    uint16_t psm = 0;
    bool configuredOut = false;  // the stack accepted its Configuration Request
    bool configuredIn = false;   // it accepted the stack's
    std::vector<Bytes> frames;   // data frames received
};

// How the plain host's L2CAP answers the stack's signalling.
struct L2capScript {
    std::optional<uint16_t> connect = 0;  // Connection Response result; none: no answer
    uint16_t connectStatus = 0;
    std::optional<uint16_t> configure = 0;  // Configuration Response result; none: no answer
    bool configureWhenConnected = true;     // its own Configuration Request on a new channel
    bool disconnect = true;                 // Disconnection Requests are answered
    uint16_t mtu = 4092;                    // the MTU of its Configuration Requests
};

class PeerStack {
public:
    struct Identity {
        std::string name;
        uint32_t classOfDevice;
        std::string pin;
    };
    PeerStack(PeerHost& host, const Identity& identity);

    // Reset, read the address, set name and class of device, scan for inquiries and pages.
    void Start();
    void Send(uint16_t opcode, const Bytes& parameters);
    // Create Connection (ACL) to a device.
    void Connect(const Address& to);
    // Handles the events and ACL data that arrived and sends what the controller's buffers
    // allow; true when anything came.
    bool Serve();
    // Every command sent has been answered, and every ACL packet sent and given back by the
    // controller.
    bool Idle() const { return outstanding == 0 && m_outgoing.empty() && (!handle || m_credits >= aclCount); }

    // ---- L2CAP on the ACL link (the link must be up)
    // A Connection Request to the PSM: the channel's local CID.
    uint16_t OpenChannel(uint16_t psm);
    // A Configuration Request with the script's MTU.
    void ConfigureChannel(uint16_t local);
    void CloseChannel(uint16_t local);
    void Echo(const Bytes& data);
    void Information(uint16_t type);
    // One frame of data on the channel.
    void SendData(uint16_t local, const Bytes& payload);
    // One frame on a CID, cut into ACL packets of the controller's length.
    void SendFrame(uint16_t cid, const Bytes& payload);
    bool Open(uint16_t local) const;

    L2capScript l2cap;
    std::vector<PeerSignal> received;  // the stack's signalling commands, in order
    std::map<uint16_t, PeerChannel> channels;
    uint16_t aclLength = 0;  // of its controller (Read Buffer Size)
    uint16_t aclCount = 0;

    Address address{};
    int outstanding = 0;
    std::vector<uint16_t> failedCommands;  // opcodes of commands answered with an error
    int pinRequests = 0;
    std::optional<uint16_t> handle;  // of the ACL link while it is up
    std::map<Address, Bytes> keys;

    // How this host answers: the reject reason for connection requests (0 accepts); PIN
    // requests with its PIN, a negative reply, a disconnection, or not at all.
    enum class PinAnswer { kPin, kNegative, kHangUp, kNone };
    uint8_t rejectReason = 0;
    std::string pin;
    PinAnswer pinAnswer = PinAnswer::kPin;

private:
    void Handle(const Bytes& event);
    void AnswerPin(Bytes reply);
    void ReceiveAcl(const Bytes& packet);
    void ReceiveFrame(const Bytes& frame);
    void Answer(const PeerSignal& signal);
    void SendSignal(uint8_t code, uint8_t identifier, const Bytes& data);
    uint8_t NextIdentifier();
    // Sends ACL packets while the controller has buffers.
    void Flush();

    PeerHost& m_host;
    Identity m_identity;
    Bytes m_collected;                                  // of the frame being received
    std::deque<std::pair<uint8_t, Bytes>> m_outgoing;  // packet-boundary flag, data
    uint16_t m_credits = 0;
    uint8_t m_identifier = 0;
    uint16_t m_nextCid = 0x0040;
};

}  // namespace zeq::stack::test
