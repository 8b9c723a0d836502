// The registry through a running system host: the Reg*A calls of a program, checked against
// its principal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/machine.h"
#include "platform/base/tests/test_user.h"
#include "platform/kernel/eventlog.h"
#include "platform/registry/principals.h"
#include "platform/registry/registry.h"
#include "platform/syshost/tests/descriptor.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/syshost/tests/peer_as_nobody.h"
#include "platform/ui/registered_messages.h"
#include "platform/win32/windows.h"

namespace zeq::syshost::test {
namespace {

class SyshostRegistryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_machine.Start("syshost-reg"); }
    static void TearDownTestSuite() { s_machine.Stop(); }
    void SetUp() override { ASSERT_TRUE(s_machine.Running()); }

    static inline SuiteHost s_machine;
};

TEST_F(SyshostRegistryTest, KeysAndValuesRoundTripInAnsi) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqtest\\Device", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const char text[] = "Caf\xE9";  // 1252 text survives the UTF-16 store
    ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
    const DWORD number = 0x12345678;
    ASSERT_EQ(RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof text);
    char small[2];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    char back[16] = {};
    size = sizeof back;
    ASSERT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(back), &size), ERROR_SUCCESS);
    EXPECT_STREQ(back, text);
    DWORD count = 0;
    size = 4;
    ASSERT_EQ(RegQueryValueExA(key, "Count", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size), ERROR_SUCCESS);
    EXPECT_EQ(count, number);

    char name[32];
    DWORD nameLength = sizeof name;
    size = sizeof back;
    ASSERT_EQ(RegEnumValueA(key, 1, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(back), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Count");
    EXPECT_EQ(nameLength, 5u);
    DWORD values = 0, subkeys = 9;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(RegDeleteValueA(key, "Count"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "Count", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\ZEQTEST", 0, KEY_READ, &parent), ERROR_SUCCESS);
    ASSERT_EQ(RegEnumKeyA(parent, 0, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Device");
    EXPECT_EQ(RegEnumKeyA(parent, 1, name, sizeof name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqtest"), ERROR_ACCESS_DENIED);  // has a subkey
    EXPECT_EQ(RegDeleteKeyA(parent, "Device"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqtest\\Device", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// The computer name is the one the machine's setup wrote, cut to MAX_COMPUTERNAME_LENGTH and in
// upper case; where it wrote none that holds a name, the host's name (up to its first dot) stands in.
TEST_F(SyshostRegistryTest, TheComputerNameIsTheMachinesOwn) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string hostName(host, std::min(std::strcspn(host, "."), size_t{MAX_COMPUTERNAME_LENGTH}));
    CharUpperBuffA(hostName.data(), static_cast<DWORD>(hostName.size()));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD number = 7;
    struct Case {
        const char* what;
        DWORD type;  // REG_NONE: no value
        std::string data;
        std::string name;
    };
    const Case cases[] = {
        {"its own name", REG_SZ, "ka", "KA"},
        {"fifteen characters", REG_SZ, "Machine-Fifteen", "MACHINE-FIFTEEN"},
        {"too long: cut", REG_SZ, "workstation-number-seven", "WORKSTATION-NUM"},
        {"longer than a host name may be", REG_SZ, std::string(300, 'n'), std::string(15, 'N')},
        {"1252 text", REG_SZ, "caf\xE9", "CAF\xC9"},
        {"empty", REG_SZ, "", hostName},
        {"not a string", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4), hostName},
        {"absent", REG_NONE, "", hostName},
    };
    for (const Case& c : cases) {
        if (c.type == REG_NONE) {
            EXPECT_EQ(RegDeleteValueA(key, "ComputerName"), ERROR_SUCCESS) << c.what;
        } else {
            const std::string data = c.type == REG_SZ ? c.data + '\0' : c.data;
            ASSERT_EQ(RegSetValueExA(key, "ComputerName", 0, c.type, reinterpret_cast<const BYTE*>(data.data()),
                                     static_cast<DWORD>(data.size())),
                      ERROR_SUCCESS)
                << c.what;
        }
        char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = sizeof name;
        ASSERT_TRUE(GetComputerNameA(name, &size)) << c.what;
        EXPECT_EQ(name, c.name) << c.what;
        EXPECT_EQ(size, c.name.size()) << c.what;
    }
    RegCloseKey(key);
}

// Another principal (an interactive user, not an Administrator) reads the machine's keys but
// may not change them.
TEST_F(SyshostRegistryTest, AnotherPrincipalIsDeniedWhatTheKeysRefuseIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a program as another user";
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqshared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(PeerAsNobody("registry-as-user", nullptr), 0)
        << "1: no read access, 2: write allowed, 3: create allowed";
}

HKEY Create(HKEY root, const char* path, SECURITY_ATTRIBUTES* attributes = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, attributes, &key, nullptr), ERROR_SUCCESS)
        << path;
    return key;
}

// The descriptors programs give keys hold against another user, checked by the system host: a
// list replaced with RegSetKeySecurity, a key created with a descriptor, and the stack service's
// key in its account's HKEY_CURRENT_USER.
TEST_F(SyshostRegistryTest, KeyDescriptorsHoldAgainstAnotherUser) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    auto asUser = [&](const char* command, const char* a1, const char* a2 = nullptr) {
        return zeq::test::RunAsTestUser(*user, SYSHOST_TEST_PEER, command, a1, a2);
    };
    constexpr DWORD kSystem = SECURITY_LOCAL_SYSTEM_RID;
    constexpr DWORD kAdmins = DOMAIN_ALIAS_RID_ADMINS;
    constexpr DWORD kInteractive = SECURITY_INTERACTIVE_RID;
    Descriptor serviceOnly({{kSystem, KEY_ALL_ACCESS, SET_ACCESS}, {kAdmins, KEY_ALL_ACCESS, SET_ACCESS}});
    Descriptor denyUsers({{kInteractive, KEY_ALL_ACCESS, DENY_ACCESS}, {kSystem, KEY_ALL_ACCESS, SET_ACCESS}});

    HKEY replaced = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqsec\\Replaced");
    EXPECT_EQ(asUser("key-as-user", "HKLM", "SOFTWARE\\zeqsec\\Replaced"), ERROR_SUCCESS) << "read by everyone";
    EXPECT_EQ(RegSetKeySecurity(replaced, DACL_SECURITY_INFORMATION, serviceOnly.Get()), ERROR_SUCCESS);
    EXPECT_EQ(asUser("key-as-user", "HKLM", "SOFTWARE\\zeqsec\\Replaced"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(asUser("key-dac-as-user", "SOFTWARE\\zeqsec"), ERROR_ACCESS_DENIED) << "no one else's list to change";

    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqsec\\Denied", denyUsers.Attributes()));
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqsec\\Plain"));
    EXPECT_EQ(asUser("key-as-user", "HKLM", "SOFTWARE\\zeqsec\\Denied"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(asUser("key-as-user", "HKLM", "SOFTWARE\\zeqsec\\Plain"), ERROR_SUCCESS);

    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\ZEQ\\KestrixService", serviceOnly.Attributes()));
    // The key lies in the hive of the account's principal (SYSTEM's: S-1-5-18).
    const std::string serviceKey =
        reg::PrincipalForUid(geteuid()).user.ToString() + "\\Software\\ZEQ\\KestrixService";
    EXPECT_EQ(asUser("key-as-user", "HKU", serviceKey.c_str()), ERROR_ACCESS_DENIED);

    RegCloseKey(replaced);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqsec\\Replaced"), ERROR_SUCCESS);

    // Its own key the user may give to itself, never to SYSTEM (which would lock it out).
    EXPECT_EQ(asUser("owner-as-user", nullptr), 0);
}

// A user who writes without end meets the quota of its hive: the write fails, what is stored stays,
// and the file stays within the quota (on the disk the system's registry uses).
TEST_F(SyshostRegistryTest, AUsersHiveStopsAtItsQuota) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    EXPECT_EQ(zeq::test::RunAsTestUser(*user, SYSHOST_TEST_PEER, "fill-hive-as-user", nullptr), 0);
    const std::filesystem::path hive =
        reg::MachineLayout(MachineRoot()).UserHive(reg::PrincipalForUid(user->first).user);
    EXPECT_LE(std::filesystem::file_size(hive), reg::kHiveQuota);
}

// One user who reports events without end fills its share of the application log, not the log:
// SYSTEM and another user still report theirs, and the log stays within its size.
TEST_F(SyshostRegistryTest, AUsersEventFloodLeavesTheLogToTheOthers) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    EXPECT_EQ(zeq::test::RunAsTestUser(*user, SYSHOST_TEST_PEER, "flood-log-as-user", nullptr), 0);
    HANDLE source = RegisterEventSourceA(nullptr, "zeqsystem");
    ASSERT_NE(source, nullptr);
    const std::string text(4000, 's');
    const char* strings[] = {text.c_str()};
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 3, nullptr, 1, 0, strings, nullptr));
    DeregisterEventSource(source);
    const std::pair<uid_t, gid_t> nobody{65534, 65534};
    EXPECT_EQ(zeq::test::RunAsTestUser(nobody, SYSHOST_TEST_PEER, "flood-log-as-user", nullptr), 0)
        << "1: none of its events went in";
    EXPECT_LE(std::filesystem::file_size(MachineRoot() / "eventlog" / "Application.evl"), eventlog::kMaxLogSize);
}

// The machine's table of registered messages is SYSTEM's to write: another user's new names go in
// through the host, which agrees with the table and gives each principal a share of new names.
TEST_F(SyshostRegistryTest, AnotherUsersMessagesAreRegisteredByTheHostWithinAShare) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    char shared[16];
    std::snprintf(shared, sizeof shared, "%x", RegisterWindowMessageA("ZeqSharedMessage"));
    EXPECT_EQ(zeq::test::RunAsTestUser(*user, SYSHOST_TEST_PEER, "messages-as-user", shared), 0);
    EXPECT_GT(ui::FindRegisteredMessage("ZeqUsersOwnMessage"), std::strtoul(shared, nullptr, 16));
    EXPECT_NE(ui::FindRegisteredMessage("ZeqUsersFlood0"), 0u);
    EXPECT_NE(RegisterWindowMessageA("ZeqAfterTheUsersShare"), 0u);
}

// A user's data-protection key lives in a folder of that user's, which the host makes with the
// user's hive when the user first seals: no other user could have made it first.
TEST_F(SyshostRegistryTest, TheHostMakesAUsersKeyFolderForItsFirstSeal) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    EXPECT_EQ(zeq::test::RunAsTestUser(*user, SYSHOST_TEST_PEER, "seal-as-user", nullptr), 0);
    const std::filesystem::path folder =
        reg::MachineLayout(MachineRoot()).UserKeyFolder(reg::PrincipalForUid(user->first).user);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->first);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace zeq::syshost::test
