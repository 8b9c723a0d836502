// The set-up DLL on a machine of its own: each directive of an install section, loaded by name
// as the install client loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/codepage.h"
#include "platform/syshost/tests/host_process.h"
#include "setup/zeqadd32/InfInstaller.h"
#include "setup/zeqadd32/RegistryRecord.h"
#include "setup/zeqadd32/zeqadd32.h"

namespace zeq::setup {
namespace install_test {

namespace fs = std::filesystem;

// The entry points, found by name in the loaded DLL.
struct Add32 {
    HMODULE dll = LoadLibraryA("zeqadd32.dll");
    template <class F>
    F* Fn(const char* name) const {
        return reinterpret_cast<F*>(GetProcAddress(dll, name));
    }
    decltype(&GetProjRev) projRev = Fn<decltype(GetProjRev)>("GetProjRev");
    decltype(&OpenInfFile) open = Fn<decltype(OpenInfFile)>("OpenInfFile");
    decltype(&SetDirID) setDirId = Fn<decltype(SetDirID)>("SetDirID");
    decltype(&InstallFromInfFile) install = Fn<decltype(InstallFromInfFile)>("InstallFromInfFile");
    decltype(&CloseInfFile) close = Fn<decltype(CloseInfFile)>("CloseInfFile");
    decltype(&StartOneProg) startOneProg = Fn<decltype(StartOneProg)>("StartOneProg");
    decltype(&PromptForInf) prompt = Fn<decltype(PromptForInf)>("PromptForInf");
    ~Add32() { FreeLibrary(dll); }
};

std::string RegText(HKEY root, const char* path, const char* name, DWORD* type = nullptr) {
    char text[512] = {};
    DWORD size = sizeof text - 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return "<no key>";
    }
    const LONG status = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(text, size) : "<no value>";
}

bool KeyExists(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

const char* const kInf = R"([Version]
Signature = "$Windows NT$"

[Strings]
InstDir = "Zeq Test"
KeyName = "Software\ZEQ\InfTest"

[DestinationDirs]
DefaultDestDir = 40004, %InstDir%
Files.Drivers = 12
Files.Gone = 16422, %InstDir%

[DefaultInstall]
CopyFiles = Files.Program, Files.Drivers
AddReg = Reg.Values
Needs = Shared.Install

[Shared.Install]
AddReg = Reg.Shared

[DefaultInstall.Services]
AddService = ZeqInfTestSvc, 0, Svc.Program, Svc.Events
AddService = zeqinfdrv, 0, Svc.Driver

[Svc.Program]
DisplayName = "Zeq INF test service"
ServiceType = 0x10
StartType = 3
ErrorControl = 1
ServiceBinary = %40004%\%InstDir%\tool.exe

[Svc.Events]
AddReg = Reg.Events

[Reg.Events]
HKR,,EventMessageFile,0x00020000,"%40004%\%InstDir%\tool.exe"
HKR,,TypesSupported,0x00010001,7

[Svc.Driver]
ServiceType = 1
StartType = 3
ErrorControl = 1
ServiceBinary = %12%\zeqinfdrv.sys
AddReg = Reg.Driver

[Reg.Driver]
HKR,Parameters,Level,0x00010001,3

[Files.Program]
tool.exe
renamed.txt, readme.txt

[Files.Drivers]
zeqinfdrv.sys

[Files.Gone]
tool.exe
renamed.txt

[Reg.Values]
HKLM,%KeyName%,Text,,"a text"
HKLM,%KeyName%,Path,0x00020000,"%40004%\%InstDir%"
HKLM,%KeyName%,List,0x00010000,one,two
HKLM,%KeyName%,Number,0x00010001,0x2a
HKLM,%KeyName%,Bytes,1,de,ad
HKLM,%KeyName%,Kept,2,new
HKLM,%KeyName%\Sub

[Reg.Shared]
HKLM,%KeyName%,Shared,,yes

[DefaultUninstall]
DelFiles = Files.Gone
DelReg = Reg.Gone

[DefaultUninstall.Services]
DelService = ZeqInfTestSvc, 4
DelService = zeqinfdrv

[Reg.Gone]
HKLM,%KeyName%

[BadLine]
AddReg = Reg.Bad
CopyFiles = Files.Program

[Reg.Bad]
HKLM,%KeyName%,First,,done
HKXX,%KeyName%,Second,,never
HKLM,%KeyName%,Third,,never

[Loop]
Needs = Loop

[WithInclude]
Include = extra.inf
Needs = Extra.Install
)";

class InfInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_machine.Start("zeqadd32"); }
    static void TearDownTestSuite() { s_machine.Stop(); }

    void SetUp() override {
        ASSERT_TRUE(s_machine.Running());
        m_medium = s_machine.root / "drive_c" / "medium";
        fs::create_directories(m_medium);
        std::ofstream(m_medium / "setup.inf") << kInf;
        std::ofstream(m_medium / "tool.exe") << "#!/bin/sh\nexit 0\n";
        std::ofstream(m_medium / "readme.txt") << "read me";
        std::ofstream(m_medium / "zeqinfdrv.sys") << "driver";
        fs::permissions(m_medium / "tool.exe", fs::perms::owner_exec, fs::perm_options::add);
        m_programs = s_machine.root / "drive_c" / "Program Files";
        ASSERT_NE(m_add32.dll, nullptr);
    }
    void TearDown() override {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\ZEQ\\InfTest\\Sub");
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\ZEQ\\InfTest");
        fs::remove_all(m_medium);
        fs::remove_all(m_programs / "Zeq Test");
    }

    // Opens the medium's INF, defines 40004 as the program-files folder, installs a section.
    BOOL Install(const char* section) {
        HINF inf = INVALID_HANDLE_VALUE;
        if (!m_add32.open(nullptr, &inf, "C:\\medium\\setup.inf", "")) {
            return FALSE;
        }
        EXPECT_TRUE(m_add32.setDirId(&inf, 40004, "C:\\Program Files"));
        const BOOL ok = m_add32.install(nullptr, &inf, section, nullptr);
        m_add32.close(&inf);
        EXPECT_EQ(inf, INVALID_HANDLE_VALUE);
        return ok;
    }

    static std::string Log() { return syshost::test::HostProcess::Text(s_machine.root / "drive_c" / "WINDOWS" / "zeqadd32.log"); }

    static inline syshost::test::SuiteHost s_machine;
    Add32 m_add32;
    fs::path m_medium;
    fs::path m_programs;
};

