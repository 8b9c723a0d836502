// The number database behind the stack device's two I/O controls, with the stand-in stack playing
// the controller that takes the lists: accepted, refused, never answered, busy, and the list
// applied again when the controller comes back.
#include <gtest/gtest.h>

#include <algorithm>

#include "os/NumberDatabase.h"
#include "os/testing.h"
#include "os/tests/stack_device_fixture.h"
#include "platform/kernel/pnpmgr.h"

namespace zeq::os::test {
namespace {

// A NumberDbBlock for controller 1: the header, then the data.
Bytes Block(const Bytes& list, ULONG controller = 1) {
    Bytes block(kNumberDbDataAt, 0);
    WriteLe32(block.data() + kNumberDbControllerAt, controller);
    WriteLe32(block.data() + kNumberDbDataLengthAt, static_cast<ULONG>(list.size()));
    block.insert(block.end(), list.begin(), list.end());
    return block;
}

Bytes List(size_t length, UCHAR seed) {
    Bytes list(length);
    for (size_t i = 0; i < length; ++i) list[i] = static_cast<UCHAR>(seed + i);
    return list;
}

struct BlockFields {
    ULONG length, info, controller, dataLength;
};

BlockFields Fields(const Bytes& block) {
    return {ReadLe32(block.data()), ReadLe32(block.data() + 4), ReadLe32(block.data() + 8),
            ReadLe32(block.data() + 12)};
}

// Polls (real time) until the stand-in controller has been handed count lists.
bool ListsArrive(size_t count) {
    for (int i = 0; i < 5000 && NumberListsReceived().size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return NumberListsReceived().size() == count;
}

class NumberDbDeviceTest : public StackDeviceTest {
protected:
    void SetUp() override {
        ResetNumberLists();
        GiveNumberDatabases(true);
        StackDeviceTest::SetUp();
        file = Open();
    }
    void TearDown() override {
        StackDeviceTest::TearDown();
        GiveNumberDatabases(false);
        ResetNumberLists();
    }

    std::unique_ptr<PendingRequest> Write(const Bytes& list, PFILE_OBJECT on = nullptr) {
        return Control(on != nullptr ? on : file, IOCTL_CAPI_WRITE_NUMBER_DB, Block(list),
                       kNumberDbDataAt);
    }
    std::unique_ptr<PendingRequest> Read(ULONG outputLength) {
        return Control(file, IOCTL_CAPI_READ_NUMBER_DB, Block({}), outputLength);
    }
    // The events of one id, with their first dump word.
    static std::vector<ULONG> Events(ULONG id) {
        std::vector<ULONG> dumps;
        for (const LoggedEvent& event : LoggedEvents()) {
            if (event.id == id)
                dumps.push_back(event.dump);
        }
        return dumps;
    }
    static bool KernelApplicationReleased() {
        return CCapiManager::Instance()->Applications()->NextActive(0) == nullptr;
    }
    // Stops the device and starts it again on the same physical device: a new controller
    // object with a new number-database client.
    void Restart() {
        Close(file);
        ASSERT_EQ(PnpStopDevice(pdo), STATUS_SUCCESS);
        ASSERT_EQ(PnpSendRequest(pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
        file = Open();
    }
    UCHAR ReadyByte() { return Control(file, IOCTL_CAPI_CTLR_STATE, {}, 8)->output[4]; }

    PFILE_OBJECT file = nullptr;
};

TEST_F(NumberDbDeviceTest, AnAcceptedListIsStoredAndReadBack) {
    const Bytes list = List(300, 1);
    const auto write = Write(list);
    ASSERT_EQ(write->Status(), STATUS_SUCCESS);
    EXPECT_EQ(write->Information(), kNumberDbDataAt);
    const BlockFields written = Fields(write->output);
    EXPECT_EQ(written.length, kNumberDbDataAt);
    EXPECT_EQ(written.info, 0u);
    EXPECT_EQ(written.dataLength, 0u);
    ASSERT_EQ(NumberListsReceived().size(), 1u);
    EXPECT_EQ(NumberListsReceived()[0], list);
    EXPECT_EQ(LastNumberListController(), 1u);
    EXPECT_TRUE(KernelApplicationReleased());

    const auto read = Read(kNumberDbDataAt + 300);
    ASSERT_EQ(read->Status(), STATUS_SUCCESS);
    EXPECT_EQ(read->Information(), kNumberDbDataAt + 300);
    const BlockFields fields = Fields(read->output);
    EXPECT_EQ(fields.length, kNumberDbDataAt + 300);
    EXPECT_EQ(fields.info, 0u);
    EXPECT_EQ(fields.dataLength, 300u);
    EXPECT_EQ(Bytes(read->output.begin() + kNumberDbDataAt, read->output.end()), list);

    // Too small for the list: its length, and nothing of it.
    const auto small = Read(kNumberDbDataAt + 299);
    ASSERT_EQ(small->Status(), STATUS_SUCCESS);
    EXPECT_EQ(small->Information(), kNumberDbDataAt);
    EXPECT_EQ(Fields(small->output).info, kNumberDbInfoNoMemory);
    EXPECT_EQ(Fields(small->output).dataLength, 300u);

    EXPECT_EQ(ReadyByte(), 1);
    EXPECT_TRUE(Events(kMsgDialerProtectionFailed).empty());
}

// MANUFACTURER_CONF with a result, and one cut before its result (28 bytes: it reaches past the
// old 24-byte test but not to its info).
TEST_F(NumberDbDeviceTest, ARefusedOrCutAnswerStoresNothing) {
    ASSERT_EQ(Write(List(10, 0x30))->Status(), STATUS_SUCCESS);
    for (NumberListAnswer answer : {NumberListAnswer::kRefuse, NumberListAnswer::kCut}) {
        SetNumberListAnswer(answer);
        const size_t failed = Events(kMsgDialerProtectionFailed).size();
        const auto write = Write(List(20, 0x40));
        ASSERT_EQ(write->Status(), STATUS_SUCCESS);
        EXPECT_EQ(Fields(write->output).info, kNumberDbInfoRefused);
        EXPECT_EQ(Fields(write->output).length, kNumberDbDataAt);
        EXPECT_EQ(Events(kMsgDialerProtectionFailed).size(), failed + 1);
        EXPECT_TRUE(KernelApplicationReleased());
        const auto read = Read(64);
        EXPECT_EQ(Fields(read->output).dataLength, 10u) << "the accepted list stays";
        EXPECT_EQ(Bytes(read->output.begin() + 16, read->output.begin() + 26), List(10, 0x30));
    }
}

// Without an answer the write ends after ten seconds of the clock: failed, the application
// released and the slot free for the next write.
TEST_F(NumberDbDeviceTest, ASilentControllerEndsTheWriteAfterTenSeconds) {
    SetNumberListAnswer(NumberListAnswer::kSilent);
    const ClockTime start = m_clock->Now();
    const auto write = Write(List(5, 9));
    EXPECT_GE(m_clock->Now() - start, MsToClock(kNumberDbConfirmationMs));
    EXPECT_EQ(write->Status(), STATUS_IO_TIMEOUT);
    EXPECT_EQ(Events(kMsgDialerProtectionFailed),
              std::vector<ULONG>{static_cast<ULONG>(STATUS_IO_TIMEOUT)});
    EXPECT_TRUE(KernelApplicationReleased());
    EXPECT_EQ(Fields(Read(64)->output).dataLength, 0u) << "nothing stored";

    SetNumberListAnswer(NumberListAnswer::kAccept);
    const auto next = Write(List(6, 9));
    EXPECT_EQ(next->Status(), STATUS_SUCCESS);
    EXPECT_EQ(Fields(next->output).info, 0u);
    EXPECT_EQ(Fields(Read(64)->output).dataLength, 6u);
}

TEST_F(NumberDbDeviceTest, AWriteWhileAnotherWaitsIsBusy) {
    SetNumberListAnswer(NumberListAnswer::kSilent);
    auto first = Issue(file, IRP_MJ_DEVICE_CONTROL, IOCTL_CAPI_WRITE_NUMBER_DB, Block(List(8, 1)),
                       kNumberDbDataAt);
    ASSERT_TRUE(ListsArrive(1));
    PFILE_OBJECT other = Open();
    EXPECT_EQ(Write(List(8, 2), other)->Status(), STATUS_DEVICE_BUSY);
    // Reading does not wait for the write.
    EXPECT_EQ(Control(other, IOCTL_CAPI_READ_NUMBER_DB, Block({}), 64)->Status(), STATUS_SUCCESS);
    ASSERT_TRUE(first->Wait());
    EXPECT_EQ(first->Status(), STATUS_IO_TIMEOUT);
}

// The device stops while a write waits for the controller: the write ends (cancelled), the stop
// does not wait for an answer the parked controller cannot give, and after the start writes go
// through again.
TEST_F(NumberDbDeviceTest, AStopEndsAWriteThatWaits) {
    SetNumberListAnswer(NumberListAnswer::kSilent);
    auto waiting = Issue(file, IRP_MJ_DEVICE_CONTROL, IOCTL_CAPI_WRITE_NUMBER_DB, Block(List(8, 1)),
                         kNumberDbDataAt);
    ASSERT_TRUE(ListsArrive(1));
    Restart();
    ASSERT_TRUE(waiting->Wait());
    EXPECT_EQ(waiting->Status(), STATUS_CANCELLED);
    SetNumberListAnswer(NumberListAnswer::kAccept);
    EXPECT_EQ(Fields(Write(List(9, 1))->output).info, 0u);
    EXPECT_EQ(Fields(Read(64)->output).dataLength, 9u);
}

// The stored list goes to the controller again when it starts, once the core counts it.
TEST_F(NumberDbDeviceTest, TheStoredListIsAppliedWhenTheControllerIsReadyAgain) {
    const Bytes list = List(227, 3);
    ASSERT_EQ(Write(list)->Status(), STATUS_SUCCESS);
    ResetNumberLists();
    Restart();
    ASSERT_TRUE(ListsArrive(1));
    EXPECT_EQ(NumberListsReceived()[0], list);
    EXPECT_EQ(LastNumberListController(), 1u);
    EXPECT_EQ(ReadyByte(), 1);
    EXPECT_TRUE(Events(kMsgDialerProtectionFailed).empty());
}

TEST_F(NumberDbDeviceTest, ATamperedDatabaseIsNotReadyAndNotApplied) {
    ASSERT_EQ(Write(List(40, 3))->Status(), STATUS_SUCCESS);
    {
        NTSTATUS status = STATUS_SUCCESS;
        CDeviceRegKey driverKey(pdo, kDriverKey, &status);
        const Bytes other(128, 0x77);
        ASSERT_EQ(driverKey.SetValueBinary(u"DriverDatabase1", other.data(), 128), STATUS_SUCCESS);
    }
    ResetNumberLists();
    Restart();
    EXPECT_EQ(ReadyByte(), 0);
    EXPECT_FALSE(Events(kMsgNumberDatabaseTampered).empty());
    const auto read = Read(64);
    EXPECT_EQ(Fields(read->output).dataLength, 0u);
    EXPECT_EQ(read->Information(), kNumberDbDataAt);
    EXPECT_TRUE(NumberListsReceived().empty());
}

}  // namespace
}  // namespace zeq::os::test
