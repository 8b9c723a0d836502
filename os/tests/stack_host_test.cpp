// The stack device of a running system host, from user processes: open through the interface,
// register, put and get across the socket, the information controls, and what the host does
// with the handles of a process that dies.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/machine.h"
#include "platform/syshost/tests/host_process.h"
#include "os/tests/stack_host_client.h"
#include "os/tests/test_folder.h"

namespace zeq::os::test {
namespace {

using zeq::syshost::test::HostProcess;

// Drives a system host running in a process of its own, through device handles like those of user
// programs. The suite setup writes the driver's registry values, restarts the host so that it
// starts the device from them, and keeps the host, its root folder and the device path in static
// members that the tests share. Each test opens its own handles and registers what it needs. The
// untraced test takes the shared host down for a while, so it has to put a running one and a fresh
// path back. The teardown stops the last host and reads its trace.
class StackHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new TestFolder("stackhost", true);  // another user's program reaches its host
        s_root = s_folder->Path();
        s_folder->MakePrivateFile("trace.txt");
        SetMachineRoot(s_root);
        // Installed on a first run; the next run starts the device the registry names.
        s_host = new HostProcess(s_root);
        // The result is only stored here; SetUp asserts it, so a failed install shows up as a
        // failure of each test.
        s_installed = InstallStackRootDevice(STACK_DRIVER);
        s_host->Stop();
        delete s_host;
        s_host = new HostProcess(s_root);
        // StackDevicePath polls up to 500 times with 20 ms between tries, so a device that never
        // appears costs about ten seconds and leaves an empty string for SetUp to report.
        s_path = new std::string(StackDevicePath());
    }
    static void TearDownTestSuite() {
        // The stop has to come before the trace is read, because the pool block count looked for
        // below is that of the driver's removal.
        EXPECT_EQ(s_host->Stop(), 0);
        // The device the registry names was started, and removed at the stop with its driver.
        const std::string trace = s_host->Trace();
        EXPECT_NE(trace.find("1 root devices started"), std::string::npos) << trace;
        EXPECT_NE(trace.find("0 pool blocks outstanding"), std::string::npos) << trace;
        delete s_host;
        delete s_path;
        delete s_folder;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test opens an empty path.
    void SetUp() override {
        ASSERT_TRUE(s_installed);
        ASSERT_TRUE(s_host->Running());
        ASSERT_FALSE(s_path->empty()) << "the stack device's interface was not enabled";
    }

    // FILE_FLAG_OVERLAPPED lets a READ stay pending while other requests go out on the same
    // handle, which the tests depend on; each transfer therefore needs its own OVERLAPPED.
    static HANDLE Open() {
        return CreateFileA(s_path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    }
    static bool Control(HANDLE device, ULONG code, const Bytes& input, Bytes& output, DWORD* count) {
        return DeviceControl(device, code, input, output, count);
    }
    // Picks the block by dialect: the first field is 1024 for CAPI 2.0 and 8 for CAPI 1.1. The
    // ApplID comes back as four little-endian bytes; if the control fails and writes nothing, the
    // zeroed buffer yields 0.
    static ULONG Register(HANDLE device, ULONG code) {
        const Bytes block = RegisterBlock(code == IOCTL_CAPI_REGISTER);
        Bytes out(4);
        DWORD count = 0;
        EXPECT_TRUE(Control(device, code, block, out, &count)) << GetLastError();
        EXPECT_EQ(count, 4u);
        return ReadLe32(out.data());
    }

    static inline bool s_installed = false;
    static inline TestFolder* s_folder = nullptr;
    static inline std::filesystem::path s_root;
    static inline HostProcess* s_host = nullptr;
    static inline std::string* s_path = nullptr;
};

// Nothing the host does may hang on its trace: untraced it starts the devices the registry names
// and serves until it is stopped.
TEST_F(StackHostTest, WithTracingOffTheHostStartsItsDevicesAndServesUntilStopped) {
    // The shared host goes first, since the untraced one runs on the same root folder. The inner
    // block then ends that one before the shared host is started again.
    EXPECT_EQ(s_host->Stop(), 0);
    delete s_host;
    s_host = nullptr;
    {
        HostProcess quiet(s_root, {}, {}, false);
        ASSERT_TRUE(quiet.Running());
        ASSERT_FALSE(StackDevicePath().empty()) << "the stack device did not start";
        HANDLE device = Open();
        EXPECT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(device);
        // Leaves the host some time after the client's handle is closed, so that a late exit is
        // noticed by the Alive check.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(quiet.Alive());
        EXPECT_EQ(quiet.Stop(), 0);
    }
    s_host = new HostProcess(s_root);
    ASSERT_TRUE(s_host->Running());
    *s_path = StackDevicePath();
}

TEST_F(StackHostTest, UserProcessRegistersPutsAndGetsAcrossTheSocket) {
    for (ULONG code : {IOCTL_CAPI_REGISTER, IOCTL_CAPI_REGISTER11}) {
        const bool capi20 = code == IOCTL_CAPI_REGISTER;
        HANDLE device = Open();
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
        const USHORT applId = static_cast<USHORT>(Register(device, code));
        EXPECT_GE(applId, 1);

        // The answer buffer and its OVERLAPPED must stay valid until this READ completes, which
        // happens only after the CONNECT_REQ is written further down. With no message queued yet,
        // the READ has to report ERROR_IO_PENDING.
        UCHAR answer[64] = {};
        OVERLAPPED read{};
        read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_FALSE(ReadFile(device, answer, sizeof answer, nullptr, &read));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        // A second READ while one waits.
        UCHAR other[64];
        OVERLAPPED second{};
        second.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD count = 0;
        // The second READ may be answered at once or later; both ways end in secondOk and the last
        // error. CAPI 2.0 refuses it as busy, while CAPI 1.1 completes it with 0 bytes.
        BOOL secondOk = ReadFile(device, other, sizeof other, nullptr, &second);
        if (!secondOk && GetLastError() == ERROR_IO_PENDING) {
            secondOk = GetOverlappedResult(device, &second, &count, TRUE);
        }
        if (capi20) {
            EXPECT_FALSE(secondOk);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));  // STATUS_DEVICE_BUSY
        } else {
            EXPECT_TRUE(secondOk);
            EXPECT_EQ(count, 0u);
        }

        const Bytes connect = ConnectRequest(capi20, applId);
        OVERLAPPED write{};
        write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        BOOL written = WriteFile(device, connect.data(), static_cast<DWORD>(connect.size()), nullptr, &write);
        if (!written && GetLastError() == ERROR_IO_PENDING) {
            written = GetOverlappedResult(device, &write, &count, TRUE);
        }
        EXPECT_TRUE(written) << GetLastError();
        // The first READ still gets the confirmation, so turning the second one away did not
        // disturb it.
        ASSERT_TRUE(GetOverlappedResult(device, &read, &count, TRUE)) << GetLastError();
        EXPECT_EQ(count, capi20 ? 14u : 12u);
        EXPECT_EQ(ReadLe16(answer + 2), applId);
        // The confirmation's byte 5 is the request's plus one: 0x80 becomes 0x81 in CAPI 2.0, and
        // 0x00 becomes 0x01 in CAPI 1.1.
        EXPECT_EQ(answer[5], capi20 ? 0x81 : 0x01);

        // Every information control answers in CAPI 2.0.
        const struct {
            ULONG code;
            size_t output;
            DWORD count;
        } controls[] = {{IOCTL_CAPI_GET_MANUFACTURER, 64, 64}, {IOCTL_CAPI_GET_VERSION, 8, 8},
                        {IOCTL_CAPI_GET_SERIAL_NUMBER, 8, 8},  {IOCTL_CAPI_GET_PROFILE, 64, 64},
                        {IOCTL_CAPI_PRESENT, 4, 0},            {IOCTL_CAPI_PRESENT2, 4, 0},
                        {IOCTL_CAPI_CTLR_STATE, 8, 5},         {IOCTL_CAPI_APPL_PROCESS_NAME, 264, 264}};
        for (const auto& c : controls) {
            // The process name control takes a 264-byte block with the ApplID at offset 4; the
            // others take four bytes holding 1.
            Bytes input(c.code == IOCTL_CAPI_APPL_PROCESS_NAME ? 264 : 4, 0);
            WriteLe32(input.data() + (c.code == IOCTL_CAPI_APPL_PROCESS_NAME ? 4 : 0),
                      c.code == IOCTL_CAPI_APPL_PROCESS_NAME ? applId : 1);
            Bytes output(c.output);
            EXPECT_TRUE(Control(device, c.code, input, output, &count)) << std::hex << c.code;
            EXPECT_EQ(count, c.count) << std::hex << c.code;
        }
        Bytes none;
        EXPECT_TRUE(Control(device, IOCTL_CAPI_SET_NOWAIT, Bytes(4, 1), none, &count));
        EXPECT_TRUE(Control(device, IOCTL_CAPI_RELEASE, {}, none, &count));
        // The events can be closed now because all three transfers have completed.
        for (HANDLE event : {read.hEvent, second.hEvent, write.hEvent}) {
            CloseHandle(event);
        }
        EXPECT_TRUE(CloseHandle(device));
    }
}