TEST_F(InfInstall, EntryPointsAndRevision) {
    ASSERT_NE(m_add32.projRev, nullptr);
    EXPECT_STREQ(m_add32.projRev(), "2.7");
    for (const char* name : {"OpenInfFile", "PromptForInf", "SetDirID", "InstallFromInfFile", "CloseInfFile",
                             "StartOneProg"}) {
        EXPECT_NE(GetProcAddress(m_add32.dll, name), nullptr) << name;
    }
    HINF inf = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(m_add32.open(nullptr, &inf, "C:\\medium\\missing.inf", ""));
    EXPECT_EQ(inf, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(m_add32.install(nullptr, &inf, "DefaultInstall", "")) << "no INF open";
    char path[MAX_PATH];
    EXPECT_TRUE(m_add32.prompt(nullptr, "C:\\medium", "setup.inf", path, sizeof path));
    EXPECT_STREQ(path, "C:\\medium\\setup.inf");
    EXPECT_FALSE(m_add32.prompt(nullptr, "C:\\medium", "other.inf", path, sizeof path));
}

TEST_F(InfInstall, InstallThenUninstall) {
    const char* key = "Software\\ZEQ\\InfTest";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k, "Kept", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 4);
    RegCloseKey(k);

    ASSERT_TRUE(Install("DefaultInstall")) << Log();
    EXPECT_NE(Log().find("CM_Reenumerate_DevNode of the root: 0x00"), std::string::npos)
        << "a section that adds a driver starts the root devices anew: " << Log();

    const fs::path folder = m_programs / "Zeq Test";
    EXPECT_TRUE(fs::exists(folder / "tool.exe"));
    EXPECT_NE(fs::status(folder / "tool.exe").permissions() & fs::perms::owner_exec, fs::perms::none)
        << "a program stays a program";
    EXPECT_EQ(syshost::test::HostProcess::Text(folder / "renamed.txt"), "read me");
    EXPECT_TRUE(fs::exists(s_machine.root / "drive_c" / "WINDOWS" / "system32" / "drivers" / "zeqinfdrv.sys"));

    DWORD type = 0;
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, key, "Text", &type), std::string("a text\0", 7));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, key, "Path", &type), std::string("C:\\Program Files\\Zeq Test\0", 26));
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, key, "List", &type), std::string("one\0two\0\0", 9));
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, key, "Number", &type), std::string("\x2a\0\0\0", 4));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, key, "Bytes", &type), "\xde\xad");
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, key, "Kept"), std::string("old\0", 4)) << "no clobber";
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, key, "Shared"), std::string("yes\0", 4)) << "from the Needs section";
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\ZEQ\\InfTest\\Sub"));

    const char* svc = "SYSTEM\\CurrentControlSet\\Services\\ZeqInfTestSvc";
    // The service control manager's strings end with their NUL, as every string value does.
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, svc, "ImagePath"), std::string("C:\\Program Files\\Zeq Test\\tool.exe\0", 35));
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, svc, "DisplayName"), std::string("Zeq INF test service\0", 21));
    const char* events = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ZeqInfTestSvc";
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, events, "TypesSupported"), std::string("\7\0\0\0", 4));
    const char* drv = "SYSTEM\\CurrentControlSet\\Services\\zeqinfdrv";
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, drv, "ImagePath"),
              std::string("C:\\WINDOWS\\system32\\drivers\\zeqinfdrv.sys\0", 42));
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, drv, "Type"), std::string("\1\0\0\0", 4));
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\zeqinfdrv\\Parameters", "Level"),
              std::string("\3\0\0\0", 4));
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(manager, "ZeqInfTestSvc", SERVICE_QUERY_STATUS);
    EXPECT_NE(service, nullptr) << "the manager knows the service";
    CloseServiceHandle(service);
    SC_HANDLE driver = OpenServiceA(manager, "zeqinfdrv", SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(driver, &status)) << "and the driver's";
    EXPECT_EQ(status.dwServiceType, 1u);
    EXPECT_EQ(status.dwCurrentState, DWORD{SERVICE_STOPPED}) << "a driver loads with its devices";
    CloseServiceHandle(driver);

    // A user's file in the installation folder stays when the suite goes.
    std::ofstream(folder / "mine.txt") << "the user's";
    ASSERT_TRUE(Install("DefaultUninstall")) << Log();
    EXPECT_FALSE(fs::exists(folder / "tool.exe"));
    EXPECT_FALSE(fs::exists(folder / "renamed.txt"));
    EXPECT_TRUE(fs::exists(folder / "mine.txt"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, svc));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, events)) << "DelService flag 4 takes the event source";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, drv));
    EXPECT_EQ(OpenServiceA(manager, "ZeqInfTestSvc", SERVICE_QUERY_STATUS), nullptr);
    CloseServiceHandle(manager);
    EXPECT_TRUE(Install("DefaultUninstall")) << "removing again finds nothing to remove and is no failure";
}

