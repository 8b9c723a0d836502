#include "platform/registry/security.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include "platform/registry/principals.h"
#include "platform/registry/tests/hive_fixture.h"

namespace zeq::reg::testing {
namespace {

const Sid kAlice = LinuxUserSid(1001);
const Sid kBob = LinuxUserSid(1002);
const Principal kAliceUser{kAlice, {EveryoneSid(), InteractiveSid(), LinuxGroupSid(100)}};
const Principal kBobUser{kBob, {EveryoneSid(), InteractiveSid(), LinuxGroupSid(100)}};
const Principal kAdmin{LinuxUserSid(1003), {EveryoneSid(), InteractiveSid(), AdministratorsSid()}};

TEST(Sid, TextAndBinaryFormsRoundTrip) {
    for (const char* text : {"S-1-5-18", "S-1-5-32-544", "S-1-1-0", "S-1-22-1-1000",
                             "S-1-5-21-1-2-3-4294967295", "S-1-281474976710655"}) {
        const auto sid = Sid::Parse(std::string_view(text));
        ASSERT_TRUE(sid) << text;
        EXPECT_EQ(sid->ToString(), text);
        std::vector<uint8_t> bytes;
        sid->Encode(bytes);
        EXPECT_EQ(bytes.size(), sid->EncodedSize());
        EXPECT_EQ(Sid::Decode(bytes), sid);
    }
    for (const char* bad : {"", "S-1", "S-1-", "S-2-5", "S-1-5-", "S-1-5--1", "S-1-x", "S-1-5-4294967296",
                            "S-1-281474976710656", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
                            "S-1-5-18/..", "S-1-5-18 "}) {
        EXPECT_FALSE(Sid::Parse(std::string_view(bad))) << bad;
    }
    std::vector<uint8_t> bytes;
    SystemSid().Encode(bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}));
}

TEST(SecurityDescriptor, SelfRelativeFormRoundTripsAndRejectsEveryCut) {
    SecurityDescriptor sd;
    sd.owner = kAlice;
    sd.group = SystemSid();
    sd.daclProtected = true;
    sd.dacl = {{kAccessDeniedAce, 0, kKeySetValue, kBob},
               {kAccessAllowedAce, kContainerInheritAce, kKeyAllAccess, kAlice},
               {kAccessAllowedAce, kContainerInheritAce | kInheritOnlyAce, kKeyRead, EveryoneSid()}};
    const std::vector<uint8_t> bytes = EncodeSecurityDescriptor(sd);
    EXPECT_EQ(DecodeSecurityDescriptor(bytes), sd);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_FALSE(DecodeSecurityDescriptor(std::span(bytes.data(), cut))) << cut;
    }
    SecurityDescriptor open;
    open.daclPresent = false;
    EXPECT_EQ(DecodeSecurityDescriptor(EncodeSecurityDescriptor(open)), open);
}

TEST(AccessCheck, WalksTheListInOrder) {
    SecurityDescriptor sd;
    sd.owner = kAlice;
    sd.dacl = {{kAccessDeniedAce, 0, kKeySetValue, kBob},
               {kAccessAllowedAce, 0, kGenericRead | kKeySetValue, InteractiveSid()},
               {kAccessDeniedAce, 0, kKeyQueryValue, kBob},  // too late: already granted
               {kAccessAllowedAce, kInheritOnlyAce, kKeyAllAccess, kBob},
               {kAccessAllowedAce, 0, kKeyAllAccess, AdministratorsSid()}};
    const struct {
        const Principal* who;
        uint32_t desired;
        Status status;
        uint32_t granted;
    } cases[] = {
        {&kBobUser, kKeyRead, Status::Ok, kKeyRead},
        {&kBobUser, kKeySetValue, Status::AccessDenied, 0},
        {&kBobUser, kGenericRead, Status::Ok, kKeyRead},
        {&kBobUser, kDelete, Status::AccessDenied, 0},  // the inherit-only entry does not count
        {&kBobUser, kMaximumAllowed, Status::Ok, kKeyRead},
        {&kAliceUser, kKeyRead | kKeySetValue, Status::Ok, kKeyRead | kKeySetValue},
        {&kAliceUser, kWriteDac | kReadControl, Status::Ok, kWriteDac | kReadControl},  // owner
        {&kAliceUser, kDelete, Status::AccessDenied, 0},
        {&kAdmin, kKeyAllAccess, Status::Ok, kKeyAllAccess},
    };
    for (const auto& c : cases) {
        uint32_t granted = 1;
        EXPECT_EQ(AccessCheck(sd, *c.who, c.desired, granted), c.status)
            << c.who->user.ToString() << " " << std::hex << c.desired;
        EXPECT_EQ(granted, c.granted) << c.who->user.ToString() << " " << std::hex << c.desired;
    }
    SecurityDescriptor none;
    none.daclPresent = false;
    uint32_t granted = 0;
    EXPECT_EQ(AccessCheck(none, kBobUser, kKeyAllAccess, granted), Status::Ok);
    SecurityDescriptor empty;  // a list without entries grants nothing
    EXPECT_EQ(AccessCheck(empty, kBobUser, kKeyQueryValue, granted), Status::AccessDenied);
    EXPECT_EQ(AccessCheck(empty, kBobUser, kMaximumAllowed, granted), Status::AccessDenied);
}