TEST_F(StackHostTest, InternalCodesAreRefusedFromUserMode) {
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // Registering first means the refusals below cannot be put down to a handle without an
    // application.
    Register(device, IOCTL_CAPI_REGISTER);
    Bytes block(8), out(8);
    DWORD count = 0;
    for (ULONG code : {IOCTL_CAPI_PUT_MESSAGE, IOCTL_CAPI_GET_MESSAGE}) {
        EXPECT_FALSE(Control(device, code, block, out, &count));
        // DeviceControl restores the error after closing its event, so this is still the error of
        // the control itself.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    }
    CloseHandle(device);
}

// A client killed with a READ pending leaves no application: its ApplID has no process name.
// The host closes the dead client's handle: CLEANUP must cancel the waiting READ (which holds
// the file object), else no CLOSE arrives and the application stays.
TEST_F(StackHostTest, KilledClientLeavesNoApplicationBehind) {
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string path = *s_path;
    char* argv[] = {const_cast<char*>(STACK_HOST_PEER), const_cast<char*>("register-read"),
                    const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, STACK_HOST_PEER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the read below sees end of file if the child exits
    // without writing, instead of blocking forever.
    close(out[1]);
    ULONG applId = 0;
    // The peer writes its ApplID only once its READ is pending, so getting these four bytes also
    // tells that the kill will hit a waiting READ.
    EXPECT_EQ(read(out[0], &applId, sizeof applId), static_cast<ssize_t>(sizeof applId));
    close(out[0]);
    ASSERT_GE(applId, 1u);
    Bytes ask(264, 0), name(264);
    WriteLe32(ask.data() + 4, applId);
    DWORD count = 0;
    // Asked through this test's own handle, which has registered nothing. The success here shows
    // that the ApplID is known while the client lives, which gives the later failure its meaning.
    EXPECT_TRUE(Control(device, IOCTL_CAPI_APPL_PROCESS_NAME, ask, name, &count));
    EXPECT_STREQ(reinterpret_cast<const char*>(name.data() + 8),
                 "C:\\Program Files\\zeqbt\\stack_host_peer.exe");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The host cleans up on its own time after the death, so the query is repeated until the
    // ApplID is rejected as an invalid parameter.
    EXPECT_TRUE(HostProcess::WaitFor([&] {
        return !Control(device, IOCTL_CAPI_APPL_PROCESS_NAME, ask, name, &count) &&
               GetLastError() == ERROR_INVALID_PARAMETER;
    }));
    CloseHandle(device);
}

// The device admits the machine's SYSTEM (this test runs as root) and Administrators only.
TEST_F(StackHostTest, AUserWhoIsNotAdmittedIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a program as another user";
    }
    const std::string path = *s_path;
    const pid_t pid = fork();
    if (pid == 0) {
        // The group is changed first, because after setuid the process would no longer have the
        // right to change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(90);
        }
        execl(STACK_HOST_PEER, STACK_HOST_PEER, "open", path.c_str(), nullptr);
        // _exit leaves without running the exit handlers and stream flushes inherited from the
        // test process. The codes 90 and 91 tell a failed setup from the peer's own answer.
        _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The peer exits with the error of its open, and a wait status carries only eight bits of it;
    // ERROR_ACCESS_DENIED is 5 and fits.
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace zeq::os::test
