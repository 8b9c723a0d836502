// The CAPI controller on a running system host, reached through CAPI2032 as a CAPI 2.0
// application reaches it: with the stand-in stack of the driver library's tests as a scripted
// core (a controller that confirms every request), and on machines set up by setup-machine --cip
// (the driver's own stand-in core, which offers no controller yet).
#include <capi20.h>
#include <capiutils.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/cip/CapiCodec.h"
#include "os/tests/stack_host_client.h"
#include "os/tests/test_folder.h"
#include "platform/base/handle_table.h"
#include "platform/base/machine.h"
#include "platform/capi/capi2032.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/syshost/tests/run_program.h"

namespace zeq::os::test {
namespace {

using zeq::syshost::test::HostProcess;

constexpr DWORD kNotInstalled = 0x1009;
constexpr DWORD kIllegalApplication = 0x1101;
constexpr DWORD kQueueEmpty = 0x1104;

// What installing the controller's test driver for its root device leaves in the registry.
bool InstallCipRootDevice(const char* driverPath) {
    const char* classKey =
        "SYSTEM\\CurrentControlSet\\Control\\Class\\{E0CBF06C-CD8B-4647-BB8A-263B43F0F974}";
    const std::string driverKey = std::string(classKey) + "\\cipctrl_testdrv";
    const std::string node = "SYSTEM\\CurrentControlSet\\Enum\\Root\\ZEQCIP\\0000";
    return SetMachineValue(driverKey, "MatchingDeviceId", REG_SZ,
                           std::string("ROOT\\ZEQCIP") + '\0') &&
           SetMachineValue(driverKey, "Service", REG_SZ, std::string("cipctrl_testdrv") + '\0') &&
           SetMachineValue("SYSTEM\\CurrentControlSet\\Services\\cipctrl_testdrv", "ImagePath",
                           REG_SZ, std::string(driverPath) + '\0') &&
           SetMachineValue(node, "HardwareID", REG_MULTI_SZ,
                           std::string("ROOT\\ZEQCIP") + '\0' + '\0') &&
           SetMachineValue(node, "ClassGUID", REG_SZ,
                           std::string("{E0CBF06C-CD8B-4647-BB8A-263B43F0F974}") + '\0');
}

class CipHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new TestFolder("ciphost", true);
        s_folder->MakePrivateFile("trace.txt");
        SetMachineRoot(s_folder->Path());
        // Installed on a first run; the next run starts the device the registry names.
        s_host = new HostProcess(s_folder->Path());
        s_installed = InstallCipRootDevice(CIP_TEST_DRIVER);
        s_host->Stop();
        delete s_host;
        s_host = new HostProcess(s_folder->Path());
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(s_host->Stop(), 0);
        const std::string trace = s_host->Trace();
        EXPECT_NE(trace.find("0 pool blocks outstanding"), std::string::npos) << trace;
        delete s_host;
        delete s_folder;
    }
    void SetUp() override {
        ASSERT_TRUE(s_installed);
        ASSERT_TRUE(s_host->Running());
    }

    static DWORD Register(DWORD* applId) { return CAPI_REGISTER(1024, 2, 7, 2048, applId); }

    static inline TestFolder* s_folder = nullptr;
    static inline HostProcess* s_host = nullptr;
    static inline bool s_installed = false;
};

TEST_F(CipHostTest, ExportsByNameAndOrdinal) {
    HMODULE dll = LoadLibraryA("CAPI2032");
    ASSERT_NE(dll, nullptr);
    const char* names[] = {"CAPI_REGISTER",    "CAPI_RELEASE",           "CAPI_PUT_MESSAGE",
                           "CAPI_GET_MESSAGE", "CAPI_WAIT_FOR_SIGNAL",   "CAPI_GET_MANUFACTURER",
                           "CAPI_GET_VERSION", "CAPI_GET_SERIAL_NUMBER", "CAPI_GET_PROFILE",
                           "CAPI_INSTALLED"};
    for (WORD ordinal = 1; ordinal <= 10; ++ordinal) {
        FARPROC byName = GetProcAddress(dll, names[ordinal - 1]);
        EXPECT_NE(byName, nullptr) << names[ordinal - 1];
        EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal)), byName) << ordinal;
    }
    using Installed = DWORD (*)();
    EXPECT_EQ(reinterpret_cast<Installed>(GetProcAddress(dll, "CAPI_INSTALLED"))(), 0u);
    FreeLibrary(dll);
}

