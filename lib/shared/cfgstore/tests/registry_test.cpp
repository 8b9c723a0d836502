// The registry access class against a running system host.
#include <cstring>
#include <string>
#include <vector>

#include "lib/shared/cfgstore/tests/store_fixture.h"
#include "platform/base/tests/test_user.h"

namespace cfgstore::test {
namespace {

constexpr const char* kTest = "Software\\ZEQ\\Test";

using RegistryAccess = StoreMachine;

TEST_F(RegistryAccess, ReadsOfEveryKind) {
    CRegistry r;
    ASSERT_TRUE(r.SetRegString(HKEY_CURRENT_USER, kTest, "Text", "12345"));
    const BYTE shortBinary[] = {0x34, 0x12};
    ASSERT_TRUE(r.SetRegValue(HKEY_CURRENT_USER, kTest, "Short", shortBinary, 2, REG_BINARY));
    ASSERT_TRUE(r.SetRegValue(HKEY_CURRENT_USER, kTest, "Empty", shortBinary, 0, REG_BINARY));
    EXPECT_FALSE(r.SetRegValue(HKEY_CURRENT_USER, kTest, "Null", nullptr, 2, REG_BINARY));
    EXPECT_FALSE(r.SetRegString(HKEY_CURRENT_USER, kTest, "Null", nullptr));

    EXPECT_EQ(r.GetRegDword(HKEY_CURRENT_USER, kTest, "Text"), 0x34333231u) << "its first four bytes";
    EXPECT_EQ(r.GetRegDword(HKEY_CURRENT_USER, kTest, "Short"), 0x1234u);
    EXPECT_EQ(r.GetRegDword(HKEY_CURRENT_USER, kTest, "Missing"), 0u);
    EXPECT_STREQ(r.GetRegString(HKEY_CURRENT_USER, kTest, "Text"), "12345");
    EXPECT_EQ(r.GetRegString(HKEY_CURRENT_USER, kTest, "Missing"), nullptr);
    DWORD size = 9;
    DWORD type = 0;
    ASSERT_NE(r.GetRegValueEx(HKEY_CURRENT_USER, kTest, "Text", &size, &type), nullptr);
    EXPECT_EQ(size, 5u) << "a text the store writes has no NUL in its size";
    EXPECT_EQ(type, REG_SZ);
    EXPECT_NE(r.GetRegValueEx(HKEY_CURRENT_USER, kTest, "Empty", &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(r.DoesRegValueExist(HKEY_CURRENT_USER, kTest, "Empty"));
    EXPECT_TRUE(r.DoesRegValueExist(HKEY_CURRENT_USER, kTest, "Short"));
    EXPECT_TRUE(r.DoesRegKeyExist(HKEY_CURRENT_USER, kTest));
    EXPECT_TRUE(r.DeleteRegValue(HKEY_CURRENT_USER, kTest, "Short"));
    EXPECT_FALSE(r.DeleteRegValue(HKEY_CURRENT_USER, kTest, "Short"));
    EXPECT_FALSE(r.DeleteRegValue(HKEY_CURRENT_USER, "Software\\ZEQ\\NoSuchKey", "Short"));
}

// Fifteen reads in a row stand side by side; a reader keeps a result for fourteen more reads.
TEST_F(RegistryAccess, FifteenReadsStandSideBySide) {
    CRegistry r;
    std::vector<const char*> results;
    for (int i = 0; i < CRegistry::kRingSize; ++i) {
        const std::string name = "v" + std::to_string(i);
        r.SetRegString(HKEY_CURRENT_USER, kTest, name.c_str(), name.c_str());
        results.push_back(r.GetRegString(HKEY_CURRENT_USER, kTest, name.c_str()));
    }
    for (int i = 0; i < CRegistry::kRingSize; ++i) {
        EXPECT_STREQ(results[i], ("v" + std::to_string(i)).c_str());
    }
    // The sixteenth read takes the first one's buffer; the others stay.
    EXPECT_STREQ(r.GetRegString(HKEY_CURRENT_USER, kTest, "v0"), "v0");
    EXPECT_STREQ(results[1], "v1");
}

TEST_F(RegistryAccess, WalksOfSubkeysAndOfLongValues) {
    CRegistry r;
    const std::string longName(300, 'n');
    std::vector<BYTE> longData(600);
    for (size_t i = 0; i < longData.size(); ++i) {
        longData[i] = static_cast<BYTE>(i);
    }
    ASSERT_TRUE(r.SetRegValue(HKEY_CURRENT_USER, kTest, "first", longData.data(), 3, REG_BINARY));
    ASSERT_TRUE(r.SetRegValue(HKEY_CURRENT_USER, kTest, longName.c_str(), longData.data(), 600, REG_BINARY));
    CRegValueEntry entry;
    ASSERT_TRUE(r.GetFirstValue(HKEY_CURRENT_USER, kTest, &entry));
    EXPECT_EQ(std::string(entry.name.data(), entry.nameLength), "first");
    ASSERT_TRUE(r.GetNextValue(&entry));
    EXPECT_EQ(std::string(entry.name.data(), entry.nameLength), longName);
    EXPECT_EQ(std::vector<BYTE>(entry.data.begin(), entry.data.begin() + entry.dataSize), longData);
    EXPECT_FALSE(r.GetNextValue(&entry));
    EXPECT_FALSE(r.GetNextValue(&entry)) << "the walk has ended";
    EXPECT_FALSE(r.GetFirstValue(HKEY_CURRENT_USER, kTest, nullptr));

    for (const char* key : {"Software\\ZEQ\\Test\\b", "Software\\ZEQ\\Test\\a"}) {
        ASSERT_TRUE(r.CreateKey(HKEY_CURRENT_USER, key));
    }
    ASSERT_STREQ(r.GetFirstSubKey(HKEY_CURRENT_USER, kTest), "a");
    EXPECT_STREQ(r.GetNextSubKey(), "b");
    EXPECT_EQ(r.GetNextSubKey(), nullptr);
    EXPECT_EQ(r.GetFirstSubKey(HKEY_CURRENT_USER, " \t"), nullptr);
    EXPECT_EQ(r.GetFirstSubKey(HKEY_CURRENT_USER, "Software\\ZEQ\\Test\\a"), nullptr);
}

TEST_F(RegistryAccess, RemovalsRefuseTopKeysAndTheChildrenOfTheGuardedKeys) {
    CRegistry r;
    ASSERT_TRUE(r.CreateKey(HKEY_CURRENT_USER, "Software\\ZEQ\\KesClient\\Eigenschaft\\deep"));
    for (const char* path : {"Software\\ZEQ", "ZEQ", " \t\\ZEQ", "SYSTEM\\CurrentControlSet\\Services\\x",
                             "system\\currentcontrolset\\services\\class\\y"}) {
        EXPECT_FALSE(r.RegRemoveAllKeys(HKEY_CURRENT_USER, path)) << path;
        EXPECT_FALSE(r.RegRemoveAllKeysEx(HKEY_CURRENT_USER, path, "x")) << path;
    }
    EXPECT_TRUE(r.DoesRegKeyExist(HKEY_CURRENT_USER, "Software\\ZEQ"));
    EXPECT_TRUE(r.RegRemoveAllKeys(HKEY_CURRENT_USER, "Software\\ZEQ\\KesClient\\Eigenschaft"));
    EXPECT_FALSE(r.DoesRegKeyExist(HKEY_CURRENT_USER, "Software\\ZEQ\\KesClient\\Eigenschaft"));
    EXPECT_TRUE(r.DoesRegKeyExist(HKEY_CURRENT_USER, kClientKey));
    EXPECT_FALSE(r.RegRemoveAllKeys(HKEY_CURRENT_USER, "Software\\ZEQ\\KesClient\\Eigenschaft"));
}

// The search finds a name at every depth; a tree without it stays as it was.
TEST_F(RegistryAccess, TheSearchingRemovalFindsEveryDepth) {
    CRegistry r;
    for (const char* key : {"Software\\ZEQ\\Test\\a\\target\\below", "Software\\ZEQ\\Test\\b\\c\\TARGET",
                            "Software\\ZEQ\\Test\\d"}) {
        ASSERT_TRUE(r.CreateKey(HKEY_CURRENT_USER, key));
    }
    EXPECT_TRUE(r.RegRemoveAllKeysEx(HKEY_CURRENT_USER, kTest, "Target"));
    for (const auto& [key, exists] : {std::pair{"Software\\ZEQ\\Test\\a", true}, {"Software\\ZEQ\\Test\\a\\target", false},
                                      {"Software\\ZEQ\\Test\\b\\c", true}, {"Software\\ZEQ\\Test\\b\\c\\target", false},
                                      {"Software\\ZEQ\\Test\\d", true}}) {
        EXPECT_EQ(r.DoesRegKeyExist(HKEY_CURRENT_USER, key) != FALSE, exists) << key;
    }
    EXPECT_TRUE(r.RegRemoveAllKeysEx(HKEY_CURRENT_USER, kTest, "Target"));
    EXPECT_TRUE(r.DoesRegKeyExist(HKEY_CURRENT_USER, "Software\\ZEQ\\Test\\d"));
}

// A key that refuses the process is repaired (the owner may always change the list) and removed.
TEST_F(RegistryAccess, ARemovalRepairsAKeyThatRefusesIt) {
    CRegistry r;
    ASSERT_TRUE(r.CreateKey(HKEY_CURRENT_USER, "Software\\ZEQ\\Test\\closed\\below"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\ZEQ\\Test\\closed", 0, WRITE_DAC, &key), ERROR_SUCCESS);
    SECURITY_DESCRIPTOR sd;
    ACL empty;
    InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, &empty, FALSE);
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_FALSE(r.DoesRegKeyExist(HKEY_CURRENT_USER, "Software\\ZEQ\\Test\\closed")) << "no one may open it";
    EXPECT_TRUE(r.RegRemoveAllKeys(HKEY_CURRENT_USER, "Software\\ZEQ\\Test\\closed"));
    EXPECT_TRUE(r.GetAccessFlag());
    EXPECT_EQ(r.GetFirstSubKey(HKEY_CURRENT_USER, kTest), nullptr);
}

// The repaired list lets the process's account and Administrators in, and no other user.
TEST_F(RegistryAccess, GrantedAccessLeavesOtherUsersOut) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    CRegistry r;
    ASSERT_TRUE(r.CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqgrant"));
    auto userReads = [&] {
        return zeq::test::RunAsTestUser(*user, SYSHOST_TEST_PEER, "key-as-user", "HKLM", "SOFTWARE\\zeqgrant");
    };
    EXPECT_EQ(userReads(), ERROR_SUCCESS) << "the machine's keys are read by every user";
    EXPECT_TRUE(r.GrantKeyAccess(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqgrant"));
    EXPECT_EQ(userReads(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(r.DoesRegKeyExist(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqgrant"));
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqgrant"), ERROR_SUCCESS);
}

TEST_F(RegistryAccess, TheInstallClientsBuildMakesMissingParentsAndRefusesNoKey) {
    CRegistry r(CRegistry::Build::InstallClient);
    EXPECT_FALSE(r.CreateKey(nullptr, "Software\\ZEQ\\Test"));
    EXPECT_FALSE(r.CreateKey(HKEY_CURRENT_USER, ""));
    EXPECT_TRUE(r.CreateKey(HKEY_CURRENT_USER, "Software\\ZEQ\\Test\\one\\two"));
    EXPECT_TRUE(r.DoesRegKeyExist(HKEY_CURRENT_USER, "Software\\ZEQ\\Test\\one\\two"));
    EXPECT_EQ(r.GetErrorCode(), 0u);
}

}  // namespace
}  // namespace cfgstore::test
