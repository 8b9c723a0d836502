// The stack's entry points into the CAPI core, for controller 0.
#include <algorithm>

#include "os/StackInterface.h"
#include "os/tests/capi_fixture.h"

namespace zeq::os::test {
namespace {

// Calls the stack's Bt_ functions and compares their answers with what the fixture registered
// through the application side. One fixture adds a controller first, the other leaves it out to
// see what the functions answer without one. Timers and semaphore waits run on the fixture's
// clock, which the tests move forward themselves. The numbers expected below come from this
// registration: one logical connection with 7 blocks of 128 bytes.
constexpr CapiRegistration kRegistration{1024, 1, 7, 128};

class StackInterfaceTest : public CapiCoreTest {
protected:
    void SetUp() override {
        CapiCoreTest::SetUp();
        ASSERT_EQ(AddController(), kAddDone);
    }
    // Four slots keep the table small enough for the iterator test to check each one.
    ULONG ApplIds() const override { return 4; }

    USHORT RegisterOne() {
        USHORT applId = 0;
        EXPECT_EQ(Register(kCapi20, kRegistration, &applId, TRUE), 0);
        return applId;
    }
    static bool IsZero(const VOID* record) {
        const auto* bytes = static_cast<const UCHAR*>(record);
        return std::all_of(bytes, bytes + kApplStackRecordSize, [](UCHAR b) { return b == 0; });
    }

    // The timer callback gets only a ULONG, so firings are collected in a static list. It outlives
    // a single test, and the timer test clears it before use.
    static VOID CountFiring(ULONG argument) { s_fired.push_back(argument); }
    static inline std::vector<ULONG> s_fired;
};

// Does not call AddController, unlike the fixture above.
class NoControllerTest : public CapiCoreTest {};

TEST_F(NoControllerTest, EntryPointsAnswerNothing) {
    const Bytes message = Message(kCapi20, 1, 0x08, 0x81, 0x101);
    EXPECT_FALSE(Bt_StartSystemTimer(
        10, [](ULONG) {}, 0));
    EXPECT_EQ(Bt_GetDataBlock(1, 0x10101, 0), nullptr);
    EXPECT_EQ(Bt_AddNcci(1, 0x10101, 7), 0u);
    EXPECT_EQ(Bt_WaitStackSemaphore(3000), 0u);  // at once: there is nothing to wait on
    EXPECT_EQ(Bt_GetApplStackRecord(1), nullptr);
    EXPECT_EQ(Bt_GetApplMaxBDataLen(1), 0u);
    BtApplIterator iterator{};
    EXPECT_EQ(Bt_FirstAppl(&iterator), nullptr);
    // These last five return nothing, so the test only requires that they come back without a
    // controller.
    Bt_PutApplMessage(message.data());
    Bt_RemoveNcci(1, 0x10101);
    Bt_SignalStackSemaphore();
    Bt_SetVersionBlock(0, VersionBlock({"01.02-03"}).data());
    Bt_SetStackBusy(1);
}

// A 4-slot table with applications at 1 and 3: four records, the second and fourth the cleared
// placeholders whatever a caller wrote into them before.
TEST_F(StackInterfaceTest, IteratorVisitsEverySlotWithPlaceholdersForEmptyOnes) {
    for (int i = 0; i < 3; ++i) {
        RegisterOne();
    }
    // Release alone would leave the stack record in slot 2; the ReleaseNcci that follows empties
    // the slot.
    ASSERT_EQ(Release(kCapi20, 2), 0);
    Controller()->ReleaseNcci(2, 0xFFFFFFFF);  // the stack is done with it: slot 2 is empty
    ASSERT_NE(Bt_GetApplStackRecord(1), nullptr);
    ASSERT_EQ(Bt_GetApplStackRecord(2), nullptr);

    // The first pass dirties both placeholders at its end, and the second finds them zero again,
    // so they must be cleared between the two uses.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<PVOID> records;
        BtApplIterator iterator{};
        for (BtApplIterator* it = Bt_FirstAppl(&iterator); it != nullptr; it = Bt_NextAppl(it)) {
            // Checked before the push, so the first record has index 1: the index counts from one,
            // as ApplIDs do.
            EXPECT_EQ(it->index, records.size() + 1);
            records.push_back(it->record);
        }
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[0], Bt_GetApplStackRecord(1));
        EXPECT_EQ(records[2], Bt_GetApplStackRecord(3));
        EXPECT_TRUE(IsZero(records[1]));
        EXPECT_TRUE(IsZero(records[3]));
        static_cast<PUCHAR>(records[1])[100] = 0xEE;  // a caller writing into a placeholder
        static_cast<PUCHAR>(records[3])[607] = 0xEE;
    }
}