// A value's data as RegQueryValueExA gives it (the texts of this INF are ASCII).
std::string AnsiData(const reg::RegFileValue& value) {
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) {
        return {value.data.begin(), value.data.end()};
    }
    std::u16string wide;
    for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
        wide += static_cast<char16_t>(value.data[i] | value.data[i + 1] << 8);
    }
    return Utf16ToUtf8(wide);
}

// The record of an install (what infreg prints for setup-machine) holds what the same install
// writes on the machine, value for value, and what its removal deletes.
TEST_F(InfInstall, ARecordHoldsWhatTheInstallWrites) {
    std::ofstream(m_medium / "extra.inf") << "[Extra.Install]\nAddReg = Reg.Extra\n[Reg.Extra]\n"
                                             "HKLM,Software\\ZEQ\\InfTest,Extra,0x00010001,7\n";
    RegistryRecord record;
    RegistryRecord removal;
    for (RegistryRecord* target : {&record, &removal}) {
        const auto installer = InfInstaller::Open((m_medium / "setup.inf").string(), {}, *target);
        ASSERT_NE(installer, nullptr);
        installer->SetDirId(40004, "C:\\Program Files");
        for (const char* section : target == &record ? std::vector{"DefaultInstall", "WithInclude"}
                                                      : std::vector{"DefaultUninstall"}) {
            ASSERT_TRUE(installer->Install(section)) << section;
        }
    }
    EXPECT_FALSE(fs::exists(m_programs / "Zeq Test")) << "a record leaves the files alone";
    ASSERT_TRUE(Install("DefaultInstall")) << Log();
    ASSERT_TRUE(Install("WithInclude")) << Log();

    const std::string machine = "HKEY_LOCAL_MACHINE\\";
    size_t ownValues = 0;
    for (const reg::RegFileKey& key : record.File().keys) {
        const std::string name = Utf16ToUtf8(key.name);
        ASSERT_FALSE(key.remove) << name;
        ASSERT_TRUE(name.starts_with(machine)) << name;
        const std::string path = name.substr(machine.size());
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, path.c_str())) << path;
        for (const reg::RegFileValue& value : key.values) {
            const std::string valueName = Utf16ToUtf8(value.name);
            DWORD type = REG_NONE;
            EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, path.c_str(), valueName.c_str(), &type), AnsiData(value))
                << path << " " << valueName;
            EXPECT_EQ(type, value.type) << path << " " << valueName;
            ownValues += path == "Software\\ZEQ\\InfTest";
        }
    }
    HKEY own = nullptr;
    DWORD machineValues = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\ZEQ\\InfTest", 0, KEY_QUERY_VALUE, &own), ERROR_SUCCESS);
    RegQueryInfoKeyA(own, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &machineValues, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(own);
    EXPECT_EQ(ownValues, machineValues) << "with the included INF's value, and no more";
    reg::RegFile parsed;
    std::string error;
    ASSERT_TRUE(reg::ParseRegedit4(record.Text(), GetACP(), parsed, error)) << error;
    EXPECT_EQ(parsed.keys, record.File().keys) << "the text says what was recorded";

    std::vector<std::string> removed;
    for (const reg::RegFileKey& key : removal.File().keys) {
        EXPECT_TRUE(key.remove);
        removed.push_back(Utf16ToUtf8(key.name));
    }
    const std::string services = machine + "SYSTEM\\CurrentControlSet\\Services\\";
    EXPECT_EQ(removed, (std::vector<std::string>{machine + "Software\\ZEQ\\InfTest", services + "ZeqInfTestSvc",
                                                 services + "EventLog\\Application\\ZeqInfTestSvc",
                                                 services + "zeqinfdrv"}));
    EXPECT_TRUE(Install("DefaultUninstall")) << Log();
}

