// SIDs, access lists, descriptors and tokens as programs build them; named objects that honour
// their descriptors against another user of the machine.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/tests/test_user.h"
#include "platform/win32/windows.h"

namespace {

SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;

// The well-known SIDs the suite's programs build.
struct WellKnown {
    PSID system = nullptr, admins = nullptr, interactive = nullptr, service = nullptr;
    WellKnown() {
        AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 &admins);
        AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &interactive);
        AllocateAndInitializeSid(&nt, 1, SECURITY_SERVICE_RID, 0, 0, 0, 0, 0, 0, 0, &service);
    }
    ~WellKnown() {
        for (PSID sid : {system, admins, interactive, service}) {
            FreeSid(sid);
        }
    }
};

std::vector<uint8_t> Bytes(PSID sid) {
    const auto* p = static_cast<const uint8_t*>(sid);
    return {p, p + GetLengthSid(sid)};
}

// The entries of a list: type and mask, and the SID's last sub-authority.
std::vector<std::vector<DWORD>> Entries(const ACL* acl) {
    std::vector<std::vector<DWORD>> out;
    const auto* at = reinterpret_cast<const uint8_t*>(acl) + sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        const auto* header = reinterpret_cast<const ACE_HEADER*>(at);
        DWORD mask = 0;
        std::memcpy(&mask, at + 4, 4);
        const BYTE subs = at[9];
        DWORD last = 0;
        std::memcpy(&last, at + 8 + 8 + 4 * (subs - 1), 4);
        out.push_back({header->AceType, mask, last});
        at += header->AceSize;
    }
    return out;
}

TEST(Security, WellKnownSidsInTheirBinaryForm) {
    WellKnown sids;
    EXPECT_EQ(Bytes(sids.system), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}));
    EXPECT_EQ(Bytes(sids.admins), (std::vector<uint8_t>{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}));
    EXPECT_TRUE(IsValidSid(sids.interactive));
    EXPECT_FALSE(EqualSid(sids.interactive, sids.service));
    std::vector<uint8_t> copy(12);
    EXPECT_FALSE(CopySid(11, copy.data(), sids.system));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(CopySid(12, copy.data(), sids.system));
    EXPECT_TRUE(EqualSid(copy.data(), sids.system));
    PSID tooLong = nullptr;
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &tooLong));
}

// A list sized as the registry access class sizes it (header, then 8 bytes and the SID per entry)
// takes exactly its entries.
TEST(Security, AnAccessListSizedForItsEntries) {
    WellKnown sids;
    const DWORD size = sizeof(ACL) + 8 + GetLengthSid(sids.interactive) + 8 + GetLengthSid(sids.admins);
    std::vector<uint8_t> memory(size + 16);
    auto* acl = reinterpret_cast<PACL>(memory.data());
    ASSERT_TRUE(InitializeAcl(acl, size, ACL_REVISION));
    EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, sids.interactive));
    EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, sids.admins));
    EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, sids.system));
    EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
    EXPECT_EQ(Entries(acl), (std::vector<std::vector<DWORD>>{{0, KEY_READ, 4}, {0, KEY_ALL_ACCESS, 544}}));
    EXPECT_FALSE(InitializeAcl(acl, 4, ACL_REVISION));
}