// An application being released keeps its stack record for the stack, but no longer counts as
// registered for its values.
TEST_F(StackInterfaceTest, ReleasedApplicationKeepsItsRecordOnly) {
    const USHORT applId = RegisterOne();
    PVOID record = Bt_GetApplStackRecord(applId);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Bt_GetApplMaxBDataLen(applId), 128u);
    EXPECT_EQ(Bt_GetApplMaxBDataBlocks(applId), 7u);
    EXPECT_EQ(Bt_GetApplMaxLogicalConnections(applId), 1u);
    ASSERT_EQ(Release(kCapi20, applId), 0);
    EXPECT_EQ(Bt_GetApplStackRecord(applId), record);
    EXPECT_EQ(Bt_GetApplMaxBDataLen(applId), 0u);
    EXPECT_EQ(Bt_GetApplMaxBDataBlocks(applId), 0u);
    EXPECT_EQ(Bt_GetApplMaxLogicalConnections(applId), 0u);
    // Cut to 16 bits this number would be the valid ApplID, so the lookup has to compare the full
    // ULONG.
    EXPECT_EQ(Bt_GetApplStackRecord(0x10000 + applId), nullptr);
}

TEST_F(StackInterfaceTest, NcciRecordsAndDataBlocks) {
    const USHORT applId = RegisterOne();
    const ULONG ncci = 0x10101, other = 0x20101;
    ASSERT_EQ(Bt_AddNcci(applId, ncci, 7), 1u);
    EXPECT_EQ(Bt_AddNcci(applId, other, 7), 0u) << "maxLogicalConnection is 1";
    EXPECT_EQ(Bt_AddNcci(applId + 1, other, 7), 0u) << "no such application";

    PUCHAR block0 = Bt_GetDataBlock(applId, ncci, 0);
    ASSERT_NE(block0, nullptr);
    // Blocks lie one after another: number 6, the last of 7, starts 6 * 128 = 768 bytes after the
    // first.
    EXPECT_EQ(Bt_GetDataBlock(applId, ncci, 6), block0 + 6 * 128);
    EXPECT_EQ(Bt_GetDataBlock(applId, other, 0), nullptr);
    EXPECT_EQ(Bt_GetDataBlock(applId + 1, ncci, 0), nullptr);

    // Here 0xFFFFFFFF does not stand for the end of the application, as it does in the
    // controller's ReleaseNcci.
    Bt_RemoveNcci(applId, 0xFFFFFFFF);  // ignored: the application stays as it is
    EXPECT_NE(Bt_GetApplStackRecord(applId), nullptr);
    EXPECT_EQ(Bt_GetDataBlock(applId, ncci, 0), block0);
    Bt_RemoveNcci(applId, ncci);
    EXPECT_EQ(Bt_GetDataBlock(applId, ncci, 0), nullptr);
    // Removing the first NCCI gave back the single connection, so the one refused above is now
    // accepted.
    EXPECT_EQ(Bt_AddNcci(applId, other, 7), 1u);
}

TEST_F(StackInterfaceTest, PutMessageReachesTheApplication) {
    const USHORT applId = RegisterOne();
    const Bytes message = Message(kCapi20, applId, 0x08, 0x81, 0x101, {1, 2, 3});
    Bt_PutApplMessage(message.data());
    Bytes received;
    ASSERT_EQ(Get(kCapi20, applId, &received), 0);
    // Comparing the vectors covers the length as well as the bytes, including the three data
    // bytes.
    EXPECT_EQ(received, message);
}

TEST_F(StackInterfaceTest, StackSemaphoreWaitsOnVirtualTime) {
    // A signal with nobody waiting is kept for the next wait. That wait uses it up, so the one
    // after it runs into its timeout.
    Bt_SignalStackSemaphore();
    EXPECT_EQ(Bt_WaitStackSemaphore(3000), 1u);  // released before: at once

    const ClockTime start = m_clock->Now();
    // Starts at 1 so that the 0 expected below can only come from the wait itself.
    ULONG answer = 1;
    RunAdvancing([&] { answer = Bt_WaitStackSemaphore(3000); });
    EXPECT_EQ(answer, 0u);
    EXPECT_GE(m_clock->Now() - start, MsToClock(3000));
}

TEST_F(StackInterfaceTest, SystemTimerFiresOnceAndANullCallbackStopsIt) {
    s_fired.clear();
    ASSERT_TRUE(Bt_StartSystemTimer(100, CountFiring, 42));
    m_clock->AdvanceMs(99);
    EXPECT_TRUE(s_fired.empty());
    // The clock now stands 599 ms after the start; a repeating 100 ms timer would have fired five
    // times, but the list holds a single 42.
    m_clock->AdvanceMs(500);
    EXPECT_EQ(s_fired, std::vector<ULONG>({42}));

    ASSERT_TRUE(Bt_StartSystemTimer(100, CountFiring, 43));
    // A null callback cancels the pending timer and still returns TRUE. The list keeps only the
    // earlier 42, so 43 never fired.
    ASSERT_TRUE(Bt_StartSystemTimer(0, nullptr, 0));
    m_clock->AdvanceMs(500);
    EXPECT_EQ(s_fired, std::vector<ULONG>({42}));
}

TEST_F(StackInterfaceTest, VersionBlockMakesControllerZeroReady) {
    EXPECT_EQ(Controller()->IsReady(), 0u);
    Bt_SetVersionBlock(0, VersionBlock({"01.02-03", "maker"}).data());
    EXPECT_EQ(Controller()->IsReady(), 1u);
    CHAR text[kVersionStringRoom];
    // The strings are counted from zero, so 1 picks "maker", the second one in the block.
    Controller()->CopyVersionString(1, text);
    EXPECT_STREQ(text, "maker");
}

}  // namespace
}  // namespace zeq::os::test