// The suite's network adapter and PAN application, recorded from its INF: what each value is
// for the adapter to be found, matched and given its address, and the services' keys as the
// service control manager makes them; their removal deletes exactly the keys the install made.
TEST(SuiteInf, ThePanPartsInstallTheAdapterAndTheServiceAndTheirRemovalTakesThemAway) {
    RegistryRecord record;
    RegistryRecord removal;
    for (RegistryRecord* target : {&record, &removal}) {
        const auto installer = InfInstaller::Open(SUITE_INF, {}, *target);
        ASSERT_NE(installer, nullptr);
        for (const char* section : target == &record ? std::vector{"NetMini.Install", "Pan.Install"}
                                                      : std::vector{"Pan.Remove", "NetMini.Remove"}) {
            ASSERT_TRUE(installer->Install(section)) << section;
        }
    }
    const std::string machine = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\";
    const std::string adapter = "Enum\\Root\\ZEQ_BTNETMINI\\ZEQBTNETMINI";
    const std::string driver = "Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\btnetmini";
    struct Expected {
        std::string key, name;
        DWORD type;
        std::string data;
    };
    const std::vector<Expected> expected = {
        {adapter, "HardwareID", REG_MULTI_SZ, std::string("ZEQ_BTNETMINI\0\0", 15)},
        {adapter, "ClassGUID", REG_SZ, std::string("{4D36E972-E325-11CE-BFC1-08002BE10318}\0", 39)},
        {adapter, "DeviceDesc", REG_SZ, std::string("BTNETMINI Bluetooth PAN Network Adapter\0", 40)},
        {driver, "MatchingDeviceId", REG_SZ, std::string("ZEQ_BTNETMINI\0", 14)},
        {driver, "Service", REG_SZ, std::string("btnetmini\0", 10)},
        {driver + "\\Device", "DriverDesc", REG_SZ, std::string("BTNETMINI Bluetooth PAN Network Adapter\0", 40)},
        {driver + "\\Device", "InfSection", REG_SZ, std::string("BTNETMINI.ndi\0", 14)},
        {driver + "\\Device", "NetworkAddress", REG_SZ, std::string("02AD00000000\0", 13)},
        {driver + "\\Device", "Compression", REG_DWORD, std::string("\1\0\0\0", 4)},
        {"Services\\btnetmini", "Type", REG_DWORD, std::string("\1\0\0\0", 4)},
        {"Services\\btnetmini", "Start", REG_DWORD, std::string("\3\0\0\0", 4)},
        {"Services\\btnetmini", "ErrorControl", REG_DWORD, std::string("\1\0\0\0", 4)},
        {"Services\\btnetmini", "ImagePath", REG_EXPAND_SZ,
         std::string("C:\\WINDOWS\\system32\\drivers\\btnetmini.sys\0", 42)},
        {"Services\\btnetmini", "DisplayName", REG_SZ, std::string("Zeq Bluetooth PAN network adapter\0", 34)},
        {"Services\\PAN Service", "Type", REG_DWORD, std::string("\x10\0\0\0", 4)},
        {"Services\\PAN Service", "Start", REG_DWORD, std::string("\2\0\0\0", 4)},
        {"Services\\PAN Service", "ErrorControl", REG_DWORD, std::string("\1\0\0\0", 4)},
        {"Services\\PAN Service", "ImagePath", REG_EXPAND_SZ,
         std::string("C:\\Program Files\\zeqbt\\netagent.exe\0", 36)},
        {"Services\\PAN Service", "DisplayName", REG_SZ, std::string("ZEQ BT PAN Service\0", 19)},
        {"Services\\PAN Service", "ObjectName", REG_SZ, std::string("LocalSystem\0", 12)},
    };
    std::vector<Expected> recorded;
    for (const reg::RegFileKey& key : record.File().keys) {
        const std::string name = Utf16ToUtf8(key.name);
        ASSERT_TRUE(name.starts_with(machine) && !key.remove) << name;
        for (const reg::RegFileValue& value : key.values) {
            recorded.push_back({name.substr(machine.size()), Utf16ToUtf8(value.name), value.type, AnsiData(value)});
        }
    }
    ASSERT_EQ(recorded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorded[i].key, expected[i].key) << i;
        EXPECT_EQ(recorded[i].name, expected[i].name) << expected[i].key;
        EXPECT_EQ(recorded[i].type, expected[i].type) << expected[i].key << " " << expected[i].name;
        EXPECT_EQ(recorded[i].data, expected[i].data) << expected[i].key << " " << expected[i].name;
    }

    std::vector<std::string> removed;
    for (const reg::RegFileKey& key : removal.File().keys) {
        EXPECT_TRUE(key.remove);
        removed.push_back(Utf16ToUtf8(key.name).substr(machine.size()));
    }
    EXPECT_EQ(removed, (std::vector<std::string>{"Services\\PAN Service", "Enum\\Root\\ZEQ_BTNETMINI", driver,
                                                 "Services\\btnetmini"}));
    // Each key the install made goes with one removed key, and each removed key is one the install
    // made (the adapter's key with the Root\ZEQ_BTNETMINI the install made for it).
    for (const Expected& value : expected) {
        EXPECT_TRUE(std::any_of(removed.begin(), removed.end(), [&](const std::string& gone) {
            return value.key == gone || value.key.starts_with(gone + "\\");
        })) << value.key << " stays after the removal";
    }
    for (const std::string& gone : removed) {
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const Expected& value) {
            return value.key == gone || value.key.starts_with(gone + "\\");
        })) << gone << " is removed but was not installed";
    }
}

