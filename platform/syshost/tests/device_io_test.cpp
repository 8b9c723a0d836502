// User processes reach devices of a running system host: opens, transfers, control requests and
// cancels across the socket, the requestor seen by the driver, and the cleanup of a process that
// dies.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/machine.h"
#include "platform/syshost/protocol.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/syshost/tests/peer_as_nobody.h"
#include "platform/syshost/tests/property_change.h"
#include "platform/syshost/tests/test_codes.h"
#include "platform/base/tests/machine_folder.h"
#include "platform/win32/cfgmgr32.h"
#include "platform/win32/windows.h"

namespace zeq::syshost::test {
namespace {

constexpr const char* kDevice = "\\\\.\\iotestdrv_a";

class SyshostDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = std::filesystem::temp_directory_path() /
                 ("syshost-test-" + std::to_string(getpid()));
        SetMachineRoot(s_root);
        s_host = new HostProcess(s_root, {SECURED_DRIVER});
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(s_host->Stop(), 0);
        // Every open of every client was closed: the driver left no pool behind.
        EXPECT_NE(s_host->Trace().find("0 pool blocks outstanding"), std::string::npos) << s_host->Trace();
        delete s_host;
        zeq::test::RemoveMachineFolder(s_root);
    }
    void SetUp() override { ASSERT_TRUE(s_host->Running()); }

    static HANDLE Open(DWORD flags = 0) {
        return CreateFileA(kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    }

    static inline std::filesystem::path s_root;
    static inline HostProcess* s_host = nullptr;
};

TEST_F(SyshostDeviceTest, TransfersAndControlRequestsCrossAsUserModeIrps) {
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(device, "hello", 5, &count, nullptr));
    EXPECT_EQ(count, 5u);
    char data[16] = {};
    ASSERT_TRUE(ReadFile(device, data, sizeof data, &count, nullptr));
    EXPECT_EQ(std::string(data, count), "hello");

    // The driver saw a user-mode open and request, from this program in its Windows form.
    TestOpenerInfo info{};
    ASSERT_TRUE(DeviceIoControl(device, kIoctlTestOpener, nullptr, 0, &info, sizeof info, &count, nullptr));
    EXPECT_EQ(count, sizeof info);
    EXPECT_EQ(info.openedFrom, 1);
    EXPECT_EQ(info.requestorMode, 1);
    EXPECT_STREQ(info.openerImage, "C:\\Program Files\\zeqbt\\syshost_tests.exe");

