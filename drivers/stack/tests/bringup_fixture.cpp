/*
 * Drives the stack's bring-up from a test: requests go into one queue per mailbox, passes of the
 * stack thread's body take them out, and the answers are collected in order. Each request carries
 * a self word that ties its answer to the entry in m_open. The queues, open requests and answers
 * share one lock, as passes and registering applications run on other threads. The fixture
 * alternates passes with pumping the controller, and advances virtual time when nothing else
 * moves. SetUp must take the device out of D0 before a test runs passes of its own.
 */
#include "drivers/stack/tests/bringup_fixture.h"

#include <chrono>

#include "drivers/stack/bringup.h"
#include "os/tests/machine_registry.h"
#include "drivers/stack/tests/peer_fixture.h"
#include "drivers/stack/tests/sender_thread.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "platform/kernel/testing.h"

namespace zeq::stack::test {

namespace {

// Indexed by Box: none for kStack, one for kInterface, three for kPower, four for kAppl.
constexpr ULONG kParameters[] = {0, 1, 3, 4};  // per box

}  // namespace

// ---- MailboxController

ULONG MailboxController::PostApplRequest(ULONG code, ULONG p1, ULONG p2, ULONG p3, ULONG p4) {
    // Blocks its caller until a pass answers, so it must not run on the thread that drives the
    // passes. The wait releases the lock, which lets Next and Answer in.
    std::unique_lock lk(m_lock);
    // Counted with the request queued under one lock: a pass may answer it at once.
    const size_t before = m_answers.size();
    QueueLocked(Box::kAppl, code, {p1, p2, p3, p4});
    ULONG answer = 1;
    m_answered.wait_for(lk, std::chrono::seconds(20), [&] {
        // Only answers from index before onward count, so an earlier answer to the same code is
        // not taken for this one. After 20 seconds without an answer the result stays 1.
        for (size_t i = before; i < m_answers.size(); ++i) {
            if (m_answers[i].box == Box::kAppl && m_answers[i].code == code) {
                answer = m_answers[i].answer;
                return true;
            }
        }
        return false;
    });
    return answer;
}

void MailboxController::Queue(Box box, ULONG code, std::vector<ULONG> parameters) {
    std::lock_guard lk(m_lock);
    QueueLocked(box, code, std::move(parameters));
}

// Needs m_lock held. The words are the code, the box's parameters and the self word: the first
// request of a test, an interface add with value 7, becomes {kInterfaceAdd, 7, 0x100}. Surplus
// parameters are cut off, missing ones become 0.
void MailboxController::QueueLocked(Box box, ULONG code, std::vector<ULONG> parameters) {
    parameters.resize(kParameters[static_cast<int>(box)]);
    std::vector<ULONG> words{code};
    words.insert(words.end(), parameters.begin(), parameters.end());
    words.push_back(m_nextSelf);
    m_open[m_nextSelf++] = {box, code};
    m_queued[static_cast<int>(box)].push_back(std::move(words));
}

PULONG MailboxController::Next(Box box) {
    std::lock_guard lk(m_lock);
    auto& queue = m_queued[static_cast<int>(box)];
    if (queue.empty()) {
        return nullptr;
    }
    // The words move into the box's view, so the returned pointer stays good until the next
    // request of the same box is handed out.
    m_view[static_cast<int>(box)] = std::move(queue.front());
    queue.pop_front();
    return m_view[static_cast<int>(box)].data();
}

void MailboxController::Answer(ULONG answer, ULONG self) {
    std::lock_guard lk(m_lock);
    const auto open = m_open.find(self);
    if (open == m_open.end()) {
        ADD_FAILURE() << "answer " << answer << " for self word " << self << " not handed out";
        return;
    }
    m_answers.push_back({open->second.first, open->second.second, answer});
    // Erasing the entry means that a second answer for the same self word fails the test as well.
    m_open.erase(open);
    m_answered.notify_all();
}

std::vector<Answered> MailboxController::Answers() {
    std::lock_guard lk(m_lock);
    return m_answers;
}

size_t MailboxController::Unanswered() {
    std::lock_guard lk(m_lock);
    return m_open.size();
}

// ---- BringupTest

std::unique_ptr<PeerUsb> BringupTest::MakePeer() {
    m_air = std::make_unique<radio::Air>();
    m_adapter = &m_air->CreateAdapter(Options());
    return std::make_unique<RadioUsb>(*m_air, *m_adapter, m_capture);
}

void BringupTest::SetUp() {
    CapiCoreTest::SetUp();
    // The base fixture's controller is replaced before AddController, so the driver meets the
    // mailboxes from the start.
    delete m_hardware;
    m_mailbox = new MailboxController(MakePeer());
    m_hardware = m_mailbox;
    ASSERT_EQ(AddController(), kAddDone);
    // The test runs the passes: the driver's stack thread leaves a device out of D0 alone.
    m_mailbox->SetPowerState(kPowerD3);
}

void BringupTest::TearDown() {
    // Whatever a test left up goes down the way the controller object takes it down.
    Mailbox().Queue(Box::kStack, kStackExit);
    // The exit has to be answered before the device returns to D0, where the driver's own stack
    // thread would take up passes again.
    RunQuiet();
    Bt_SetStepObserver(nullptr);
    m_mailbox->SetPowerState(kPowerD0);
    CapiCoreTest::TearDown();
}

ULONG BringupTest::OnStackThread(const std::function<ULONG()>& fn) {
    SenderThread thread(fn);
    for (int i = 0; !thread.Finished() && i < 200000; ++i) {
        EXPECT_TRUE(WaitForKernelQuiet());
        // Time moves only when the pump found nothing and fn still runs, so a wait inside fn can
        // time out without overtaking a completion that is ready.
        if (!Peer().Pump() && !thread.Finished()) {
            Idle();
        }
    }
    return thread.Join();
}

LONG BringupTest::Pass() {
    return static_cast<LONG>(OnStackThread([] { return static_cast<ULONG>(Bt_StackThreadBody()); }));
}

void BringupTest::RunQuiet() {
    // A pass that found no work is followed by another, as the stack thread's cycle runs one
    // while the stack is active: what the first left due (an exit) is taken by the second.
    int quiet = 0;
    for (int i = 0; i < 1000; ++i) {
        const bool moved = Peer().Pump();
        // The pass runs whatever the first pump did. The second pump catches what the pass itself
        // set off, and any activity sets the count back to 0.
        quiet = Pass() == 0 && !moved && !Peer().Pump() ? quiet + 1 : 0;
        if (quiet == 2) {
            return;
        }
    }
    ADD_FAILURE() << "the stack never went quiet";
}

ULONG BringupTest::Request(Box box, ULONG code, std::vector<ULONG> parameters) {
    const size_t before = Mailbox().Answers().size();
    Mailbox().Queue(box, code, std::move(parameters));
    RunQuiet();
    const std::vector<Answered> answers = Mailbox().Answers();
    // Takes the first answer that arrived since the call, so no other request should be open when
    // this is used.
    return answers.size() > before ? answers[before].answer : ~0u;
}

bool BringupTest::RunUntil(const std::function<bool()>& condition, ULONG ms) {
    // The condition is checked before time first moves, then every 10 ms: up to 101 times for 1000
    // ms.
    for (ULONG waited = 0; waited <= ms; waited += 10) {
        RunQuiet();
        if (condition()) {
            return true;
        }
        m_clock->AdvanceMs(10);
    }
    return false;
}

void BringupTest::BringUp(ULONG expectedAdd) {
    // The init has to come first: an add before it is answered 1.
    ASSERT_EQ(Request(Box::kStack, kStackInit), 0u);
    ASSERT_EQ(Request(Box::kInterface, kInterfaceAdd, {kInterfaceValue}), expectedAdd);
}

void BringupTest::SetAcceptedManufacturer(ULONG identifier) {
    os::test::SetDword(u"SYSTEM\\CurrentControlSet\\Services\\stackhci\\Parameters",
                       u"ManufacturerId", identifier);
}

void BringupTest::ExpectCleanCapture() {
    Peer().CloseCapture();
    // Without this check an empty capture would pass, as 0 frames equal 0 packets.
    EXPECT_GT(Peer().Captured(), 0u);
    EXPECT_EQ(TsharkFrames(m_capture), static_cast<long>(Peer().Captured())) << m_capture;
    ExpectOwnerOnly(m_capture);
}

}  // namespace zeq::stack::test