TEST_F(CipHostTest, ControllerQueries) {
    DWORD major = 0, minor = 0, manufacturerMajor = 0, manufacturerMinor = 0;
    EXPECT_EQ(CAPI_GET_VERSION(&major, &minor, &manufacturerMajor, &manufacturerMinor), 0u);
    EXPECT_EQ(major, 2u);
    EXPECT_EQ(minor, 0u);
    char serial[8] = {};
    EXPECT_EQ(CAPI_GET_SERIAL_NUMBER(serial), 0u);
    EXPECT_STREQ(serial, "0004711");
    char manufacturer[64] = {};
    EXPECT_EQ(CAPI_GET_MANUFACTURER(manufacturer), 0u);
    EXPECT_NE(manufacturer[0], '\0');
    uint8_t profile[64] = {};
    EXPECT_EQ(CAPI_GET_PROFILE(profile, 0), 0u);
    EXPECT_EQ(ReadLe16(profile), 1u);  // one controller
}

TEST_F(CipHostTest, TwoApplicationsEachGetTheirAnswers) {
    DWORD first = 0, second = 0;
    ASSERT_EQ(Register(&first), 0u);
    ASSERT_EQ(Register(&second), 0u);
    EXPECT_NE(first, second);
    LPVOID got = nullptr;
    EXPECT_EQ(CAPI_GET_MESSAGE(first, &got), kQueueEmpty);

    // A LISTEN_REQ of the first, built by the controller's codec.
    CapiMessageState listen;
    Capi20_InitHeader(&listen, static_cast<uint16_t>(first), kCapi20Listen, kCapi20Req, 0x0405, 1);
    listen.infoMask = 0x3FF;
    listen.cipMask = 0x1FFF03FF;
    uint8_t message[kCapi20LargestMessage + kCapi20HeaderSize];
    Capi20_BuildMessage(&listen, message);
    ASSERT_EQ(CAPI_PUT_MESSAGE(first, message), 0u);
    ASSERT_EQ(CAPI_WAIT_FOR_SIGNAL(first), 0u);
    ASSERT_EQ(CAPI_GET_MESSAGE(first, &got), 0u);
    ASSERT_NE(got, nullptr);
    // libcapi20 reads the confirmation as ours does.
    static _cmsg theirs;
    ASSERT_EQ(capi_message2cmsg(&theirs, static_cast<uint8_t*>(got)), 0u);
    CapiMessageState ours;
    EXPECT_EQ(Capi20_ParseMessage(&ours, static_cast<const uint8_t*>(got)), 0);
    EXPECT_EQ(theirs.ApplId, first);
    EXPECT_EQ(theirs.Command, kCapi20Listen);
    EXPECT_EQ(theirs.Subcommand, kCapi20Conf);
    EXPECT_EQ(theirs.Messagenumber, 0x0405);
    EXPECT_EQ(theirs.adr.adrController, ours.address);
    EXPECT_EQ(theirs.Info, ours.info);
    EXPECT_EQ(CAPI_GET_MESSAGE(second, &got), kQueueEmpty);

    EXPECT_EQ(CAPI_RELEASE(first), 0u);
    EXPECT_EQ(CAPI_RELEASE(first), kIllegalApplication);
    EXPECT_EQ(CAPI_PUT_MESSAGE(first, message), kIllegalApplication);
    EXPECT_EQ(CAPI_RELEASE(second), 0u);
}

// The next message of the application, waited for.
LPVOID NextMessage(DWORD applId) {
    LPVOID got = nullptr;
    EXPECT_EQ(CAPI_WAIT_FOR_SIGNAL(applId), 0u);
    EXPECT_EQ(CAPI_GET_MESSAGE(applId, &got), 0u);
    return got;
}

