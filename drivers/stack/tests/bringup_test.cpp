// The stack's mailboxes, its init and exit order, and the faults of power down and exit, against
// the simulated adapter in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "drivers/stack/rtos/blockpool.h"
#include "drivers/stack/bringup.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/stack_utils.h"
#include "drivers/stack/tests/bringup_fixture.h"
#include "platform/base/handle_table.h"

namespace zeq::stack::test {
namespace {

// One request and the answer expected for it.
struct Step {
    Box box;
    ULONG code;
    ULONG parameter;
    ULONG answer;
};

constexpr ULONG kValue = 7;

// Polls without waiting, because the thread behind the future needs the test thread to go on
// running passes.
bool Ready(std::future<USHORT>& result) {
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Runs each sequence on the same controller, one after the other. Every case ends with a stack
// exit, so the next starts with nothing initialised. This also shows that the exit forgets the
// interface: the third case ends with kValue added, and the fourth is told 1 when it queries the
// same value.
TEST_F(BringupTest, MailboxesAnswerRequestSequences) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the third case, the add before the init is answered 1 but still occupies the record.
    // Removing kValue + 1 is answered 0 and changes nothing, so the next add is refused again.
    // Only removing kValue itself frees the record, and the add after the init then succeeds.
    const Case cases[] = {
        {"the adapter comes up once",
         {{Box::kStack, kStackInit, 0, 0},
          {Box::kInterface, kInterfaceAdd, kValue, 0},
          {Box::kInterface, kInterfaceQuery, kValue, 0},
          {Box::kInterface, kInterfaceAdd, kValue + 1, 1},
          {Box::kInterface, kInterfaceQuery, kValue, 0},
          {Box::kPower, kPowerQueryDown, 0, 0},
          {Box::kStack, kStackQueryExit, 0, 0},
          {Box::kInterface, kInterfaceRemove, kValue, 0},
          {Box::kInterface, kInterfaceQuery, kValue, 1}}},
        {"without a started adapter nothing is reset",
         {{Box::kStack, kStackInit, 0, 0},
          {Box::kPower, kPowerDown, 0, 0},
          {Box::kPower, kPowerUp, 0, 0},
          {Box::kInterface, kInterfaceAdd, kValue, 0},
          {Box::kInterface, kInterfaceRemove, kValue, 0}}},
        {"an add before the init keeps the record until it is removed",
         {{Box::kInterface, kInterfaceAdd, kValue, 1},
          {Box::kInterface, kInterfaceAdd, kValue, 1},
          {Box::kInterface, kInterfaceRemove, kValue + 1, 0},
          {Box::kInterface, kInterfaceAdd, kValue, 1},
          {Box::kInterface, kInterfaceRemove, kValue, 0},
          {Box::kStack, kStackInit, 0, 0},
          {Box::kInterface, kInterfaceAdd, kValue, 0}}},
        {"nothing is up before the init",
         {{Box::kStack, kStackQueryExit, 0, 1},
          {Box::kPower, kPowerQueryDown, 0, 1},
          {Box::kInterface, kInterfaceQuery, kValue, 1}}},
        {"an interface value of 0 starts nothing",
         {{Box::kStack, kStackInit, 0, 0},
          {Box::kInterface, kInterfaceAdd, 0, 1},
          {Box::kInterface, kInterfaceAdd, kValue, 1},
          {Box::kInterface, kInterfaceRemove, 0, 0},
          {Box::kInterface, kInterfaceAdd, kValue, 0}}},
        {"power down and up",
         {{Box::kStack, kStackInit, 0, 0},
          {Box::kInterface, kInterfaceAdd, kValue, 0},
          {Box::kPower, kPowerDown, 0, 0},
          {Box::kPower, kPowerQueryDown, 0, 1},
          {Box::kInterface, kInterfaceAdd, kValue + 1, 1},
          {Box::kPower, kPowerUp, 0, 0},
          {Box::kPower, kPowerQueryDown, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // The queue fits the parameters to the box: a stack request drops both, an interface
            // request keeps only s.parameter, and a power request gets {s.parameter, 1, 0}.
            EXPECT_EQ(Request(s.box, s.code, {s.parameter, 1}), s.answer) << "step " << i;
        }
        EXPECT_EQ(Request(Box::kStack, kStackExit), 0u);
        EXPECT_EQ(Mailbox().Unanswered(), 0u);
    }
}

TEST_F(BringupTest, ApplicationsRegisterAndReleaseThroughTheMailbox) {
    BringUp();
    EXPECT_EQ(Request(Box::kStack, kStackQueryExit), 0u);
    USHORT applId = 0;
    // Registration blocks in PostApplRequest until a pass answers it, so it runs on a thread of
    // its own while the test thread runs the passes. The release below works the same way.
    auto registration = std::async(std::launch::async, [&] {
        return Register(kCapi20, {1024, 1, 2, 128}, &applId);
    });
    ASSERT_TRUE(RunUntil([&] { return Ready(registration); }, 1000));
    ASSERT_EQ(registration.get(), 0u);
    // The same query was answered 0 before the registration and is again after the release, so the
    // 1 comes from the registered application alone.
    EXPECT_EQ(Request(Box::kStack, kStackQueryExit), 1u) << "an application is registered";
    auto release = std::async(std::launch::async, [&] { return Release(kCapi20, applId); });
    ASSERT_TRUE(RunUntil([&] { return Ready(release); }, 1000));
    EXPECT_EQ(release.get(), 0u);
    EXPECT_EQ(Request(Box::kStack, kStackQueryExit), 0u);
    const std::vector<Answered> answers = Mailbox().Answers();
    // Exactly one answer for each: neither request may be lost or answered twice.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), Answered{Box::kAppl, kApplRegister, 0}), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), Answered{Box::kAppl, kApplRelease, 0}), 1);
}

// Until the message interface dispatches them, a message is decoded and its request answered: 0
// when it decoded, 1 when it did not, and 1 for a message the request's handle does not name.
TEST_F(BringupTest, ApplicationMessagesAreTakenAndAnswered) {
    BringUp();
    BtMsgRecord record;
    BtMsg_Init(&record, 1, BT_DISCONNECT, BT_RESP, 1, 0x101, nullptr, 0);
    Bytes message(64);
    ASSERT_EQ(BtMsg_Encode(&record, message.data(), static_cast<uint32_t>(message.size())), 0);
    // The first byte of the encoded message is its length, so the 64-byte buffer shrinks to the
    // message itself. That size is also what the requests below pass on.
    message.resize(message[0]);
    Bytes garbage = message;
    garbage[4] = 0x7F;  // no such command
    // Request words are ULONGs, so a message travels as a handle that stands for its address. Both
    // buffers must live until their requests are answered.
    const ULONG good = RegisterAddress(message.data());
    const ULONG bad = RegisterAddress(garbage.data());
    struct Case {
        ULONG handle;
        ULONG answer;
    };
    for (const Case c : {Case{good, 0}, Case{bad, 1}, Case{0, 1}}) {
        EXPECT_EQ(Request(Box::kAppl, kApplMessage, {1, 0, static_cast<ULONG>(message.size()), c.handle}),
                  c.answer);
    }
    ReleaseHandle(good);
    ReleaseHandle(bad);
}

// ---- init and exit order

std::vector<std::string> g_steps;
std::string g_failing;

// Called as each step is reached. It notes the step before answering, so a failing step is in the
// list too. The steps run on the thread of a pass, which is joined before Request returns, so the
// test can read g_steps without a lock.
ULONG RecordStep(PCSTR step) {
    g_steps.emplace_back(step);
    return step == g_failing ? 1 : 0;
}

// All 26 steps of a complete init. The test below compares against this list or its beginning, so
// a new or moved step has to be entered here.
const std::vector<std::string> kInitOrder = {
    "InitHook",      "Os_InitTimers",  "Hci_TransportInit", "Bt_InitSyncWait", "Fw_Init",
    "Bt_InitMessageLayer", "L2cap_Init", "Sdm_Init",         "Sdp_Init",        "RemStat_Init",
    "Hm_Init",       "ProfReg_Init",   "Bt_InitApplCount",  "Plci_Init",       "Rfc_Init",
    "Rfc_Register",  "RfcommChannels", "Bnep_Init",         "BnepChannels",    "Hs_Init",
    "Cmtp_Init",     "Hcip_Init",      "Hcip_SetCallbacks", "Ncci_Init",       "Hcrp_Init",
    "Hcrp_Register",
};

// Makes one step fail at a time. A required step ends the init with answer 1 and no later step
// runs. A failing L2cap_Init or Hcrp_Register still lets all steps run and gives answer 0. The
// empty name matches no step and stands for the undisturbed init.
TEST_F(BringupTest, InitStopsAtTheFirstRequiredStepThatFails) {
    Bt_SetStepObserver(RecordStep);
    struct Case {
        const char* failing;
        ULONG answer;
    };
    for (const Case c : {Case{"Hci_TransportInit", 1}, Case{"Hm_Init", 1}, Case{"Plci_Init", 1},
                         Case{"Rfc_Register", 1}, Case{"Hcrp_Init", 1}, Case{"L2cap_Init", 0},
                         Case{"Hcrp_Register", 0}, Case{"", 0}}) {
        SCOPED_TRACE(c.failing);
        g_failing = c.failing;
        g_steps.clear();
        EXPECT_EQ(Request(Box::kStack, kStackInit), c.answer);
        // Only the first 26 entries count, so a step noted behind a complete init does not matter.
        // After a failed init, anything noted behind the failing step still shows up as a
        // difference.
        const std::vector<std::string> init(g_steps.begin(),
                                            g_steps.begin() + std::min(g_steps.size(), kInitOrder.size()));
        // The + 1 keeps the failing step in the expected list: for Hci_TransportInit it is the
        // first three names.
        const auto end = c.answer == 0 ? kInitOrder.end()
                                       : std::find(kInitOrder.begin(), kInitOrder.end(), c.failing) + 1;
        EXPECT_EQ(init, std::vector<std::string>(kInitOrder.begin(), end));
        if (c.answer == 0) {
            // Entries 0 to 16, the last being BT_PROFILE_HEADSET_AG. The position is the profile
            // number, so the 5 at position 14 belongs to BT_PROFILE_OBEX_FTP. Profiles without a
            // channel stay 0.
            const std::vector<ULONG> channels(ProfileChannelTable, ProfileChannelTable + 17);
            // CIP 0x1003 (CMTP), DUN 1, SPP 2, PAN-G and PAN-N 15 (BNEP), OBEX Push 3,
            // OBEX File Transfer 5, Headset Audio Gateway 4.
            EXPECT_EQ(channels, (std::vector<ULONG>{0, 0x1003, 1, 0, 2, 0, 0, 0, 0, 15, 15, 0, 0,
                                                    3, 5, 0, 4}));
        }
        // Cleared first, so that no step of the exit is made to fail. The exit must answer 0 after
        // an init that stopped halfway as well.
        g_failing.clear();
        EXPECT_EQ(Request(Box::kStack, kStackExit), 0u);
    }
}

// The exit order is not the init order reversed: Plci_Exit runs before Cmtp_Exit, for example,
// although Plci_Init also comes before Cmtp_Init. A change to either order therefore has to be
// checked against its own list.
TEST_F(BringupTest, ExitTakesTheLayersDownInOrder) {
    BringUp();
    ASSERT_TRUE(Bt_State().BnepRegistered);
    g_steps.clear();
    // Set only after the bring-up, so the list holds the exit's steps alone. Outside the init test
    // g_failing is empty, and every step here is let through.
    Bt_SetStepObserver(RecordStep);
    EXPECT_EQ(Request(Box::kStack, kStackExit), 0u);
    EXPECT_EQ(g_steps, (std::vector<std::string>{
                           "Bt_ExitApplications", "Hcrp_Deregister", "Hcrp_Exit", "Ncci_Exit",
                           "Plci_Exit", "Bt_ResetApplCount", "Sdm_Exit", "ProfReg_Exit",
                           "Hcip_FreeBuffer", "Hcip_Exit", "Hm_Exit", "Sdp_Exit", "RemStat_Exit",
                           "Cmtp_Exit", "Bnep_Deregister", "Bnep_Exit", "Hs_Exit", "Rfc_Deregister",
                           "Rfc_Exit", "L2capExitHook", "L2cap_Exit", "Bt_ResetDeferredStart",
                           "Fw_Exit", "Os_ExitTimers", "Hci_TransportStop", "ExitHook"}));
    EXPECT_FALSE(Bt_State().BnepRegistered);
    EXPECT_FALSE(Bt_State().Initialised);
    EXPECT_EQ(Bt_AllocBlock(), nullptr) << "PM_POOL is gone with the PLCI layer";
    EXPECT_TRUE(Hci_TransportStopped());
}

// ---- posting faults: no HmRecord free; one free, so that the poster gets it but the HM has
// none left to carry a wrapped command (the controller reset); the command queue full

enum class Fault { kNoRecord, kOneLeft, kQueueFull };

const char* Name(Fault fault) {
    return fault == Fault::kNoRecord ? "no record" : fault == Fault::kOneLeft ? "one left" : "queue full";
}

// The records the test holds.
std::vector<HmRecord*> Provoke(Fault fault) {
    std::vector<HmRecord*> taken;
    while (HmRecord* record = Hm_AllocRecord()) {
        if (fault != Fault::kQueueFull) {
            taken.push_back(record);
            continue;
        }
        *record = {};
        record->w[HM_W_CODE] = HM_CMD_LINK_REPORT;  // no HCI traffic, no completion
        // A refused record still belongs to the poster, so it goes back to the pool. The fault is
        // then the full queue and not a lack of records.
        if (Hm_Post(record) != 0) {
            Hm_FreeRecord(record);
            break;
        }
    }
    if (fault == Fault::kOneLeft) {
        Hm_FreeRecord(taken.back());
        taken.pop_back();
    }
    return taken;
}

// Frees the records and lets the HM take what was queued, as the stack thread would.
void GiveBack(std::vector<HmRecord*>& taken) {
    // The records are freed before the HM runs, so that it finds free ones while it works off the
    // queue. After kQueueFull there are none to free and only the runs below matter.
    for (HmRecord* record : taken) {
        Hm_FreeRecord(record);
    }
    taken.clear();
    while (Hm_Run() != 0) {
    }
}

// Power down has two parts, the controller reset and the stop of the transfers. A reset that
// cannot be posted shows in the answer, but the transfers stop and the stack counts as powered
// down all the same.
TEST_F(BringupTest, PowerDownWithoutAControllerResetStillPowersDown) {
    for (const Fault fault : {Fault::kNoRecord, Fault::kOneLeft}) {
        SCOPED_TRACE(Name(fault));
        BringUp();
        std::vector<HmRecord*> taken = Provoke(fault);
        EXPECT_EQ(Request(Box::kPower, kPowerDown), 1u) << "the reset could not be posted";
        EXPECT_TRUE(Hci_TransportStopped()) << "the transfers are stopped whatever the reset did";
        EXPECT_EQ(Request(Box::kPower, kPowerQueryDown), 1u) << "not powered";
        // Power up comes only after the records are back. Its answer of 0 shows that the failed
        // reset left nothing behind that keeps the stack down.
        GiveBack(taken);
        EXPECT_EQ(Request(Box::kPower, kPowerUp), 0u);
        EXPECT_EQ(Request(Box::kPower, kPowerQueryDown), 0u);
        // The next fault begins with BringUp, whose init expects a stack that has exited.
        EXPECT_EQ(Request(Box::kStack, kStackExit), 0u);
    }
}

TEST_F(BringupTest, StackExitWithoutAControllerResetStillExits) {
    for (const Fault fault : {Fault::kNoRecord, Fault::kOneLeft}) {
        SCOPED_TRACE(Name(fault));
        BringUp();
        Provoke(fault);  // the records go with the HM's pool at its exit
        // Unlike power down, the exit answers 0 even though its reset could not be posted. The
        // held records are not given back, since their pool no longer exists after this, and the
        // next round's init provides new ones.
        EXPECT_EQ(Request(Box::kStack, kStackExit), 0u);
        EXPECT_FALSE(Bt_State().Initialised);
        EXPECT_TRUE(Hci_TransportStopped());
        EXPECT_EQ(Mailbox().Unanswered(), 0u);
    }
}

// Only the init runs before the fault, since the add is what has to fail here. An add that fails
// this way differs from one made before the init, which keeps its record until a removal: here the
// query finds nothing, and the same value can be added again without removing it first.
TEST_F(BringupTest, ADeviceStartThatCannotPostFailsTheAddAndForgetsTheRecord) {
    for (const Fault fault : {Fault::kNoRecord, Fault::kQueueFull}) {
        SCOPED_TRACE(Name(fault));
        ASSERT_EQ(Request(Box::kStack, kStackInit), 0u);
        std::vector<HmRecord*> taken = Provoke(fault);
        EXPECT_EQ(Request(Box::kInterface, kInterfaceAdd, {kValue}), 1u);
        EXPECT_EQ(Request(Box::kInterface, kInterfaceQuery, {kValue}), 1u) << "record forgotten";
        GiveBack(taken);
        EXPECT_EQ(Request(Box::kInterface, kInterfaceAdd, {kValue}), 0u);
        EXPECT_EQ(Request(Box::kStack, kStackExit), 0u);
    }
}

}  // namespace
}  // namespace zeq::stack::test
