// The controller object's mailboxes as posters and the stack thread use them: posts that block
// until answered, refusals, the stack thread parked inside a completion while the state is 2, the
// power handshake, and what the controller answers about itself.
#include "os/tests/ctlr_fixture.h"

namespace zeq::os::test {
namespace {

using Words = std::vector<ULONG>;

// Drops the self word: what the stack read.
Words Read(const Served& served) {
    return Words(served.words.begin(), served.words.end() - 1);
}

TEST_F(CtlrTest, StackInitBlocksUntilAnsweredAndAnAcceptedOneDoesNotPark) {
    Poster init([&] { return m_controller->PostStackRequest(kStackInit); });
    EXPECT_TRUE(init.Blocked());
    const Served served = Await(Box::kStack);
    EXPECT_EQ(Read(served), Words{kStackInit});
    EXPECT_TRUE(init.Blocked()) << "no answer yet";
    auto stackThread = AnswerParking(served, 0);
    EXPECT_TRUE(Resumes(stackThread));
    EXPECT_EQ(init.Answer(), 0u);
    EXPECT_EQ(m_controller->GetState(), kCtlrRunning);
}

TEST_F(CtlrTest, RefusedStackInitParksTheStackThreadUntilTheExitIsPosted) {
    Poster init([&] { return m_controller->PostStackRequest(kStackInit); });
    auto stackThread = AnswerParking(Await(Box::kStack), 1);
    EXPECT_EQ(init.Answer(), 1u);
    EXPECT_EQ(m_controller->GetState(), kCtlrParked);
    EXPECT_TRUE(Parked(stackThread));

    Poster exit([&] { return m_controller->PostStackRequest(kStackExit); });
    EXPECT_TRUE(Resumes(stackThread)) << "the exit post finds state 2 and releases the park";
    const Served served = Await(Box::kStack);
    EXPECT_EQ(Read(served), Words{kStackExit});
    stackThread = AnswerParking(served, 0);
    EXPECT_EQ(exit.Answer(), 0u);
    EXPECT_TRUE(Parked(stackThread)) << "after the exit the stack thread parks";
    m_controller->SetState(kCtlrStopped);
    EXPECT_TRUE(Resumes(stackThread));
}

TEST_F(CtlrTest, AcceptedQueryExitParksUntilCancelledAndARefusedOneRunsOn) {
    Poster query([&] { return m_controller->PostStackRequest(kStackQueryExit); });
    auto stackThread = AnswerParking(Await(Box::kStack), 0);
    EXPECT_EQ(query.Answer(), 0u);
    EXPECT_EQ(m_controller->GetState(), kCtlrParked);
    EXPECT_TRUE(Parked(stackThread));
    m_controller->SetState(kCtlrRunning);  // the device frame cancels the stop
    EXPECT_TRUE(Resumes(stackThread));

    Poster refused([&] { return m_controller->PostStackRequest(kStackQueryExit); });
    stackThread = AnswerParking(Await(Box::kStack), 1);
    EXPECT_EQ(refused.Answer(), 1u);
    EXPECT_EQ(m_controller->GetState(), kCtlrRunning);
    EXPECT_TRUE(Resumes(stackThread));
}

TEST_F(CtlrTest, AnswerWithAWordNoRequestCarriedIsIgnored) {
    Poster init([&] { return m_controller->PostStackRequest(kStackInit); });
    const Served served = Await(Box::kStack);
    const ULONG self = served.words.back();
    // Nothing, another request's record, the same slot of another generation, no handle at all.
    for (ULONG forged : {0u, self + 1, self ^ 0x100000u, 0xFFFFFu}) {
        ASSERT_NE(forged, self);
        m_controller->CompleteStackRequest(0, forged);
        m_controller->CompleteApplRequest(0, forged);
    }
    EXPECT_TRUE(init.Blocked());
    Answer(served, 0);
    EXPECT_EQ(init.Answer(), 0u);
}

TEST_F(CtlrTest, InterfaceAddAndRemoveCarryTheSameValueAndRemoveHappensOnce) {
    Poster add([&] { return m_controller->InterfaceNotify(1); });
    const Served added = Await(Box::kInterface);
    ASSERT_EQ(added.words.size(), 3u);
    EXPECT_EQ(added.words[0], kInterfaceAdd);
    EXPECT_NE(added.words[1], 0u);
    Answer(added, 0);
    EXPECT_EQ(add.Answer(), 0u);
    EXPECT_EQ(m_controller->InterfaceState(), kInterfaceAdded);

    Poster remove([&] { return m_controller->InterfaceNotify(0); });
    const Served removed = Await(Box::kInterface);
    EXPECT_EQ(Read(removed), (Words{kInterfaceRemove, added.words[1]}));
    Answer(removed, 0);
    EXPECT_EQ(remove.Answer(), 0u);

    EXPECT_EQ(m_controller->InterfaceNotify(0), 0u) << "removed already: answered at once";
    EXPECT_TRUE(Take(Box::kInterface).words.empty());
}

TEST_F(CtlrTest, RefusedInterfaceAddFailsAndLeavesTheInterfaceRemoved) {
    Poster add([&] { return m_controller->InterfaceNotify(1); });
    Answer(Await(Box::kInterface), 1);
    EXPECT_EQ(add.Answer(), 1u);
    EXPECT_EQ(m_controller->InterfaceState(), kInterfaceRemoved);
}

TEST_F(CtlrTest, PowerQueryRefusedTwiceAsksAgainWithWakeArmedThenRunsTheStackAgain) {
    Poster query(
        [&] { return static_cast<ULONG>(m_controller->QueryPowerDown(PowerDeviceD3, FALSE)); });
    const Served first = Await(Box::kPower);
    EXPECT_EQ(Read(first), (Words{kPowerQueryDown, 0, 0, 0}));
    auto stackThread = AnswerParking(first, 1);
    const Served second = Await(Box::kPower);
    EXPECT_TRUE(Resumes(stackThread)) << "the second query releases the first park";
    EXPECT_EQ(Read(second), (Words{kPowerQueryDown, 1, 0, 0}));
    stackThread = AnswerParking(second, 1);
    EXPECT_EQ(query.Answer(), static_cast<ULONG>(STATUS_UNSUCCESSFUL));
    EXPECT_TRUE(Resumes(stackThread));
    EXPECT_EQ(m_controller->GetState(), kCtlrRunning);
    EXPECT_TRUE(Take(Box::kPower).words.empty()) << "no power-down after a refusal";
}

TEST_F(CtlrTest, PowerQueryWithNoRetryOrWakeArmedIsAskedOnce) {
    for (BOOLEAN wakeArmed : {FALSE, TRUE}) {
        SCOPED_TRACE(wakeArmed);
        m_controller->SetWakeArmed(wakeArmed);
        Poster query([&] {
            return static_cast<ULONG>(m_controller->QueryPowerDown(PowerDeviceD2, !wakeArmed));
        });
        const Served served = Await(Box::kPower);
        EXPECT_EQ(Read(served), (Words{kPowerQueryDown, wakeArmed, 0, 0}));
        auto stackThread = AnswerParking(served, 1);
        EXPECT_EQ(query.Answer(), static_cast<ULONG>(STATUS_UNSUCCESSFUL));
        EXPECT_TRUE(Resumes(stackThread));
    }
}

TEST_F(CtlrTest, AcceptedQueryOnlyParksThenPowerDownOnceAndPowerUpWithWokenAndLostFlags) {
    Poster query(
        [&] { return static_cast<ULONG>(m_controller->QueryPowerDown(PowerDeviceD3, FALSE)); });
    auto stackThread = AnswerParking(Await(Box::kPower), 0);
    EXPECT_EQ(query.Answer(), 0u);
    EXPECT_TRUE(Take(Box::kPower).words.empty()) << "the query does not post the power-down";
    EXPECT_EQ(m_controller->GetState(), kCtlrParked);
    EXPECT_TRUE(Parked(stackThread));

    m_controller->SetWakeArmed(TRUE);
    Poster down([&] {
        m_controller->DevicePowerChanged(PowerDeviceD3, FALSE);
        m_controller->DevicePowerChanged(PowerDeviceD3, FALSE);
        return 0u;
    });
    const Served powerDown = Await(Box::kPower);
    EXPECT_TRUE(Resumes(stackThread));
    EXPECT_EQ(Read(powerDown), (Words{kPowerDown, 1, 0, 0}));
    stackThread = AnswerParking(powerDown, 0);
    down.Answer();
    EXPECT_TRUE(Take(Box::kPower).words.empty()) << "D3 twice posts one power-down";
    EXPECT_EQ(m_controller->DevicePowerState(), kPowerD3);
    EXPECT_TRUE(Parked(stackThread));

    m_controller->SetWoken();
    Poster up([&] {
        m_controller->DevicePowerChanged(PowerDeviceD0, TRUE);
        return 0u;
    });
    const Served powerUp = Await(Box::kPower);
    EXPECT_TRUE(Resumes(stackThread));
    EXPECT_EQ(Read(powerUp), (Words{kPowerUp, 0, 1, 1}));
    Answer(powerUp, 0);
    up.Answer();
    EXPECT_EQ(m_controller->GetState(), kCtlrRunning);
    EXPECT_EQ(m_controller->DevicePowerState(), kPowerD0);
}

TEST_F(CtlrTest, StackRequestReleasesAPowerParkSoTheExitIsServed) {
    Poster query(
        [&] { return static_cast<ULONG>(m_controller->QueryPowerDown(PowerDeviceD3, FALSE)); });
    auto stackThread = AnswerParking(Await(Box::kPower), 0);
    EXPECT_EQ(query.Answer(), 0u);
    EXPECT_TRUE(Parked(stackThread));

    Poster exit([&] { return m_controller->PostStackRequest(kStackExit); });
    EXPECT_TRUE(Resumes(stackThread));
    stackThread = AnswerParking(Await(Box::kStack), 0);
    EXPECT_EQ(exit.Answer(), 0u);
    m_controller->SetState(kCtlrStopped);
    EXPECT_TRUE(Resumes(stackThread));
}

TEST_F(CtlrTest, ApplicationRequestsWaitForTheStackAndStoppingFailsTheQueuedOnes) {
    EXPECT_EQ(m_controller->PostApplRequest(kApplMessage, 1, 2, 3, 4), 0u)
        << "a message record is filled, never posted";
    EXPECT_TRUE(Take(Box::kAppl).words.empty()) << "no controller 0: no message";

    Poster reg([&] { return m_controller->PostApplRequest(kApplRegister, 7, 0x99, 0, 0); });
    const Served served = Await(Box::kAppl);
    EXPECT_EQ(Read(served), (Words{kApplRegister, 7, 0x99, 0, 0}));
    Answer(served, 0);
    EXPECT_EQ(reg.Answer(), 0u);

    m_controller->SetState(kCtlrParked);
    Poster release([&] { return m_controller->PostApplRequest(kApplRelease, 7, 0x99, 0, 0); });
    EXPECT_TRUE(release.Blocked());
    EXPECT_TRUE(Take(Box::kAppl).words.empty()) << "nothing is handed out while not running";
    m_controller->SetState(kCtlrStopped);
    EXPECT_EQ(release.Answer(), 1u) << "stopping fails the queued request";
}

TEST_F(CtlrTest, NumbersAndTransportFollowTheRegistrationIndex) {
    EXPECT_EQ(m_controller->FirstControllerNumber(), 32u);
    EXPECT_EQ(m_controller->ControllerNumber(), 1u);
    EXPECT_EQ(CtlrInterfaceByNumber(32), m_controller);
    EXPECT_EQ(CtlrInterfaceByNumber(31), nullptr);
    EXPECT_EQ(CtlrInterfaceByNumber(33), nullptr);
    EXPECT_TRUE(IsRegistered(0));
    EXPECT_NE(m_controller->Transport(0), nullptr);
    EXPECT_EQ(m_controller->Transport(1), nullptr);
    EXPECT_TRUE(m_controller->SupportsPowerState(PowerDeviceD2));
    EXPECT_FALSE(m_controller->SupportsPowerState(PowerDeviceD1));
    EXPECT_FALSE(m_controller->CanWake(nullptr));
}

// The device power state as the power handshake leaves it.
class PoweredController : public CUsbController {
public:
    PoweredController(CTransport* transport, ULONG power) : CUsbController(transport) {
        m_devicePowerState = power;
    }
};

TEST_F(CtlrTest, DestructionUnconfiguresTheTransportOnlyInD0) {
    struct Case {
        LONG configuration;
        ULONG power;
        std::vector<LONG> expected;
    };
    const Case cases[] = {
        {1, kPowerD0, {1, -1}},
        {1, kPowerD3, {1}},
        {-1, kPowerD0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.configuration << " D" << c.power - 1);
        std::vector<LONG> configurations;
        auto* controller = new PoweredController(new FakeTransport(&configurations), c.power);
        if (c.configuration != -1) {
            controller->Transport(0)->SetConfiguration(c.configuration);
        }
        delete controller;
        EXPECT_EQ(configurations, c.expected);
    }
}

}  // namespace
}  // namespace zeq::os::test