TEST_F(CipHostTest, DataB3BothWaysAndAnIndicationHeldUntilItsResponse) {
    DWORD applId = 0;
    ASSERT_EQ(Register(&applId), 0u);
    uint8_t message[kCapi20LargestMessage + kCapi20HeaderSize];
    CapiMessageState state;
    Capi20_InitHeader(&state, static_cast<uint16_t>(applId), kCapi20ConnectB3, kCapi20Req, 1,
                      0x101);
    Capi20_BuildMessage(&state, message);
    ASSERT_EQ(CAPI_PUT_MESSAGE(applId, message), 0u);
    CapiMessageState conf;
    ASSERT_EQ(Capi20_ParseMessage(&conf, static_cast<const uint8_t*>(NextMessage(applId))), 0);
    const uint32_t ncci = conf.address;
    EXPECT_EQ(ncci, 0x10101u);

    // The request's data by their handle; they come back in an indication of the controller.
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    const uint32_t dataHandle = RegisterAddress(data.data());
    Capi20_InitHeader(&state, static_cast<uint16_t>(applId), kCapi20DataB3, kCapi20Req, 2, ncci);
    state.data = dataHandle;
    state.dataLength = static_cast<uint16_t>(data.size());
    state.dataHandle = 3;
    Capi20_BuildMessage(&state, message);
    ASSERT_EQ(CAPI_PUT_MESSAGE(applId, message), 0u);
    ReleaseHandle(dataHandle);
    CapiMessageState got;
    ASSERT_EQ(Capi20_ParseMessage(&got, static_cast<const uint8_t*>(NextMessage(applId))), 0);
    EXPECT_EQ(got.subcommand, kCapi20Conf);
    EXPECT_EQ(got.dataHandle, 3u);
    ASSERT_EQ(Capi20_ParseMessage(&got, static_cast<const uint8_t*>(NextMessage(applId))), 0);
    ASSERT_EQ(got.subcommand, kCapi20Ind);
    EXPECT_EQ(got.dataLength, data.size());
    EXPECT_EQ(got.dataHandle, 3u);
    const uint32_t held = got.data;
    const auto* indicated = static_cast<const uint8_t*>(ResolveHandle(held));
    ASSERT_NE(indicated, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(indicated, indicated + data.size()), data);

    // Another get does not take the indication's data away; its response does.
    LPVOID none = nullptr;
    EXPECT_EQ(CAPI_GET_MESSAGE(applId, &none), kQueueEmpty);
    EXPECT_EQ(std::vector<uint8_t>(indicated, indicated + data.size()), data);
    Capi20_InitHeader(&state, static_cast<uint16_t>(applId), kCapi20DataB3, kCapi20Resp, 2, ncci);
    state.dataHandle = 3;
    Capi20_BuildMessage(&state, message);
    ASSERT_EQ(CAPI_PUT_MESSAGE(applId, message), 0u);
    EXPECT_EQ(ResolveHandle(held), nullptr);
    EXPECT_EQ(CAPI_RELEASE(applId), 0u);
}

// A Linux CAPI 2.0 application on Debian's libcapi20 alone (its own message builder and parser)
// reaches the controller through CAPI2032: libcapi20 loads its modules from one folder of the
// system, so the application runs in a mount namespace of its own whose module folder holds the
// one that bridges to CAPI2032 (root only).
// zeqcapitest on the scripted core: the controller's description, and bounded waits where the
// far end confirms and then stays silent; what it recorded decodes alike in libcapi20.
TEST_F(CipHostTest, ZeqcapitestDescribesTheControllerAndNeverWaitsForeverOnASilentFarEnd) {
    const std::string program =
        std::string(ZEQCAPITEST) + " %s --root '" + s_folder->Path().string() + "' --wait 5";
    const auto run = [&](const std::string& command) {
        char line[1024];
        std::snprintf(line, sizeof line, program.c_str(), command.c_str());
        return syshost::test::RunProgram(line);
    };
    const auto info = run("info");
    EXPECT_EQ(info.status, 0) << info.text;
    for (const char* expected : {"controllers: 1\n", "serial number: 0004711\n", "controller 1: "}) {
        EXPECT_NE(info.text.find(expected), std::string::npos) << info.text;
    }
    const std::string record = (s_folder->Path() / "listen.rec").string();
    const struct {
        std::string command;
        const char* progress;
        const char* reason;
    } silent[] = {
        {"listen --record '" + record + "'", "listening on controller 1", "no call came"},
        {"call 200", "calling 200", "did not answer within 5 s"},
        {"query", "", "did not answer the query within 5 s"},
    };
    for (const auto& c : silent) {
        const auto out = run(c.command);
        EXPECT_EQ(out.status, 1) << c.command << ": " << out.text;
        EXPECT_NE(out.text.find(c.progress), std::string::npos) << out.text;
        EXPECT_NE(out.text.find(c.reason), std::string::npos) << out.text;
    }
    // The record: 'P' and the LISTEN_REQ put, 'G' and the LISTEN_CONF got.
    std::ifstream file(record, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_GE(bytes.size(), 2u);
    ASSERT_EQ(bytes[0], 'P');
    const size_t putLength = bytes[1] | bytes[2] << 8;
    ASSERT_GT(bytes.size(), 1 + putLength + 1);
    _cmsg put, got;
    capi_message2cmsg(&put, const_cast<uint8_t*>(&bytes[1]));
    EXPECT_EQ(put.Command, CAPI_LISTEN);
    EXPECT_EQ(put.Subcommand, CAPI_REQ);
    EXPECT_EQ(put.CIPmask, 0x1FFF03FFu);
    ASSERT_EQ(bytes[1 + putLength], 'G');
    capi_message2cmsg(&got, const_cast<uint8_t*>(&bytes[2 + putLength]));
    EXPECT_EQ(got.Command, CAPI_LISTEN);
    EXPECT_EQ(got.Subcommand, CAPI_CONF);
    EXPECT_EQ(got.Info, 0);
}

TEST_F(CipHostTest, ALibcapi20ApplicationUsesTheController) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a mount namespace needs root";
    }
    const auto namespaces = syshost::test::RunProgram("unshare --mount --propagation private true");
    if (namespaces.status != 0) {
        GTEST_SKIP() << "no mount namespace here: " << namespaces.text;
    }
    Dl_info library{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&capi20_isinstalled), &library), 0);
    const std::string modules =
        std::filesystem::path(library.dli_fname).parent_path().string() + "/capi";
    const auto run = syshost::test::RunProgram(
        "ASAN_OPTIONS=detect_leaks=0 timeout 120 unshare --mount --propagation private sh -c "
        "'mount --bind \"" CAPI20_MODULE_FOLDER "\" \"" +
        modules + "\" && exec \"" CAPI20_APPLICATION "\"'");
    ASSERT_EQ(run.status, 0) << run.text;
    for (const char* line : {"serial 0004711", "version 2.0", "profile 0x0000 controllers 1",
                             "register 0x0000", "put 0x0000", "wait 0x0000",
                             "get 0x0000 LISTEN_CONF number 0x0405 controller 1 info 0x0000 own 1",
                             "release 0x0000"}) {
        EXPECT_NE(run.text.find(line), std::string::npos) << line << "\n" << run.text;
    }
}

