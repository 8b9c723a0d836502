#pragma once
// The stack's bring-up in a driver on virtual time: controller 0's mailboxes are queues the test
// fills, and its transport reaches a real controller (the simulated adapter in process, or
// btvirt). The test thread plays the stack thread: each pass runs on a system thread of its own
// while the test pumps the controller, as the stack thread's synchronous HCI commands wait for
// answers that the USB completions bring.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/stack/tests/peer_usb.h"
#include "drivers/stack/tests/scratch_folder.h"
#include "os/tests/capi_fixture.h"
#include "sim/radio/air.h"

namespace zeq::stack::test {

enum class Box { kStack, kInterface, kPower, kAppl };

// A request as the stack answered it.
struct Answered {
    Box box;
    ULONG code;
    ULONG answer;
    bool operator==(const Answered&) const = default;
};

class MailboxController : public os::test::FakeController {
public:
    explicit MailboxController(std::unique_ptr<PeerUsb> peer) : usb(std::move(peer)) {}
    CTransport* Transport(ULONG n) override { return n == 0 ? usb.get() : nullptr; }

    PULONG NextStackRequest() override { return Next(Box::kStack); }
    VOID CompleteStackRequest(ULONG answer, ULONG self) override { Answer(answer, self); }
    PULONG NextInterfaceRequest() override { return Next(Box::kInterface); }
    VOID CompleteInterfaceRequest(ULONG answer, ULONG self) override { Answer(answer, self); }
    PULONG NextPowerRequest() override { return Next(Box::kPower); }
    VOID CompletePowerRequest(ULONG answer, ULONG self) override { Answer(answer, self); }
    PULONG NextApplRequest() override { return Next(Box::kAppl); }
    VOID CompleteApplRequest(ULONG answer, ULONG self) override { Answer(answer, self); }
    // The CAPI core's registration and release wait, as on the real mailbox, for the answer.
    ULONG PostApplRequest(ULONG code, ULONG p1, ULONG p2, ULONG p3, ULONG p4) override;

    // Queues a request: code and parameters (missing ones 0); the self word is added.
    void Queue(Box box, ULONG code, std::vector<ULONG> parameters = {});
    std::vector<Answered> Answers();
    // Requests queued or handed out and not answered.
    size_t Unanswered();

    std::unique_ptr<PeerUsb> usb;

private:
    PULONG Next(Box box);
    void Answer(ULONG answer, ULONG self);
    void QueueLocked(Box box, ULONG code, std::vector<ULONG> parameters);

    std::mutex m_lock;
    std::condition_variable m_answered;
    std::deque<std::vector<ULONG>> m_queued[4];
    std::vector<ULONG> m_view[4];
    std::map<ULONG, std::pair<Box, ULONG>> m_open;  // by self word: box and code
    std::vector<Answered> m_answers;
    ULONG m_nextSelf = 0x100;
};

class BringupTest : public os::test::CapiCoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The controller behind the transport: by default a simulated adapter of these options.
    virtual radio::AdapterOptions Options() { return {}; }
    virtual std::unique_ptr<PeerUsb> MakePeer();
    virtual void Idle() { m_clock->AdvanceMs(1); }

    MailboxController& Mailbox() { return *m_mailbox; }
    PeerUsb& Peer() { return *m_mailbox->usb; }
    // Runs fn as the stack thread would, while the controller is pumped: its result.
    ULONG OnStackThread(const std::function<ULONG()>& fn);
    // One pass of the stack thread.
    LONG Pass();
    // Passes until two in a row report no work and the controller has nothing to hand over.
    void RunQuiet();
    // Queues the request and runs passes until it was answered: the answer (~0u when none).
    ULONG Request(Box box, ULONG code, std::vector<ULONG> parameters = {});
    // Runs the stack while virtual time advances until the condition holds (at most ms).
    bool RunUntil(const std::function<bool()>& condition, ULONG ms);
    // "StackInit" then "InterfaceAdd" with the interface value 7.
    void BringUp(ULONG expectedAdd = 0);
    // The driver parameter of the manufacturer identifier the stack accepts.
    static void SetAcceptedManufacturer(ULONG identifier);
    // Every HCI packet so far was captured and reads clean in tshark.
    void ExpectCleanCapture();

    static constexpr ULONG kInterfaceValue = 7;
    std::unique_ptr<radio::Air> m_air;
    radio::Adapter* m_adapter = nullptr;
    ScratchFolder m_scratch;
    std::string m_capture = m_scratch.Capture("bringup");
    MailboxController* m_mailbox = nullptr;
};

}  // namespace zeq::stack::test