    // Failures come back as the Win32 errors of their statuses.
    EXPECT_FALSE(DeviceIoControl(device, kIoctlUnknown, nullptr, 0, nullptr, 0, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);  // STATUS_ILLEGAL_FUNCTION
    std::vector<char> tooLong(kTestDataMax + 1, 'x');
    EXPECT_FALSE(WriteFile(device, tooLong.data(), static_cast<DWORD>(tooLong.size()), &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);  // STATUS_BUFFER_TOO_SMALL
    EXPECT_TRUE(CloseHandle(device));
}

TEST_F(SyshostDeviceTest, OpensOfWhatIsNoDeviceFail) {
    const struct {
        const char* path;
        DWORD error;
    } cases[] = {
        {"\\\\.\\nosuchdevice", ERROR_FILE_NOT_FOUND},
        {"\\\\?\\", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CreateFileA(c.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

TEST_F(SyshostDeviceTest, PendingReadsEndByDataByCancelAndByClose) {
    HANDLE device = Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    OVERLAPPED read{};
    read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char data[16] = {};
    DWORD count = 0;
    ASSERT_FALSE(ReadFile(device, data, sizeof data, nullptr, &read));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(GetOverlappedResult(device, &read, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // A second READ while one waits: the driver's STATUS_DEVICE_BUSY is a warning, and fails.
    OVERLAPPED second{};
    second.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_FALSE(ReadFile(device, data, sizeof data, nullptr, &second));
    EXPECT_FALSE(GetOverlappedResult(device, &second, &count, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    OVERLAPPED write{};
    write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_FALSE(WriteFile(device, "abc", 3, nullptr, &write));
    ASSERT_TRUE(GetOverlappedResult(device, &write, &count, TRUE));
    ASSERT_EQ(WaitForSingleObject(read.hEvent, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(device, &read, &count, TRUE));
    EXPECT_EQ(std::string(data, count), "abc");

    // CancelIo ends the waiting READ.
    ASSERT_FALSE(ReadFile(device, data, sizeof data, nullptr, &read));
    ASSERT_TRUE(CancelIo(device));
    EXPECT_FALSE(GetOverlappedResult(device, &read, &count, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    // Closing the handle sends CLEANUP: the driver ends the waiting READ.
    ASSERT_FALSE(ReadFile(device, data, sizeof data, nullptr, &read));
    EXPECT_TRUE(CloseHandle(device));
    ASSERT_EQ(WaitForSingleObject(read.hEvent, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(read.Internal, ERROR_OPERATION_ABORTED);
    for (HANDLE e : {read.hEvent, second.hEvent, write.hEvent}) {
        CloseHandle(e);
    }
}

TEST_F(SyshostDeviceTest, AKilledProcessHasItsOpensClosed) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string peer = SYSHOST_TEST_PEER, command = "pending-read", path = kDevice;
    char* argv[] = {peer.data(), command.data(), path.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, SYSHOST_TEST_PEER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char word[8] = {};
    ASSERT_EQ(read(out[0], word, 7), 7);
    EXPECT_STREQ(word, "pending");
    close(out[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    const std::string gone = "process " + std::to_string(pid) + " disconnected";
    EXPECT_TRUE(HostProcess::WaitFor([&] { return s_host->Trace().find(gone) != std::string::npos; }))
        << s_host->Trace();
    // The device serves others as before.
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    CloseHandle(device);
}

// The secured device admits SYSTEM (this test runs as root) and refuses a user who is neither
// SYSTEM nor an Administrator.
TEST_F(SyshostDeviceTest, AUserTheDeviceDoesNotAdmitIsRefused) {
    HANDLE device = CreateFileA("\\\\.\\zeqsecured", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(device);
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a program as another user";
    }
    EXPECT_EQ(PeerAsNobody("open-as-user", "\\\\.\\zeqsecured"), static_cast<int>(ERROR_ACCESS_DENIED));
}

// The class installer's property change names what is missing, reaches only the devices the host
// started, and is for SYSTEM and the Administrators only.
TEST_F(SyshostDeviceTest, APropertyChangeNamesWhatIsMissingAndIsForSystemAndAdministrators) {
    // A node the registry names after the host started: the host has no device for it.
    const char* instance = "ROOT\\ZEQNODRIVER\\0000";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\ROOT\\ZEQNODRIVER\\0000", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              LONG(ERROR_SUCCESS));
    const char classText[] = "{4d36e972-e325-11ce-bfc1-08002be10318}";
    ASSERT_EQ(RegSetValueExA(key, "ClassGUID", 0, REG_SZ, reinterpret_cast<const BYTE*>(classText), sizeof classText),
              LONG(ERROR_SUCCESS));
    RegCloseKey(key);

    constexpr DWORD kPropChange = 3;  // DICS_PROPCHANGE: not offered
    const struct {
        const char* what;
        GUID classGuid;
        const char* instance;
        DWORD state;
        bool flagged;
        DWORD error;
    } cases[] = {
        {"no such node", kNetClass, "ROOT\\NOSUCHDEVICE\\0000", DICS_STOP, true, ERROR_NO_SUCH_DEVINST},
        {"a set of another class", GUID{1, 2, 3, {}}, instance, DICS_STOP, true, ERROR_CLASS_MISMATCH},
        {"parameters not flagged", kNetClass, instance, DICS_STOP, false, ERROR_NO_CLASSINSTALL_PARAMS},
        {"another state change", kNetClass, instance, kPropChange, true, ERROR_NOT_SUPPORTED},
        {"a node the host did not start", kNetClass, "root\\zeqnodriver\\0000", DICS_START, true,
         ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PropertyChange(c.classGuid, c.instance, c.state, c.flagged), c.error) << c.what;
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a program as another user";
    }
    EXPECT_EQ(PeerAsNobody("stop-device-as-user", instance), static_cast<int>(ERROR_ACCESS_DENIED));
}

// The root's re-enumeration: the root alone is a node, and only SYSTEM and the Administrators
// may have the host start devices.
TEST_F(SyshostDeviceTest, TheRootIsEnumeratedAgainBySystemAndAdministratorsOnly) {
    for (const char* root : {"", "HTREE\\ROOT\\0", "htree\\root\\0"}) {
        DEVINST node = 0;
        ASSERT_EQ(CM_Locate_DevNodeA(&node, *root ? root : nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS) << root;
        EXPECT_EQ(CM_Reenumerate_DevNode(node, CM_REENUMERATE_SYNCHRONOUS), CR_SUCCESS) << root;
    }
    DEVINST node = 0;
    EXPECT_EQ(CM_Locate_DevNodeA(&node, "ROOT\\ZEQNODRIVER\\0000", CM_LOCATE_DEVNODE_NORMAL), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Reenumerate_DevNode(7, 0), CR_INVALID_DEVNODE);
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a program as another user";
    }
    EXPECT_EQ(PeerAsNobody("reenumerate-as-user", "HTREE\\ROOT\\0"), static_cast<int>(CR_ACCESS_DENIED));
}

int ConnectRaw(const std::filesystem::path& root) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (root / "run" / "syshost.sock").c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::optional<Reply> ReadReply(int fd, std::vector<uint8_t>& frame) {
    return ReadFrame(fd, ReplyLength, frame) ? DecodeReply(frame) : std::nullopt;
}

// A process that sends many requests before it reads: the replies pile up beyond what the socket
// holds, and still come in the order of the requests, each whole.
TEST_F(SyshostDeviceTest, RepliesKeepTheirOrderWhenTheSocketIsFull) {
    const int fd = ConnectRaw(s_root);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> frame;
    const std::string_view path = kDevice;
    ASSERT_TRUE(WriteFrame(fd, EncodeRequest(Request{Op::Open, 1, 0, GENERIC_READ | GENERIC_WRITE, 0,
                                                     std::span(reinterpret_cast<const uint8_t*>(path.data()),
                                                               path.size())})));
    const std::optional<Reply> opened = ReadReply(fd, frame);
    ASSERT_TRUE(opened && opened->status == 0);
    const uint32_t handle = opened->information;

    // Every request goes out before the first reply is read: the replies fill the socket, the
    // rest waits in the host, and the host is still answering while the first are read.
    constexpr uint32_t kRequests = 20000;  // about 2 MB of replies
    for (uint32_t tag = 2; tag < 2 + kRequests; ++tag) {
        ASSERT_TRUE(WriteFrame(fd, EncodeRequest(Request{Op::DeviceControl, tag, handle, kIoctlTestOpener,
                                                         sizeof(TestOpenerInfo), {}})));
    }
    for (uint32_t tag = 2; tag < 2 + kRequests; ++tag) {
        const std::optional<Reply> reply = ReadReply(fd, frame);
        ASSERT_TRUE(reply.has_value()) << tag;
        ASSERT_EQ(reply->tag, tag);
        ASSERT_EQ(reply->payload.size(), sizeof(TestOpenerInfo));
        ASSERT_STREQ(reinterpret_cast<const TestOpenerInfo*>(reply->payload.data())->openerImage,
                     "C:\\Program Files\\zeqbt\\syshost_tests.exe");
    }
    close(fd);
}

// Threads that wait for their own replies read the socket for one another; a started READ whose
// reply one of them reads still completes, and in order with the calls around it.
TEST_F(SyshostDeviceTest, CallsOfManyThreadsAndAStartedReadEachGetTheirReplies) {
    HANDLE device = Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    OVERLAPPED read{};
    read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char data[16] = {};
    ASSERT_FALSE(ReadFile(device, data, sizeof data, nullptr, &read));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    HANDLE calls = Open();
    ASSERT_NE(calls, INVALID_HANDLE_VALUE);
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                TestOpenerInfo info{};
                DWORD count = 0;
                if (DeviceIoControl(calls, kIoctlTestOpener, nullptr, 0, &info, sizeof info, &count, nullptr) &&
                    count == sizeof info) {
                    ++answered;
                }
                if (t == 0 && i == 150) {
                    OVERLAPPED write{};
                    write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
                    if (!WriteFile(device, "late", 4, nullptr, &write)) {
                        GetOverlappedResult(device, &write, &count, TRUE);
                    }
                    CloseHandle(write.hEvent);
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(answered.load(), 4 * 300);
    DWORD count = 0;
    ASSERT_EQ(WaitForSingleObject(read.hEvent, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(device, &read, &count, TRUE));
    EXPECT_EQ(std::string(data, count), "late");
    CloseHandle(read.hEvent);
    EXPECT_TRUE(CloseHandle(calls));
    EXPECT_TRUE(CloseHandle(device));
}

TEST_F(SyshostDeviceTest, AMalformedRequestEndsOnlyItsOwnConnection) {
    const int fd = ConnectRaw(s_root);
    ASSERT_GE(fd, 0);
    const uint8_t garbage[24] = {24, 0, 0, 0, 0x77, 0};
    ASSERT_EQ(write(fd, garbage, sizeof garbage), 24);
    uint8_t byte;
    EXPECT_EQ(read(fd, &byte, 1), 0);  // the host hung up
    close(fd);
    HANDLE device = Open();
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    CloseHandle(device);
}

}  // namespace
}  // namespace zeq::syshost::test
