// The stack device from both sides of the I/O manager: user-mode handles as the system host
// opens them and kernel clients, against the stand-in stack.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "os/StackInterface.h"
#include "os/pnpdevice.h"
#include "os/tests/stack_device_fixture.h"
#include "platform/kernel/pnpmgr.h"
#include "platform/kernel/testing.h"
#include "platform/base/handle_table.h"

namespace zeq::os::test {
namespace {

constexpr UCHAR kConnect = 0x02;

Bytes ConnectReq(ULONG dialect, USHORT applId) {
    return StackDeviceTest::Message(dialect, applId, kConnect, dialect == kCapi20 ? 0x80 : 0x00,
                                    Bytes(20, 0));
}

TEST_F(StackDeviceTest, RegistrationAnswersByDialect) {
    const struct {
        const char* what;
        ULONG code;
        Bytes input;
        ULONG output;
        NTSTATUS status;
        ULONG_PTR information;
    } cases[] = {
        {"CAPI 2.0 block of 7 bytes", IOCTL_CAPI_REGISTER, Bytes(7), 4,
         STATUS_INSUFFICIENT_RESOURCES, 0},
        {"CAPI 1.1 block of 7 bytes", IOCTL_CAPI_REGISTER11, Bytes(7), 4, STATUS_DEVICE_OFF_LINE, 0},
        {"values beyond the core's limits", IOCTL_CAPI_REGISTER, RegisterBlock(1024, 2, 7, 60000),
         4, STATUS_INSUFFICIENT_RESOURCES, 0},
        {"no output: the ApplID is not returned", IOCTL_CAPI_REGISTER,
         RegisterBlock(1024, 2, 7, 2048), 0, STATUS_SUCCESS, 0},
    };
    for (const auto& c : cases) {
        PFILE_OBJECT file = Open();
        const auto answer = Control(file, c.code, c.input, c.output);
        EXPECT_EQ(answer->Status(), c.status) << c.what;
        EXPECT_EQ(answer->Information(), c.information) << c.what;
        Close(file);
    }
}

TEST_F(StackDeviceTest, OneApplicationPerHandleReleasedAndRegisteredAgain) {
    PFILE_OBJECT file = Open();
    const ULONG applId = Register(file);
    EXPECT_GE(applId, 1u);
    EXPECT_EQ(Control(file, IOCTL_CAPI_REGISTER, RegisterBlock(1024, 2, 7, 2048), 4)->Status(),
              STATUS_TOO_MANY_SESSIONS);
    EXPECT_EQ(Control(file, IOCTL_CAPI_RELEASE, {}, 0)->Status(), STATUS_SUCCESS);
    EXPECT_EQ(Control(file, IOCTL_CAPI_RELEASE, {}, 0)->Status(), STATUS_INVALID_HANDLE);
    EXPECT_EQ(Call(file, IRP_MJ_WRITE, 0, ConnectReq(kCapi20, 1), 0)->Status(),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(Call(file, IRP_MJ_READ, 0, {}, 64)->Status(), STATUS_INVALID_HANDLE);
    EXPECT_EQ(Control(file, IOCTL_CAPI_SET_NOWAIT, Bytes(4, 1), 0)->Status(),
              STATUS_INVALID_PARAMETER);
    EXPECT_GE(Register(file, kCapi11), 1u);
}

TEST_F(StackDeviceTest, WrittenRequestIsAnsweredThroughThePendingRead) {
    for (ULONG dialect : {kCapi20, kCapi11}) {
        PFILE_OBJECT file = Open();
        const USHORT applId = static_cast<USHORT>(Register(file, dialect));
        auto read = Issue(file, IRP_MJ_READ, 0, {}, 256);
        EXPECT_EQ(read->issued, STATUS_PENDING);
        // Another ApplID in the message is the handle's own by the time it is put.
        const auto write = Call(file, IRP_MJ_WRITE, 0, ConnectReq(dialect, applId + 7), 0);
        EXPECT_EQ(write->Status(), STATUS_SUCCESS);
        ASSERT_TRUE(read->Wait());
        EXPECT_EQ(read->Status(), STATUS_SUCCESS);
        const ULONG length = dialect == kCapi20 ? 14 : 12;
        ASSERT_EQ(read->Information(), length);
        EXPECT_EQ(ReadLe16(read->output.data()), length);
        EXPECT_EQ(ReadLe16(read->output.data() + 2), applId);
        EXPECT_EQ(read->output[4], kConnect);
        EXPECT_EQ(read->output[5], dialect == kCapi20 ? 0x81 : 0x01);
        Close(file);
    }
}

// One stack device serves the machine: a second adapter is refused before it touches what the
// first one uses (its request and buffer stores, the core), and the first keeps serving.
TEST_F(StackDeviceTest, ASecondAdapterIsRefusedAndTheFirstKeepsServing) {
    PFILE_OBJECT file = Open();
    const USHORT applId = static_cast<USHORT>(Register(file));
    auto read = Issue(file, IRP_MJ_READ, 0, {}, 256);
    EXPECT_EQ(StartOnRootDevice(u"stackhci"), nullptr);
    EXPECT_EQ(Call(file, IRP_MJ_WRITE, 0, ConnectReq(kCapi20, applId), 0)->Status(), STATUS_SUCCESS);
    ASSERT_TRUE(read->Wait());
    EXPECT_EQ(read->Status(), STATUS_SUCCESS);
    EXPECT_EQ(read->output[4], kConnect);
    EXPECT_EQ(Control(file, IOCTL_CAPI_RELEASE, {}, 0)->Status(), STATUS_SUCCESS);
    Close(file);
    // Once the first adapter left, the next one is served.
    ASSERT_EQ(RemoveStackDevice(), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(StartStackDevice());
    PFILE_OBJECT again = Open();
    EXPECT_GE(Register(again), 1u);
}

TEST_F(StackDeviceTest, ReadsThatWaitTakeNothing) {
    PFILE_OBJECT file = Open();
    const USHORT applId = static_cast<USHORT>(Register(file));
    // A wait of 1 byte pends until a message is there, then answers without taking it.
    auto wait = Issue(file, IRP_MJ_READ, 0, {}, 1);
    EXPECT_EQ(wait->issued, STATUS_PENDING);
    // The second READ while one waits: busy in CAPI 2.0; the first stays.
    EXPECT_EQ(Call(file, IRP_MJ_READ, 0, {}, 64)->Status(), STATUS_DEVICE_BUSY);
    ASSERT_EQ(Call(file, IRP_MJ_WRITE, 0, ConnectReq(kCapi20, applId), 0)->Status(),
              STATUS_SUCCESS);
    ASSERT_TRUE(wait->Wait());
    EXPECT_EQ(wait->Status(), STATUS_SUCCESS);
    EXPECT_EQ(wait->Information(), 0u);
    const auto again = Call(file, IRP_MJ_READ, 0, {}, 0);
    EXPECT_EQ(again->Status(), STATUS_SUCCESS);  // at once: the message still waits
    EXPECT_EQ(Call(file, IRP_MJ_READ, 0, {}, 64)->Information(), 14u);
    // No-wait: an empty queue answers at once without data.
    EXPECT_EQ(Control(file, IOCTL_CAPI_SET_NOWAIT, Bytes(4, 1), 0)->Status(), STATUS_SUCCESS);
    const auto empty = Call(file, IRP_MJ_READ, 0, {}, 64);
    EXPECT_EQ(empty->Status(), STATUS_SUCCESS);
    EXPECT_EQ(empty->Information(), 0u);
    EXPECT_EQ(Control(file, IOCTL_CAPI_SET_NOWAIT, Bytes(3, 1), 0)->Status(),
              STATUS_BUFFER_TOO_SMALL);
}

TEST_F(StackDeviceTest, SecondReadInCapi11AnswersWithoutData) {
    PFILE_OBJECT file = Open();
    Register(file, kCapi11);
    auto first = Issue(file, IRP_MJ_READ, 0, {}, 64);
    EXPECT_EQ(first->issued, STATUS_PENDING);
    const auto second = Call(file, IRP_MJ_READ, 0, {}, 64);
    EXPECT_EQ(second->Status(), STATUS_SUCCESS);
    EXPECT_EQ(second->Information(), 0u);
    EXPECT_FALSE(first->done);
    Close(file);
    ASSERT_TRUE(first->Wait());
    EXPECT_EQ(first->Status(), STATUS_CANCELLED);
}

TEST_F(StackDeviceTest, ReadTooSmallKeepsTheMessageAndTellsTheSize) {
    PFILE_OBJECT file = Open();
    const USHORT applId = static_cast<USHORT>(Register(file));
    ASSERT_EQ(Call(file, IRP_MJ_WRITE, 0, ConnectReq(kCapi20, applId), 0)->Status(),
              STATUS_SUCCESS);
    ASSERT_EQ(Call(file, IRP_MJ_READ, 0, {}, 1)->Status(), STATUS_SUCCESS);  // it has arrived
    const auto small = Call(file, IRP_MJ_READ, 0, {}, 10);
    EXPECT_EQ(small->Status(), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(small->Information(), 14u);
    const auto enough = Call(file, IRP_MJ_READ, 0, {}, 14);
    EXPECT_EQ(enough->Status(), STATUS_SUCCESS);
    EXPECT_EQ(enough->Information(), 14u);
}

TEST_F(StackDeviceTest, DataIndicationCarriesItsDataBehindTheMessage) {
    PFILE_OBJECT file = Open();
    const USHORT applId = static_cast<USHORT>(Register(file));
    UCHAR data[5] = {'h', 'e', 'l', 'l', 'o'};
    const ULONG handle = RegisterAddress(data);
    Bytes parameters(10, 0);  // data u32, length u16, handle u16, flags u16
    WriteLe32(parameters.data(), handle);
    WriteLe16(parameters.data() + 4, sizeof data);
    Bytes indication = Message(kCapi20, applId, 0x86, 0x82, parameters);
    auto read = Issue(file, IRP_MJ_READ, 0, {}, 64);
    StandInController()->DeliverToApplication(indication.data());
    WakeStackThread();
    ASSERT_TRUE(read->Wait());
    ASSERT_EQ(read->Status(), STATUS_SUCCESS);
    ASSERT_EQ(read->Information(), indication.size() + sizeof data);
    EXPECT_EQ(std::memcmp(read->output.data() + indication.size(), data, sizeof data), 0);
    ReleaseHandle(handle);
}

TEST_F(StackDeviceTest, WritesThatHoldNoWholeMessageAreRefused) {
    PFILE_OBJECT file = Open();
    const USHORT applId = static_cast<USHORT>(Register(file));
    Bytes dataReq = Message(kCapi20, applId, 0x86, 0x80, Bytes(10, 0));
    WriteLe16(dataReq.data() + 16, 100);  // 100 data bytes announced, 4 follow
    dataReq.insert(dataReq.end(), 4, 'x');
    Bytes shortened = ConnectReq(kCapi20, applId);
    shortened.resize(20);
    for (const Bytes& write : {Bytes(8, 0), dataReq, shortened}) {
        EXPECT_EQ(Call(file, IRP_MJ_WRITE, 0, write, 0)->Status(), STATUS_INSUFFICIENT_RESOURCES);
    }
}

TEST_F(StackDeviceTest, InformationRequestsAnswerInCapi20) {
    PFILE_OBJECT file = Open();
    Register(file, kCapi11);  // the dialect of the handle does not matter
    const struct {
        ULONG code;
        ULONG output;
        NTSTATUS status;
        ULONG_PTR information;
    } cases[] = {
        {IOCTL_CAPI_GET_MANUFACTURER, 64, STATUS_SUCCESS, 64},
        {IOCTL_CAPI_GET_MANUFACTURER, 63, STATUS_INSUFFICIENT_RESOURCES, 0},
        {IOCTL_CAPI_GET_VERSION, 8, STATUS_SUCCESS, 8},
        {IOCTL_CAPI_GET_VERSION, 7, STATUS_INSUFFICIENT_RESOURCES, 0},
        {IOCTL_CAPI_GET_SERIAL_NUMBER, 8, STATUS_SUCCESS, 8},
        {IOCTL_CAPI_GET_PROFILE, 64, STATUS_SUCCESS, 64},
        {IOCTL_CAPI_PRESENT, 4, STATUS_SUCCESS, 0},
        {IOCTL_CAPI_PRESENT2, 3, STATUS_BUFFER_TOO_SMALL, 0},
        {IOCTL_CAPI_CTLR_STATE, 5, STATUS_SUCCESS, 5},
        {IOCTL_CAPI_CTLR_STATE, 4, STATUS_BUFFER_TOO_SMALL, 0},
        {IOCTL_CAPI_READ_NUMBER_DB, 16, STATUS_UNSUCCESSFUL, 0},
        {IOCTL_CAPI_READ_NUMBER_DB, 15, STATUS_BUFFER_TOO_SMALL, 0},
        {0x80012FFC, 0, STATUS_ILLEGAL_FUNCTION, 0},
    };
    for (const auto& c : cases) {
        const auto answer = Control(file, c.code, Bytes(16, 0), c.output);
        EXPECT_EQ(answer->Status(), c.status) << std::hex << c.code << " out " << c.output;
        EXPECT_EQ(answer->Information(), c.information) << std::hex << c.code;
    }
    const auto manufacturer = Control(file, IOCTL_CAPI_GET_MANUFACTURER, {}, 64);
    EXPECT_STREQ(reinterpret_cast<const char*>(manufacturer->output.data()), "ZEQ-GmbH");
    const auto serial = Control(file, IOCTL_CAPI_GET_SERIAL_NUMBER, {}, 8);
    EXPECT_STREQ(reinterpret_cast<const char*>(serial->output.data()), kStandInSerial);
    const auto version = Control(file, IOCTL_CAPI_GET_VERSION, Bytes(4, 0), 8);
    EXPECT_EQ(ReadLe16(version->output.data()), 2);
    EXPECT_EQ(ReadLe16(version->output.data() + 2), 0);
    EXPECT_EQ(ReadLe16(version->output.data() + 4), 0x100);  // controller 0
    EXPECT_EQ(ReadLe16(version->output.data() + 6), 0);
    const auto state = Control(file, IOCTL_CAPI_CTLR_STATE, {}, 8);
    EXPECT_EQ(ReadLe32(state->output.data()), 5u);
    EXPECT_EQ(state->output[4], 1);
}

TEST_F(StackDeviceTest, ProcessNameOfARegisteredApplId) {
    PFILE_OBJECT file = Open();
    const ULONG applId = Register(file);
    Bytes ask(kApplProcessNameSize, 0);
    WriteLe32(ask.data() + 4, applId);
    const auto answer = Control(file, IOCTL_CAPI_APPL_PROCESS_NAME, ask, kApplProcessNameSize);
    ASSERT_EQ(answer->Status(), STATUS_SUCCESS);
    EXPECT_EQ(answer->Information(), kApplProcessNameSize);
    EXPECT_EQ(ReadLe32(answer->output.data()), kApplProcessNameSize);
    EXPECT_STREQ(reinterpret_cast<const char*>(answer->output.data() + 8), kImage);
    for (ULONG other : {0u, applId + 1, 21u}) {
        WriteLe32(ask.data() + 4, other);
        EXPECT_EQ(Control(file, IOCTL_CAPI_APPL_PROCESS_NAME, ask, kApplProcessNameSize)->Status(),
                  STATUS_INVALID_PARAMETER)
            << other;
    }
    EXPECT_EQ(Control(file, IOCTL_CAPI_APPL_PROCESS_NAME, Bytes(263), 264)->Status(),
              STATUS_BUFFER_TOO_SMALL);
}

TEST_F(StackDeviceTest, LongImagePathIsCutAndTerminated) {
    ObDereferenceObject(process);
    const std::string longPath = "C:\\" + std::string(300, 'a') + ".exe";
    process = CreateProcessObject(
        ProcessIdentity{static_cast<ULONG>(getpid()), longPath.c_str(), getuid(), getgid()});
    PFILE_OBJECT file = Open();
    Bytes ask(kApplProcessNameSize, 0);
    WriteLe32(ask.data() + 4, Register(file));
    const auto answer = Control(file, IOCTL_CAPI_APPL_PROCESS_NAME, ask, kApplProcessNameSize);
    ASSERT_EQ(answer->Status(), STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer->output.data() + 8)),
              longPath.substr(0, 255));
}

TEST_F(StackDeviceTest, InternalCodesOnlyFromKernelMode) {
    PFILE_OBJECT user = Open();
    Register(user);
    for (ULONG code : {IOCTL_CAPI_PUT_MESSAGE, IOCTL_CAPI_GET_MESSAGE}) {
        EXPECT_EQ(Call(user, IRP_MJ_INTERNAL_DEVICE_CONTROL, code, Bytes(8), 8)->Status(),
                  STATUS_ILLEGAL_FUNCTION);
        EXPECT_EQ(Control(user, code, Bytes(8), 8)->Status(), STATUS_ILLEGAL_FUNCTION);
    }
    // A kernel client puts by handle and gets the handle of the answer in the queue.
    PFILE_OBJECT kernel = Open(KernelMode);
    const USHORT applId = static_cast<USHORT>(Register(kernel));
    Bytes connect = ConnectReq(kCapi20, 0x3333);
    const ULONG handle = RegisterAddress(connect.data());
    Bytes block(8, 0);
    WriteLe32(block.data(), handle);
    EXPECT_EQ(Call(kernel, IRP_MJ_INTERNAL_DEVICE_CONTROL, IOCTL_CAPI_PUT_MESSAGE, block, 0,
                   KernelMode)
                  ->Status(),
              STATUS_SUCCESS);
    EXPECT_EQ(ReadLe16(connect.data() + 2), 0x3333);  // the caller's message is given back
    ReleaseHandle(handle);
    const auto get =
        Call(kernel, IRP_MJ_INTERNAL_DEVICE_CONTROL, IOCTL_CAPI_GET_MESSAGE, Bytes(8), 8, KernelMode);
    ASSERT_EQ(get->Status(), STATUS_SUCCESS);
    EXPECT_EQ(get->Information(), 8u);
    const auto* message = static_cast<const UCHAR*>(ResolveHandle(ReadLe32(get->output.data())));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(MsgApplId(message), applId);
    EXPECT_EQ(MsgSubcommand(message), 0x81);
    EXPECT_EQ(ReadLe32(get->output.data() + 4), 0u);
}

TEST_F(StackDeviceTest, PendingReadEndsWithCleanupReleaseAndRemoval) {
    PFILE_OBJECT released = Open();
    Register(released);
    auto releasedRead = Issue(released, IRP_MJ_READ, 0, {}, 64);
    EXPECT_EQ(Control(released, IOCTL_CAPI_RELEASE, {}, 0)->Status(), STATUS_SUCCESS);
    ASSERT_TRUE(releasedRead->Wait());
    EXPECT_EQ(releasedRead->Status(), STATUS_CANCELLED);

    PFILE_OBJECT cleaned = Open();
    Register(cleaned);
    auto cleanedRead = Issue(cleaned, IRP_MJ_READ, 0, {}, 64);
    Close(cleaned);
    ASSERT_TRUE(cleanedRead->Wait());
    EXPECT_EQ(cleanedRead->Status(), STATUS_CANCELLED);

    PFILE_OBJECT removed = Open();
    Register(removed);
    auto removedRead = Issue(removed, IRP_MJ_READ, 0, {}, 64);
    EXPECT_EQ(PnpSurpriseRemoveDevice(pdo), STATUS_SUCCESS);
    ASSERT_TRUE(removedRead->Wait());
    EXPECT_EQ(removedRead->Status(), STATUS_DELETE_PENDING);
    Close(removed);
    Close(released);
    DeleteRootDevice(pdo);
    pdo = nullptr;
}

// The handles closed one by one on a thread of their own, racing what the test does to the
// device meanwhile.
class RacingCloser {
public:
    explicit RacingCloser(std::vector<PFILE_OBJECT> files)
        : m_count(static_cast<int>(files.size())), m_thread([this, files] {
              for (PFILE_OBJECT file : files) {
                  CloseFile(file);
                  ++m_closed;
              }
          }) {}
    ~RacingCloser() {
        if (m_thread.joinable()) {
            m_thread.detach();  // held for good in the device: nothing to join
        }
    }
    RacingCloser(const RacingCloser&) = delete;
    RacingCloser& operator=(const RacingCloser&) = delete;

    // Whether every close, and `also`, finished within 20 s (then the thread is joined).
    bool Finished(const std::function<bool()>& also = [] { return true; }) {
        for (int i = 0; i < 20000 && !(m_closed == m_count && also()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (m_closed < m_count || !also()) {
            return false;
        }
        m_thread.join();
        return true;
    }
    int Left() const { return m_count - m_closed; }

private:
    const int m_count;
    std::atomic<int> m_closed{0};
    std::thread m_thread;
};

// Handles closed while the adapter leaves the bus: every CLEANUP and CLOSE completes, whether it
// reaches the device before its worker stopped, during the teardown or after the device went, and
// nothing of a handle or the device is touched after it is freed (run under ASan).
TEST_F(StackDeviceTest, ClosesRacingTheRemovalAllComplete) {
    constexpr int kRounds = 20, kHandles = 16;
    for (int round = 0; round < kRounds; ++round) {
        if (pdo == nullptr) {
            ASSERT_NO_FATAL_FAILURE(StartStackDevice());
        }
        RacingCloser closer(OpenForClosing(kHandles, 2));
        if (round % 2 == 0) {
            EXPECT_EQ(PnpSurpriseRemoveDevice(pdo), STATUS_SUCCESS);
        } else {
            EXPECT_EQ(PnpRemoveDevice(pdo), STATUS_SUCCESS);
        }
        ASSERT_TRUE(closer.Finished()) << "round " << round << ": " << closer.Left()
                                       << " handles did not finish closing";
        DeleteRootDevice(pdo);
        pdo = nullptr;
    }
}

// Applications close their handles once a removal was queried: their CLOSEs wait behind the
// paused worker while the query keeps the stack thread parked. The removal or surprise removal
// that ends the query lets every CLOSE release its application and complete.
TEST_F(StackDeviceTest, ClosesQueuedAfterAnAcceptedRemovalQueryComplete) {
    constexpr int kRounds = 10, kHandles = 4;
    for (int round = 0; round < kRounds; ++round) {
        if (pdo == nullptr) {
            ASSERT_NO_FATAL_FAILURE(StartStackDevice());
        }
        std::vector<PFILE_OBJECT> files = OpenForClosing(kHandles, 1);
        ASSERT_EQ(PnpSendRequest(pdo, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
        RacingCloser closer(std::move(files));
        std::atomic<bool> removed{false};
        const bool surprise = round % 2 == 1;
        std::thread remover([&] {
            if (surprise) {
                EXPECT_EQ(PnpSendRequest(pdo, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
            }
            EXPECT_EQ(PnpSendRequest(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
            removed = true;
        });
        if (!closer.Finished([&] { return removed.load(); })) {
            remover.detach();  // held for good in the device: nothing to join
            FAIL() << "round " << round << ": " << closer.Left() << " handles did not close, "
                   << (removed ? "the removal ended" : "the removal did not end");
        }
        remover.join();
        DeleteRootDevice(pdo);
        pdo = nullptr;
    }
}

TEST_F(StackDeviceTest, NumberDatabaseRequestWhileOneRunsIsBusy) {
    PFILE_OBJECT file = Open();
    HoldWorkQueues(true);
    auto first = Issue(file, IRP_MJ_DEVICE_CONTROL, IOCTL_CAPI_WRITE_NUMBER_DB, Bytes(16, 0), 0);
    // The first is held on the work queue: the second is refused at once, not left waiting.
    EXPECT_EQ(Control(file, IOCTL_CAPI_READ_NUMBER_DB, Bytes(16, 0), 16)->Status(),
              STATUS_DEVICE_BUSY);
    EXPECT_FALSE(first->done);
    HoldWorkQueues(false);
    ASSERT_TRUE(first->Wait());
    EXPECT_EQ(first->Status(), STATUS_UNSUCCESSFUL);
}

// The adapter leaves while a handle's number-database request waits on the work queue: the
// removal lets it end before the handle and the device go (ASan: nothing freed is touched).
TEST_F(StackDeviceTest, RemovalLetsANumberDatabaseRequestEndFirst) {
    PFILE_OBJECT file = Open();
    HoldWorkQueues(true);
    auto request = Issue(file, IRP_MJ_DEVICE_CONTROL, IOCTL_CAPI_WRITE_NUMBER_DB, Bytes(16, 0), 0);
    // Refused as busy: the first has left the worker for the work queue.
    ASSERT_EQ(Control(file, IOCTL_CAPI_READ_NUMBER_DB, Bytes(16, 0), 16)->Status(), STATUS_DEVICE_BUSY);
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        EXPECT_EQ(PnpSurpriseRemoveDevice(pdo), STATUS_SUCCESS);
        removed = true;
    });
    // Time for a removal that would not wait to go all the way.
    for (int i = 0; i < 1000 && !removed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    HoldWorkQueues(false);
    remover.join();
    ASSERT_TRUE(request->Wait());
    EXPECT_EQ(request->Status(), STATUS_UNSUCCESSFUL);
    Close(file);
    DeleteRootDevice(pdo);
    pdo = nullptr;
}

// A READ cancelled while the stack thread answers: every READ ends exactly once, cancelled or
// with the answer, and nothing is touched after it ended (run under ASan).
TEST_F(StackDeviceTest, CancelRacesTheAnswer) {
    PFILE_OBJECT file = Open();
    const USHORT applId = static_cast<USHORT>(Register(file));
    int answered = 0, cancelled = 0;
    for (int round = 0; round < 300; ++round) {
        auto read = Issue(file, IRP_MJ_READ, 0, {}, 64);
        auto write = Issue(file, IRP_MJ_WRITE, 0, ConnectReq(kCapi20, applId), 0);
        if (round % 3 != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(round % 50));
        }
        CancelFileRequests(file);
        ASSERT_TRUE(read->Wait());
        ASSERT_TRUE(write->Wait());
        if (read->Status() == STATUS_SUCCESS) {
            ++answered;
        } else {
            ASSERT_EQ(read->Status(), STATUS_CANCELLED);
            ++cancelled;
        }
        // Drain what the cancelled rounds left queued.
        ASSERT_EQ(Control(file, IOCTL_CAPI_SET_NOWAIT, Bytes(4, 1), 0)->Status(), STATUS_SUCCESS);
        while (Call(file, IRP_MJ_READ, 0, {}, 64)->Information() != 0) {
        }
        ASSERT_EQ(Control(file, IOCTL_CAPI_SET_NOWAIT, Bytes(4, 0), 0)->Status(), STATUS_SUCCESS);
    }
    EXPECT_EQ(answered + cancelled, 300);
}

// The stack's busy state reaches the adapter's device as activity: a device in D3 powers up.
TEST_F(StackDeviceTest, BusyStackPowersTheDeviceUp) {
    auto* device = static_cast<CPnpDevice*>(CDeviceObject::ObjectFromDevice(IoGetAttachedDevice(pdo)));
    POWER_STATE d3{};
    d3.DeviceState = PowerDeviceD3;
    ASSERT_EQ(PoSendRequest(pdo, IRP_MN_SET_POWER, DevicePowerState, d3), STATUS_SUCCESS);
    ASSERT_EQ(device->DevicePower(), PowerDeviceD3);

    Bt_SetStackBusy(0);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(device->DevicePower(), PowerDeviceD3);

    KIRQL old;
    KeRaiseIrql(HIGH_LEVEL, &old);
    Bt_SetStackBusy(1);  // above DISPATCH_LEVEL: ignored
    KeLowerIrql(old);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(device->DevicePower(), PowerDeviceD3);

    Bt_SetStackBusy(1);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(device->DevicePower(), PowerDeviceD0);
}

}  // namespace
}  // namespace zeq::os::test