TEST(InheritSecurity, ContainerEntriesPropagateAsTheFlagsSay) {
    SecurityDescriptor parent;
    parent.owner = SystemSid();
    parent.dacl = {{kAccessAllowedAce, kContainerInheritAce, kKeyAllAccess, kAlice},
                   {kAccessAllowedAce, kContainerInheritAce | kNoPropagateInheritAce, kKeyRead, kBob},
                   {kAccessAllowedAce, kContainerInheritAce | kInheritOnlyAce, kKeyRead, EveryoneSid()},
                   {kAccessAllowedAce, 0, kKeyAllAccess, AdministratorsSid()}};
    const SecurityDescriptor child = InheritSecurity(parent, nullptr, kAlice);
    EXPECT_EQ(child.owner, kAlice);
    ASSERT_EQ(child.dacl.size(), 3u);
    EXPECT_EQ(child.dacl[0].flags, kContainerInheritAce | kInheritedAce);
    EXPECT_EQ(child.dacl[1].flags, kInheritedAce);  // stops here
    EXPECT_EQ(child.dacl[2].flags, kContainerInheritAce | kInheritedAce);  // now effective
    const SecurityDescriptor grandchild = InheritSecurity(child, nullptr, kAlice);
    ASSERT_EQ(grandchild.dacl.size(), 2u);
    EXPECT_EQ(grandchild.dacl[0].sid, kAlice);
    EXPECT_EQ(grandchild.dacl[1].sid, EveryoneSid());

    SecurityDescriptor explicitSd;
    explicitSd.dacl = {{kAccessAllowedAce, 0, kKeyRead, kBob}};
    const SecurityDescriptor merged = InheritSecurity(parent, &explicitSd, kAlice);
    ASSERT_EQ(merged.dacl.size(), 4u);
    EXPECT_EQ(merged.dacl[0].sid, kBob);
    explicitSd.daclProtected = true;
    EXPECT_EQ(InheritSecurity(parent, &explicitSd, kAlice).dacl.size(), 1u);
}