TEST(Security, ExplicitEntriesOnAList) {
    WellKnown sids;
    auto entry = [](DWORD mask, ACCESS_MODE mode, PSID sid) {
        return EXPLICIT_ACCESS_A{mask, mode, NO_INHERITANCE,
                                 TRUSTEE_A{nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_WELL_KNOWN_GROUP,
                                           static_cast<LPSTR>(sid)}};
    };
    EXPLICIT_ACCESS_A first[] = {entry(0x1F0003, SET_ACCESS, sids.system), entry(0x1F0003, SET_ACCESS, sids.admins),
                                 entry(0x1F0003, SET_ACCESS, sids.interactive), entry(0x1F0003, SET_ACCESS, sids.service)};
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclA(4, first, nullptr, &acl), ERROR_SUCCESS);
    EXPECT_EQ(Entries(acl).size(), 4u);
    EXPLICIT_ACCESS_A changes[] = {entry(KEY_READ, SET_ACCESS, sids.interactive),  // replaces its entry
                                   entry(0x2, GRANT_ACCESS, sids.system),          // adds to it
                                   entry(0, REVOKE_ACCESS, sids.service),          // removes it
                                   entry(KEY_WRITE, DENY_ACCESS, sids.admins)};    // a denial, first
    PACL changed = nullptr;
    ASSERT_EQ(SetEntriesInAclA(4, changes, acl, &changed), ERROR_SUCCESS);
    EXPECT_EQ(Entries(changed), (std::vector<std::vector<DWORD>>{
                                    {1, KEY_WRITE, 544}, {0, 0x1F0003, 18}, {0, 0x1F0003, 544}, {0, KEY_READ, 4}}));
    EXPLICIT_ACCESS_A byName = entry(KEY_READ, SET_ACCESS, sids.system);
    byName.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    PACL none = nullptr;
    EXPECT_EQ(SetEntriesInAclA(1, &byName, nullptr, &none), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LocalFree(acl), nullptr);
    EXPECT_EQ(LocalFree(changed), nullptr);
}

TEST(Security, DescriptorsAndTheProcessToken) {
    SECURITY_DESCRIPTOR sd;
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    EXPECT_EQ(sd.Control & SE_DACL_PRESENT, SE_DACL_PRESENT);

    HANDLE token = nullptr;
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_TRUE(OpenProcessToken(self, TOKEN_QUERY, &token));
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint8_t> buffer(needed);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
    // The machine of the test is its own: its account is the machine's SYSTEM.
    WellKnown sids;
    EXPECT_TRUE(EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sids.system));
    BOOL member = FALSE;
    ASSERT_TRUE(CheckTokenMembership(token, sids.system, &member));
    EXPECT_TRUE(member);
    ASSERT_TRUE(CheckTokenMembership(nullptr, sids.interactive, &member));
    EXPECT_FALSE(member);  // SYSTEM is no interactive user
    EXPECT_FALSE(CheckTokenMembership(token, nullptr, &member));
    CloseHandle(token);
    CloseHandle(self);
}

std::string PeerPath() { return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "win32_test_peer").string(); }

// Without a system host a name is shared by one Linux user's processes alone: another user
// neither finds this user's objects nor can make one in their place (the names' folder is this
// user's, mode 0700). With a host the host's lists decide (the system host's tests).
TEST(NamedObjectSecurity, WithoutAHostAnotherUserNeitherFindsNorPlantsANamesObject) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    ::chmod(zeq::MachineRoot().c_str(), 0755);
    std::filesystem::create_directories(zeq::MachineRoot() / "registry");
    HANDLE ours = CreateEventA(nullptr, TRUE, FALSE, "Global\\users-own-event");
    ASSERT_NE(ours, nullptr);
    const std::string peer = PeerPath();
    EXPECT_EQ(zeq::test::RunAsTestUser(*user, peer.c_str(), "open-event", "users-own-event"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(zeq::test::RunAsTestUser(*user, peer.c_str(), "create-event", "users-own-event"), 0);
    EXPECT_EQ(WaitForSingleObject(ours, 0), WAIT_TIMEOUT);
    HANDLE again = CreateEventA(nullptr, TRUE, TRUE, "users-own-event");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    const std::string prefix = zeq::MachineObjectPrefix();
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        struct stat st {};
        if (entry.path().filename().string().starts_with(prefix) && ::lstat(entry.path().c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 077, 0u) << entry.path() << " is open to other users";
        }
    }
    CloseHandle(again);
    CloseHandle(ours);
}

}  // namespace