TEST_F(InfInstall, AFailingLineEndsItsSection) {
    EXPECT_FALSE(Install("BadLine"));
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, "Software\\ZEQ\\InfTest", "First"), std::string("done\0", 5));
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, "Software\\ZEQ\\InfTest", "Third"), "<no value>");
    EXPECT_NE(Log().find("HKXX"), std::string::npos) << Log();
    EXPECT_FALSE(Install("Loop")) << "a Needs loop ends";
    EXPECT_FALSE(Install("NoSuchSection"));
    EXPECT_NE(Log().find("[NoSuchSection]: no such section"), std::string::npos);
}

TEST_F(InfInstall, StartOneProgRunsFromTheRegisteredFolder) {
    EXPECT_FALSE(m_add32.startOneProg("Software\\ZEQ\\NoSuchSetup", "tool.exe", 0, 0, 0));
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\ZEQ\\InfTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_FALSE(m_add32.startOneProg("Software\\ZEQ\\InfTest", "tool.exe", 0, 0, 0)) << "no Path value";
    RegSetValueExA(k, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\medium"), 10);
    RegCloseKey(k);
    EXPECT_TRUE(m_add32.startOneProg("Software\\ZEQ\\InfTest", "tool.exe", 0, 0, 0)) << Log();
    EXPECT_FALSE(m_add32.startOneProg("Software\\ZEQ\\InfTest", "missing.exe", 0, 0, 0));
    EXPECT_FALSE(m_add32.startOneProg(nullptr, "tool.exe", 0, 0, 0));
}

}  // namespace install_test
}  // namespace zeq::setup
