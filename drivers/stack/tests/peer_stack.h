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

private:
    std::unique_ptr<H4Socket> m_socket;
    std::deque<Bytes> m_events;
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
    // Handles the events that arrived; true when there were any.
    bool Serve();
    // Every command sent has been answered.
    bool Idle() const { return outstanding == 0; }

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

    PeerHost& m_host;
    Identity m_identity;
};

}  // namespace zeq::stack::test
