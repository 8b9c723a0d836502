/*
 * Checks that a machine folder is set up once and then kept, that key names lead to the right
 * hive, that a user's hive file goes to that user, and that volatile keys end with a run. The
 * fixture sets the machine root to a scratch folder first, since EnsureMachine and the settings
 * calls take no path. Each test then calls EnsureMachine, directly or through OpenMachine, and
 * opens a Registry on the same folder, which hands out the shared hives to work on.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/registry/principals.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/hive_fixture.h"
#include "platform/base/codepage.h"

namespace zeq::reg::testing {
namespace {

// Keeps the setuid, setgid and sticky bits beside the permissions, so a comparison with 0700 also
// fails when one of those is set. If stat fails, the zeroed struct yields mode 0.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown removes the parent, so the machine has to stay one level below a folder that
        // belongs to this test alone.
        m_root = ScratchFolder("machine") / "machine";
        SetMachineRoot(m_root);
    }
    // Hives opened by OpenMachine are still open here, since the members are destroyed after
    // TearDown; Linux lets open files be unlinked.
    void TearDown() override { std::filesystem::remove_all(m_root.parent_path()); }
    // Creates the machine and opens its registry, HKEY_LOCAL_MACHINE and SYSTEM's hive.
    void OpenMachine() {
        ASSERT_TRUE(EnsureMachine());
        m_registry = std::make_unique<Registry>(m_root);
        ASSERT_EQ(m_registry->Machine(m_machine), Status::Ok);
        ASSERT_EQ(m_registry->User(SystemSid(), false, m_system), Status::Ok);
    }

    std::filesystem::path m_root;
    std::unique_ptr<Registry> m_registry;
    std::shared_ptr<Hive> m_machine;
    std::shared_ptr<Hive> m_system;
};

TEST_F(MachineTest, FirstUseCreatesTheMachineAndLaterUsesKeepIt) {
    std::string error;
    ASSERT_TRUE(EnsureMachine(&error)) << error;
    const MachineLayout layout(m_root);
    EXPECT_EQ(ModeOf(layout.registry), 0700u);
    EXPECT_EQ(ModeOf(layout.machineHive), 0600u);
    EXPECT_EQ(ModeOf(layout.UserHive(SystemSid())), 0600u);
    EXPECT_TRUE(std::filesystem::is_directory(layout.driveC / "Program Files" / "zeqbt"));
    EXPECT_TRUE(std::filesystem::is_directory(layout.run));
    EXPECT_TRUE(std::filesystem::is_directory(layout.log));
    const MachineSettings settings = LoadMachineSettings();
    EXPECT_EQ(settings.language, "English");
    EXPECT_FALSE(settings.btsnoopCapture);
    EXPECT_EQ(MachineSystemUid(m_root), ::geteuid());

    Registry registry(m_root);
    std::shared_ptr<Hive> machine;
    ASSERT_EQ(registry.Machine(machine), Status::Ok);
    KeyId services = 0;
    // The key is opened, not created: it has to come from EnsureMachine.
    ASSERT_EQ(machine->OpenKey(machine->Root(), u"SYSTEM\\CurrentControlSet\\Services", Access{},
                               services),
              Status::Ok);
    ASSERT_EQ(machine->SetValue(services, u"kept", kRegDword, Dword(7)), Status::Ok);
    // The extra value and the changed language mark the existing state. Had the second
    // EnsureMachine written its defaults again, the language would be back to English.
    MachineSettings changed = settings;
    changed.language = "Czech";
    ASSERT_TRUE(SaveMachineSettings(changed));

    ASSERT_TRUE(EnsureMachine(&error)) << error;
    Value v;
    EXPECT_EQ(machine->QueryValue(services, u"kept", v), Status::Ok);
    EXPECT_EQ(LoadMachineSettings().language, "Czech");
}

TEST_F(MachineTest, KeyNamesResolveToTheirHives) {
    OpenMachine();
    Registry& registry = *m_registry;
    const std::shared_ptr<Hive>& machine = m_machine;
    const std::shared_ptr<Hive>& system = m_system;
    const Sid user = LinuxUserSid(4321);
    // A name splits into its hive, the path left below it and the root in canonical spelling:
    // HKU\S-1-5-18\Software gives SYSTEM's hive, Software and HKEY_USERS\S-1-5-18. Names that
    // start with \REGISTRY keep that form in the root. For the NotFound rows only the status is
    // compared.
    const struct {
        const char16_t* name;
        Status status;
        Hive* hive;
        const char16_t* rest;
        const char16_t* root;
    } cases[] = {
        {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEQ", Status::Ok, machine.get(), u"SOFTWARE\\ZEQ",
         u"HKEY_LOCAL_MACHINE"},
        {u"hklm", Status::Ok, machine.get(), u"", u"HKEY_LOCAL_MACHINE"},
        {u"\\REGISTRY\\MACHINE\\SYSTEM", Status::Ok, machine.get(), u"SYSTEM", u"\\REGISTRY\\MACHINE"},
        {u"HKU\\S-1-5-18\\Software", Status::Ok, system.get(), u"Software",
         u"HKEY_USERS\\S-1-5-18"},
        {u"\\Registry\\User\\S-1-5-18", Status::Ok, system.get(), u"", u"\\REGISTRY\\USER\\S-1-5-18"},
        {u"HKEY_USERS\\S-1-22-1-999\\Software", Status::NotFound, nullptr, u"", u""},
        {u"HKEY_USERS\\..\\x", Status::NotFound, nullptr, u"", u""},
        {u"HKEY_CLASSES_ROOT\\x", Status::NotFound, nullptr, u"", u""},
        {u"\\REGISTRY\\OTHER", Status::NotFound, nullptr, u"", u""},
    };
    for (const auto& c : cases) {
        std::shared_ptr<Hive> hive;
        std::u16string rest;
        std::u16string root;
        ASSERT_EQ(registry.Resolve(c.name, user, hive, rest, &root), c.status)
            << Utf16ToUtf8(c.name);
        if (c.status == Status::Ok) {
            EXPECT_EQ(hive.get(), c.hive) << Utf16ToUtf8(c.name);
            EXPECT_EQ(rest, c.rest);
            EXPECT_EQ(root, c.root);
        }
    }
    // The current user's hive comes with its first use, and is that user's.
    std::shared_ptr<Hive> hive;
    std::u16string rest;
    ASSERT_EQ(registry.Resolve(u"HKCU\\Software", user, hive, rest), Status::Ok);
    EXPECT_EQ(hive->File(), MachineLayout(m_root).UserHive(user));
    SecurityDescriptor sd;
    ASSERT_EQ(hive->GetSecurity(hive->Root(), sd), Status::Ok);
    EXPECT_EQ(sd.owner, user);
    const auto users = registry.Users();
    // SYSTEM's hive and the one HKCU just brought: the failed lookup of S-1-22-1-999 must not have
    // added a third.
    EXPECT_EQ(users.size(), 2u);
}

TEST_F(MachineTest, AUsersHiveBelongsToThatUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file away";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_TRUE(EnsureMachine());
    Registry registry(m_root);
    std::shared_ptr<Hive> hive;
    // Root does the opening here, so without a change of owner the file would belong to uid 0 and,
    // at mode 0600, be closed to its user.
    ASSERT_EQ(registry.User(LinuxUserSid(nobody->pw_uid), true, hive), Status::Ok);
    struct stat st {};
    ASSERT_EQ(::stat(hive->File().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MachineTest, ANewRunDropsTheVolatileKeysOfEveryHive) {
    OpenMachine();
    Registry& registry = *m_registry;
    const std::shared_ptr<Hive>& machine = m_machine;
    const std::shared_ptr<Hive>& system = m_system;
    CreateOptions options;
    options.isVolatile = true;
    CreateResult r;
    // One volatile key in each of two hives, because a single StartRun must reach both, even
    // through handles opened before it.
    ASSERT_EQ(machine->CreateKey(machine->Root(), u"HARDWARE", options, r), Status::Ok);
    ASSERT_EQ(system->CreateKey(system->Root(), u"Volatile Environment", options, r), Status::Ok);
    const int64_t before = registry.Run();
    ASSERT_EQ(registry.StartRun(), Status::Ok);
    EXPECT_NE(registry.Run(), before);
    KeyId key = 0;
    EXPECT_EQ(machine->OpenKey(machine->Root(), u"HARDWARE", Access{}, key), Status::NotFound);
    EXPECT_EQ(system->OpenKey(system->Root(), u"Volatile Environment", Access{}, key),
              Status::NotFound);
    // SOFTWARE was set up by EnsureMachine and is not volatile, so the new run must leave it.
    EXPECT_EQ(machine->OpenKey(machine->Root(), u"SOFTWARE", Access{}, key), Status::Ok);
}

}  // namespace
}  // namespace zeq::reg::testing