// ---- machines set up by setup-machine --cip

// A machine with the controller's parameters, its host running; each test one of its own.
class CipMachineTest : public ::testing::Test {
protected:
    void Start(const std::string& options) {
        m_folder = std::make_unique<TestFolder>("cipmachine", true);
        m_folder->MakePrivateFile("trace.txt");
        const auto setup = syshost::test::RunProgram(std::string(SETUP_MACHINE) + " '" +
                                                     m_folder->Path().string() + "' '" + BUILD_DIR +
                                                     "' --cip " + options);
        ASSERT_EQ(setup.status, 0) << setup.text;
        SetMachineRoot(m_folder->Path());
        m_host = std::make_unique<HostProcess>(m_folder->Path());
        ASSERT_TRUE(m_host->Running()) << m_host->Output();
    }
    void TearDown() override {
        if (m_host) {
            EXPECT_EQ(m_host->Stop(), 0) << m_host->Output();
            const std::string trace = m_host->Trace();
            EXPECT_NE(trace.find("1 root devices started"), std::string::npos) << trace;
        }
    }

    std::unique_ptr<TestFolder> m_folder;
    std::unique_ptr<HostProcess> m_host;
};

TEST_F(CipMachineTest, ControllerDeviceWithoutAController) {
    Start("");
    EXPECT_EQ(CAPI_INSTALLED(), 0u);
    DWORD applId = 0;
    EXPECT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &applId), kNotInstalled);
    // A handle still open when the system stops: the host ends cleanly all the same.
    HANDLE open = CreateFileA("\\\\.\\CAPI201", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(open, INVALID_HANDLE_VALUE);
}

TEST_F(CipMachineTest, SpecialDeviceModeLeavesNoNamedDevice) {
    Start("--cip-parameter SpecialDeviceMode=1");
    EXPECT_EQ(CAPI_INSTALLED(), kNotInstalled);
    DWORD applId = 0;
    EXPECT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &applId), kNotInstalled);
}

TEST_F(CipMachineTest, DeviceNameMovesTheNamedDevice) {
    Start("--cip-parameter DeviceName=ZEQCAPI");
    // The DLL follows the name the controller's parameters give.
    EXPECT_EQ(CAPI_INSTALLED(), 0u);
    HANDLE old = CreateFileA("\\\\.\\CAPI201", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(old, INVALID_HANDLE_VALUE);
    HANDLE moved = CreateFileA("\\\\.\\ZEQCAPI", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(moved, INVALID_HANDLE_VALUE);
    CloseHandle(moved);
}

}  // namespace
}  // namespace zeq::os::test
