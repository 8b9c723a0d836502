// The number database through the stack device of a running system host, from this user
// process: the size checks of the two I/O controls across the socket, and a list written and read
// back. The stack device sits on an adapter of vradio (a device with an address on its bus, whose
// instance key the database finds), with the stand-in stack behind it.
#include <gtest/gtest.h>

#include "os/tests/stack_host_client.h"
#include "platform/base/machine.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/usb/tests/peers.h"
#include "platform/base/tests/machine_folder.h"

namespace zeq::os::test {
namespace {

using zeq::syshost::test::HostProcess;

constexpr ULONG IOCTL_CAPI_READ_NUMBER_DB = 0x8001240C, IOCTL_CAPI_WRITE_NUMBER_DB = 0x80012410;
constexpr size_t kHeader = 16;     // u32 length, info, controller, data length
constexpr size_t kLargest = 2016;  // the longest list a message to the controller carries

// What installing the test driver for vradio's adapter leaves in the registry.
bool InstallForVradioAdapter(const char* driverPath) {
    const std::string classKey =
        "SYSTEM\\CurrentControlSet\\Control\\Class\\{E0CBF06C-CD8B-4647-BB8A-263B43F0F974}"
        "\\numberdb_testdrv";
    return SetMachineValue(classKey, "MatchingDeviceId", REG_SZ,
                           std::string("USB\\VID_FFFF&PID_0001") + '\0') &&
           SetMachineValue(classKey, "Service", REG_SZ, std::string("numberdb_testdrv") + '\0') &&
           SetMachineValue("SYSTEM\\CurrentControlSet\\Services\\numberdb_testdrv", "ImagePath",
                           REG_SZ, std::string(driverPath) + '\0');
}

// A NumberDbBlock: the header with the data length it announces, then data bytes.
Bytes Block(ULONG controller, ULONG dataLength, size_t dataBytes) {
    Bytes block(kHeader + dataBytes);
    WriteLe32(block.data() + 8, controller);
    WriteLe32(block.data() + 12, dataLength);
    for (size_t i = 0; i < dataBytes; ++i) block[kHeader + i] = static_cast<UCHAR>(i * 3 + 1);
    return block;
}

class NumberDbHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string folder = (std::filesystem::temp_directory_path() / "numberdb-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);  // private to this account
        s_root = folder;
        SetMachineRoot(s_root);
        s_radio = new usb::test::VradioRunning((s_root / "vradio.sock").string());
        {
            HostProcess install(s_root);
            s_installed = install.Running() && InstallForVradioAdapter(NUMBERDB_DRIVER);
        }
        s_host =
            new HostProcess(s_root, {}, {"--adapter", "sim:" + (s_root / "vradio.sock").string()});
        s_path = new std::string(StackDevicePath());
    }
    static void TearDownTestSuite() {
        if (s_host != nullptr) {
            EXPECT_EQ(s_host->Stop(), 0);
            const std::string trace = s_host->Trace();
            EXPECT_NE(trace.find("0 pool blocks outstanding"), std::string::npos) << trace;
        }
        delete s_host;
        delete s_path;
        delete s_radio;
        if (!s_root.empty()) {
            zeq::test::RemoveMachineFolder(s_root);
        }
    }
    void SetUp() override {
        ASSERT_NE(s_host, nullptr) << "no machine folder";
        ASSERT_TRUE(s_radio->Listening()) << s_radio->Error();
        ASSERT_TRUE(s_installed);
        ASSERT_TRUE(s_host->Running()) << s_host->Trace();
        ASSERT_FALSE(s_path->empty()) << "the stack device's interface was not enabled";
        device = CreateFileA(s_path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override { CloseHandle(device); }

    // The control's Win32 error (0 on success), with the bytes it returned in *count.
    DWORD Control(ULONG code, const Bytes& input, Bytes& output, DWORD* count) {
        return DeviceControl(device, code, input, output, count) ? 0 : GetLastError();
    }

    HANDLE device = INVALID_HANDLE_VALUE;
    static inline bool s_installed = false;
    static inline std::filesystem::path s_root;
    static inline usb::test::VradioRunning* s_radio = nullptr;
    static inline HostProcess* s_host = nullptr;
    static inline std::string* s_path = nullptr;
};

// The header's sizes, the data a write announces against the bytes it brings, and the longest
// list a message to the controller can carry.
TEST_F(NumberDbHostTest, WritesAreCheckedAgainstWhatTheyBringAndWhatTheControllerTakes) {
    struct Case {
        const char* what;
        Bytes input;
        size_t output;
        DWORD error;
    };
    Bytes shortHeader = Block(1, 0, 0);
    shortHeader.resize(15);
    const Case cases[] = {
        {"a header of 15 bytes", shortHeader, 16, ERROR_INSUFFICIENT_BUFFER},
        {"an output of 15 bytes", Block(1, 4, 4), 15, ERROR_INSUFFICIENT_BUFFER},
        {"no data", Block(1, 0, 0), 16, ERROR_GEN_FAILURE},
        {"data announced but not brought", Block(1, 10, 9), 16, ERROR_INSUFFICIENT_BUFFER},
        {"a length that wraps the sum", Block(1, 0xFFFFFFF8, 8), 16, ERROR_INVALID_PARAMETER},
        {"too long for a message", Block(1, kLargest + 1, kLargest + 1), 16,
         ERROR_INVALID_PARAMETER},
        {"a controller without database", Block(2, 4, 4), 16, ERROR_GEN_FAILURE},
        {"the longest list", Block(1, kLargest, kLargest), 16, 0},
    };
    for (const Case& c : cases) {
        Bytes output(c.output, 0xEE);
        DWORD count = 0;
        EXPECT_EQ(Control(IOCTL_CAPI_WRITE_NUMBER_DB, c.input, output, &count), c.error) << c.what;
        if (c.error == 0) {
            EXPECT_EQ(count, kHeader) << c.what;
            EXPECT_EQ(ReadLe32(output.data()), kHeader) << c.what;
            EXPECT_EQ(ReadLe32(output.data() + 4), 0u) << c.what << ": the controller's info";
        }
    }

    // Read back: only into an output that holds it.
    Bytes small(kHeader);
    DWORD count = 0;
    ASSERT_EQ(Control(IOCTL_CAPI_READ_NUMBER_DB, Block(1, 0, 0), small, &count), 0u);
    EXPECT_EQ(count, kHeader);
    EXPECT_EQ(ReadLe32(small.data() + 4), 0x1108u);
    EXPECT_EQ(ReadLe32(small.data() + 12), kLargest);
    Bytes whole(kHeader + kLargest);
    ASSERT_EQ(Control(IOCTL_CAPI_READ_NUMBER_DB, Block(1, 0, 0), whole, &count), 0u);
    EXPECT_EQ(count, kHeader + kLargest);
    const Bytes written = Block(1, kLargest, kLargest);
    EXPECT_EQ(Bytes(whole.begin() + kHeader, whole.end()),
              Bytes(written.begin() + kHeader, written.end()));
    Bytes tooSmall(15);
    EXPECT_EQ(Control(IOCTL_CAPI_READ_NUMBER_DB, Block(1, 0, 0), tooSmall, &count),
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
}  // namespace zeq::os::test
