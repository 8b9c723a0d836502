#pragma once
// The stack's HCI manager (and the layers a test puts above it) in this process against a plain
// host stack (peer_stack.h) on a second controller: two simulated adapters in one air, or two
// controllers of btvirt. The test thread plays both controllers' sides and runs the stack's
// scheduler passes on a thread of their own; both sides' captures are checked by tshark.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/tests/peer_fixture.h"
#include "drivers/stack/tests/peer_stack.h"
#include "platform/base/clock.h"
#include "sim/radio/air.h"

namespace zeq::stack::test {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;
inline constexpr uint32_t kStackClass = 0x5A020C;  // phone, with networking, capturing, transfer
inline constexpr uint32_t kPeerClass = 0x200404;   // audio headset
inline constexpr char kStackName[] = "Zeq stack";
inline constexpr char kPeerName[] = "Zeq peer";
inline constexpr char kPin[] = "4711";

// What the HCI manager's completions gave, by command code.
extern std::map<uint32_t, std::vector<std::vector<uint32_t>>> g_done;
template <uint32_t Code>
void Done(const uint32_t* values, uint32_t count) {
    g_done[Code].emplace_back(values, values + count);
}

BdAddr ToBdAddr(const Address& a);

class HmPeerFixture : public PeerTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // What the test puts around the HCI manager: its layers, its callbacks and the transport's
    // receivers; the processors and the event dispatcher alone by default.
    virtual HmLayers Layers();
    virtual HmCallbacks Callbacks() { return {}; }
    virtual HciReceivers Receivers();
    // The stack thread's pass as the test runs it: the scheduler.
    virtual ULONG StackPass();
    // The stack waits for nothing: the HCI manager is not busy.
    virtual bool StackQuiet();

    bool Round() override;
    // A stack pass while both controllers answer, then one more round: true when anything moved
    // between the stack and the controllers.
    bool Step();
    // Runs stack passes while both controllers answer, until done holds.
    bool RunUntil(const std::function<bool()>& done);
    // Runs until the stack and the other host have nothing left to do.
    void Settle();

    void StartPeer(std::unique_ptr<PeerHost> host);
    PeerStack& Other() { return *m_stack; }
    // The other device is ready: configured, its address known.
    void AwaitPeer();

    // Posts a command with its completion in word completionAt.
    void Post(std::vector<uint32_t> words, HmCompletion done, unsigned completionAt = HM_W_COMPLETION);
    // Posts a command and runs until its (next) completion; its values.
    std::vector<uint32_t> Command(const std::vector<uint32_t>& words, HmCompletion done,
                                  unsigned completionAt = HM_W_COMPLETION);
    // Command 1 with the stack's class and name; its values.
    std::vector<uint32_t> InitController();
    // The stack's adapter takes pages (and inquiries).
    void Discoverable();
    static std::vector<uint32_t> AddressWords(const Address& a);
    // Command 3 for an ACL link to a device; its values.
    std::vector<uint32_t> ConnectTo(const Address& device);
    // Command 3 to the other device; the ACL handle.
    uint32_t Connect();
    void Disconnect(uint32_t handle);
    void ExpectCleanCaptures();

    std::unique_ptr<PeerHost> m_host;
    std::unique_ptr<PeerStack> m_stack;
    Address m_localAddress{};
    bool m_hmStarted = false;
    bool m_moved = false;  // a round moved something since the step began
};

// The stack's adapter and the other device's in one air of simulated adapters.
template <typename Base>
class OnRadio : public Base {
protected:
    std::unique_ptr<ScriptedUsb> MakeUsb() override {
        m_air = std::make_unique<radio::Air>();
        m_adapter = &m_air->CreateAdapter(StackAdapter());
        return std::make_unique<RadioUsb>(*m_air, *m_adapter, this->m_capture);
    }
    void SetUp() override {
        Base::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) {
            return;
        }
        radio::AdapterOptions options = PeerAdapter();
        options.name = "other";
        this->StartPeer(std::make_unique<RadioPeerHost>(m_air->CreateAdapter(options)));
    }
    virtual radio::AdapterOptions StackAdapter() const { return {}; }
    virtual radio::AdapterOptions PeerAdapter() const { return {}; }
    // Nothing moved: time goes on to the next timer, at least 50 ms (every timer on the way
    // fires at its own time; the hosts answer what it caused afterwards, well inside the
    // controllers' response times).
    void Idle() override {
        const ClockTime wait = this->m_clock->NextDue() - this->m_clock->Now();
        this->m_clock->Advance(std::clamp(wait, MsToClock(50), MsToClock(1000)));
    }

    std::unique_ptr<radio::Air> m_air;
    radio::Adapter* m_adapter = nullptr;
};

// One ACL buffer of 192 bytes, as btvirt reports.
inline radio::AdapterOptions OneAclBuffer() {
    radio::AdapterOptions options;
    options.aclLength = 192;
    options.aclCount = 1;
    return options;
}

// Two controllers of one btvirt emulator.
template <typename Base>
class OnBtvirt : public Base {
protected:
    std::unique_ptr<ScriptedUsb> MakeUsb() override { return std::make_unique<BtvirtUsb>(this->m_capture); }
    void SetUp() override {
        Base::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure()) {
            return;
        }
        auto& usb = static_cast<BtvirtUsb&>(this->Usb());
        if (!usb.Running()) {
            GTEST_SKIP() << "btvirt could not be started in a mount namespace of its own "
                            "(bluez-test-tools, unshare)";
        }
        auto host = std::make_unique<BtvirtPeerHost>(usb.ConnectController());
        if (!host->Open()) {
            GTEST_SKIP() << "no second btvirt controller";
        }
        this->StartPeer(std::move(host));
    }
    // The emulator runs in real time (each pump waits for it a little); the stack's timers on
    // virtual time follow at most as fast.
    void Idle() override { this->m_clock->AdvanceMs(10); }
};

}  // namespace zeq::stack::test