// The store's keys, checked for callers: a service's private key, as its account creates it.
TEST_F(HiveTest, AnotherPrincipalIsDeniedAndSubkeysInheritTheList) {
    SecurityDescriptor privateSd;
    privateSd.daclProtected = true;
    privateSd.dacl = {{kAccessAllowedAce, kContainerInheritAce, kKeyAllAccess, kAlice},
                      {kAccessAllowedAce, kContainerInheritAce, kKeyAllAccess, AdministratorsSid()}};
    CreateOptions options;
    options.caller = &kAliceUser;
    options.security = &privateSd;
    options.desired = kKeyAllAccess;
    CreateResult service;
    // Interactive users may read HKEY_LOCAL_MACHINE but not create in it.
    EXPECT_EQ(m_hive->CreateKey(m_hive->Root(), u"Software\\ZEQ\\KestrixService", options, service),
              Status::AccessDenied);
    Create(u"Software\\ZEQ");
    KeyId zeq = 0;
    ASSERT_EQ(Open(u"Software\\ZEQ", zeq), Status::Ok);
    SecurityDescriptor grant;
    grant.dacl = {{kAccessAllowedAce, 0, kKeyCreateSubKey | kKeyRead, InteractiveSid()}};
    ASSERT_EQ(m_hive->SetSecurity(zeq, kDaclSecurityInformation, grant), Status::Ok);
    ASSERT_EQ(m_hive->CreateKey(zeq, u"KestrixService", options, service), Status::Ok);
    EXPECT_EQ(service.granted, kKeyAllAccess);

    CreateOptions child = options;
    child.security = nullptr;
    CreateResult device;
    ASSERT_EQ(m_hive->CreateKey(service.key, u"DEV0000", child, device), Status::Ok);
    SecurityDescriptor sd;
    ASSERT_EQ(m_hive->GetSecurity(device.key, sd), Status::Ok);
    EXPECT_EQ(sd.owner, kAlice);
    ASSERT_EQ(sd.dacl.size(), 2u);
    EXPECT_EQ(sd.dacl[0].flags & kInheritedAce, kInheritedAce);

    for (const char16_t* path : {u"Software\\ZEQ\\KestrixService", u"Software\\ZEQ\\KestrixService\\DEV0000"}) {
        KeyId key = 0;
        uint32_t granted = 0;
        EXPECT_EQ(m_hive->OpenKey(m_hive->Root(), path, Access{&kBobUser, kKeyRead}, key, &granted),
                  Status::AccessDenied);
        EXPECT_EQ(granted, 0u);
        EXPECT_EQ(m_hive->OpenKey(m_hive->Root(), path, Access{&kAliceUser, kKeyAllAccess}, key),
                  Status::Ok);
        EXPECT_EQ(m_hive->OpenKey(m_hive->Root(), path, Access{&kAdmin, kKeyRead}, key), Status::Ok);
        EXPECT_EQ(m_hive->OpenKey(m_hive->Root(), path, Access{nullptr, kKeyAllAccess}, key),
                  Status::Ok);  // kernel mode: never checked
    }
    CreateOptions bob = child;
    bob.caller = &kBobUser;
    CreateResult denied;
    EXPECT_EQ(m_hive->CreateKey(service.key, u"Intruder", bob, denied), Status::AccessDenied);
}

TEST_F(HiveTest, ReplacedListsTakeEffectAndOwnersNeedAnOwner) {
    const KeyId key = Create(u"Repair");
    SecurityDescriptor grant;  // interactive users read, Administrators everything
    grant.dacl = {{kAccessAllowedAce, 0, kKeyRead, InteractiveSid()},
                  {kAccessAllowedAce, 0, kKeyAllAccess, AdministratorsSid()}};
    ASSERT_EQ(m_hive->SetSecurity(key, kDaclSecurityInformation, grant), Status::Ok);
    uint32_t granted = 0;
    EXPECT_EQ(m_hive->CheckAccess(key, kBobUser, kKeyRead, granted), Status::Ok);
    EXPECT_EQ(m_hive->CheckAccess(key, kBobUser, kKeySetValue, granted), Status::AccessDenied);
    EXPECT_EQ(m_hive->CheckAccess(key, kAdmin, kKeyAllAccess, granted), Status::Ok);
    SecurityDescriptor sd;
    ASSERT_EQ(m_hive->GetSecurity(key, sd), Status::Ok);
    EXPECT_EQ(sd.owner, SystemSid());  // untouched by a list change
    EXPECT_EQ(m_hive->SetSecurity(key, kOwnerSecurityInformation, SecurityDescriptor{}),
              Status::InvalidParameter);
}

TEST(Principals, MachineAccountsAndGroups) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const group* nobodyGroup = ::getgrgid(nobody->pw_gid);
    ASSERT_NE(nobodyGroup, nullptr);

    EXPECT_EQ(PrincipalForUid(0, 4242, "none").user, SystemSid());
    EXPECT_EQ(PrincipalForUid(4242, 4242, "none").user, SystemSid());
    EXPECT_TRUE(PrincipalForUid(4242, 4242, "none").Holds(AdministratorsSid()));

    const Principal plain = PrincipalForUid(nobody->pw_uid, 4242, "no-such-group");
    EXPECT_EQ(plain.user, LinuxUserSid(nobody->pw_uid));
    EXPECT_TRUE(plain.Holds(EveryoneSid()));
    EXPECT_TRUE(plain.Holds(InteractiveSid()));
    EXPECT_TRUE(plain.Holds(LinuxGroupSid(nobody->pw_gid)));
    EXPECT_FALSE(plain.Holds(AdministratorsSid()));
    EXPECT_FALSE(plain.Holds(SystemSid()));
    EXPECT_TRUE(PrincipalForUid(nobody->pw_uid, 4242, nobodyGroup->gr_name).Holds(AdministratorsSid()));
    EXPECT_EQ(LinuxUidOf(LinuxUserSid(1000)), uid_t(1000));
    EXPECT_FALSE(LinuxUidOf(LinuxGroupSid(1000)));
}

}  // namespace
}  // namespace zeq::reg::testing
