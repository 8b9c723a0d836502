// Named mappings, events, mutexes and semaphores through a running system host: shared between
// processes, each open checked by the host against the object's list for the opener's principal,
// the memory handed over with no more access than was granted.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/base/fork_for_exec.h"
#include "platform/base/machine.h"
#include "platform/base/tests/test_user.h"
#include "platform/syshost/tests/wait_for.h"
#include "platform/syshost/tests/descriptor.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/win32/windows.h"

namespace zeq::syshost::test {
namespace {

class NamedObjectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_machine.Start("syshost-objects"); }
    static void TearDownTestSuite() { s_machine.Stop(); }
    void SetUp() override { ASSERT_TRUE(s_machine.Running()); }

    static inline SuiteHost s_machine;
};

using Account = std::pair<uid_t, gid_t>;

// The peer opens the mapping with the access (r, w, all) and writes "peer's" when it may.
int Peer(const Account& as, const char* name, const char* access) {
    return zeq::test::RunAsTestUser(as, SYSHOST_TEST_PEER, "mapping-as-user", name, access);
}

char* MapWhole(HANDLE mapping) { return static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)); }

TEST_F(NamedObjectTest, AMappingIsSharedWithAnotherProcessAndGoesWithItsLastHolder) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the peer runs through the test user's helper, which needs root";
    }
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Global\\shared-map");
    ASSERT_NE(m, nullptr) << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    char* view = MapWhole(m);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0);  // a new mapping is zero-filled
    EXPECT_EQ(Peer({0, 0}, "shared-map", "w"), 0);
    EXPECT_STREQ(view, "peer's");

    HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, "shared-map");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(again);
    // A view keeps the mapping after its last handle.
    CloseHandle(m);
    HANDLE reopened = OpenFileMappingA(FILE_MAP_READ, FALSE, "shared-map");
    ASSERT_NE(reopened, nullptr);
    UnmapViewOfFile(view);
    CloseHandle(reopened);
    // The peer's handle and view go when the host sees its process end, which can come a moment
    // after this process has seen it exit.
    EXPECT_TRUE(WaitFor([] {
        HANDLE left = OpenFileMappingA(FILE_MAP_READ, FALSE, "shared-map");
        if (left == nullptr) {
            return GetLastError() == ERROR_FILE_NOT_FOUND;
        }
        CloseHandle(left);
        return false;
    })) << "the mapping outlived its last holder";
}

// Another Linux user (zeqtestuser, an interactive user, and nobody) gets from the host what each
// mapping's list grants it and nothing more; what it may not open it cannot change either, and the
// owner's data stays as it was.
TEST_F(NamedObjectTest, AnotherUserGetsWhatTheListGrantsAndNoMore) {
    const auto testUser = zeq::test::TestUser();
    const passwd* nobody = getpwnam("nobody");
    if (!testUser || nobody == nullptr) {
        GTEST_SKIP() << "needs root, the test user and the user nobody";
    }
    Descriptor serviceOnly({{SECURITY_LOCAL_SYSTEM_RID, GENERIC_ALL, SET_ACCESS},
                            {DOMAIN_ALIAS_RID_ADMINS, GENERIC_ALL, SET_ACCESS}});
    Descriptor readersToo({{SECURITY_LOCAL_SYSTEM_RID, GENERIC_ALL, SET_ACCESS},
                           {SECURITY_INTERACTIVE_RID, GENERIC_READ, SET_ACCESS}});
    Descriptor writersToo({{SECURITY_LOCAL_SYSTEM_RID, GENERIC_ALL, SET_ACCESS},
                           {SECURITY_INTERACTIVE_RID, GENERIC_READ | GENERIC_WRITE, SET_ACCESS}});
    struct Mapping {
        const char* name;
        SECURITY_ATTRIBUTES* attributes;
        HANDLE handle = nullptr;
        char* view = nullptr;
    } mappings[] = {{"service-map", serviceOnly.Attributes()},
                    {"readable-map", readersToo.Attributes()},
                    {"writable-map", writersToo.Attributes()}};
    for (Mapping& m : mappings) {
        m.handle = CreateFileMappingA(INVALID_HANDLE_VALUE, m.attributes, PAGE_READWRITE, 0, 4096, m.name);
        ASSERT_NE(m.handle, nullptr) << m.name << ": " << GetLastError();
        m.view = MapWhole(m.handle);
        ASSERT_NE(m.view, nullptr);
        std::strcpy(m.view, "owner's");
    }
    const struct {
        const char* name;
        const char* access;
        int error;  // the peer's exit code
        const char* after;  // the owner's view afterwards
    } cases[] = {
        {"service-map", "r", ERROR_ACCESS_DENIED, "owner's"},
        {"service-map", "all", ERROR_ACCESS_DENIED, "owner's"},
        {"readable-map", "all", ERROR_ACCESS_DENIED, "owner's"},
        {"readable-map", "r", 0, "owner's"},  // a view for reading only; writing refused
        {"writable-map", "w", 0, "peer's"},
    };
    for (const Account& account : {*testUser, Account{nobody->pw_uid, nobody->pw_gid}}) {
        for (const auto& c : cases) {
            Mapping& m = *std::find_if(std::begin(mappings), std::end(mappings),
                                       [&](const Mapping& x) { return std::strcmp(x.name, c.name) == 0; });
            std::strcpy(m.view, "owner's");
            EXPECT_EQ(Peer(account, c.name, c.access), c.error)
                << "uid " << account.first << ": " << c.name << " for " << c.access;
            EXPECT_STREQ(m.view, c.after) << "uid " << account.first << ": " << c.name << " for " << c.access;
        }
    }
    for (Mapping& m : mappings) {
        UnmapViewOfFile(m.view);
        CloseHandle(m.handle);
    }
}

// Makes and closes named events at the host; whether every one was made anew.
bool MakeEvents(const char* prefix, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
        if (event == nullptr || GetLastError() != ERROR_SUCCESS) {
            return false;
        }
        CloseHandle(event);
    }
    return true;
}

// A child forked after its parent spoke with the host (as a benchmark's client is) has a
// connection of its own: both are served at once, neither reads the other's replies.
TEST_F(NamedObjectTest, AForkedChildSpeaksToTheHostOnItsOwnConnection) {
    HANDLE parents = CreateEventA(nullptr, TRUE, FALSE, "parents-event");
    ASSERT_NE(parents, nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        HANDLE opened = OpenEventA(EVENT_MODIFY_STATE, FALSE, "parents-event");
        ::_exit(MakeEvents("childs-", 300) && opened != nullptr && SetEvent(opened) ? 0 : 1);
    }
    EXPECT_TRUE(MakeEvents("parents-", 300));
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(WaitForSingleObject(parents, 0), WAIT_OBJECT_0);
    CloseHandle(parents);
}

// The test user and nobody, when the test runs as root and both exist.
std::vector<Account> OtherUsers() {
    const auto testUser = zeq::test::TestUser();
    const passwd* nobody = getpwnam("nobody");
    if (!testUser || nobody == nullptr) {
        return {};
    }
    return {*testUser, Account{nobody->pw_uid, nobody->pw_gid}};
}

// The peer holding an object of its own as another user, killed when the test ends with it.
class Holder {
public:
    Holder(const Account& as, const char* kind, const char* name) : m_pid(ForkForExec()) {
        if (m_pid == 0) {
            if (!TakeUserInChild(as.first, as.second, ChildGroups::Drop)) {
                ::_exit(90);
            }
            ::execl(SYSHOST_TEST_PEER, SYSHOST_TEST_PEER, "hold-as-user", kind, name, static_cast<char*>(nullptr));
            ::_exit(91);
        }
    }
    ~Holder() { Kill(); }
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid;
};

// The maker of a kernel object as a string SID.
std::string OwnerOf(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return "";
    }
    LPSTR text = nullptr;
    std::string result = ConvertSidToStringSidA(owner, &text) ? text : "";
    LocalFree(text);
    LocalFree(descriptor);
    return result;
}

// What other users once could do to a machine's events, mutexes and semaphores through the one
// table every process mapped (clear a list, then open and signal a service's event; hold the
// table's lock; rewrite an object's state): each now goes through the host, which grants what
// the list grants and nothing else. Nothing of the machine lies in /dev/shm for them to write.
TEST_F(NamedObjectTest, AnotherUserSignalsOnlyWhatTheListGrants) {
    const std::vector<Account> others = OtherUsers();
    if (others.empty()) {
        GTEST_SKIP() << "needs root, the test user and the user nobody";
    }
    Descriptor serviceOnly({{SECURITY_LOCAL_SYSTEM_RID, GENERIC_ALL, SET_ACCESS},
                            {DOMAIN_ALIAS_RID_ADMINS, GENERIC_ALL, SET_ACCESS}});
    Descriptor usersToo({{SECURITY_LOCAL_SYSTEM_RID, GENERIC_ALL, SET_ACCESS},
                         {SECURITY_INTERACTIVE_RID, GENERIC_ALL, SET_ACCESS}});
    HANDLE serviceEvent = CreateEventA(serviceOnly.Attributes(), TRUE, FALSE, "Global\\service-event");
    HANDLE sharedEvent = CreateEventA(usersToo.Attributes(), TRUE, FALSE, "Global\\shared-event");
    HANDLE serviceSemaphore = CreateSemaphoreA(serviceOnly.Attributes(), 0, 1, "service-semaphore");
    HANDLE serviceMutex = CreateMutexA(serviceOnly.Attributes(), FALSE, "service-mutex");
    HANDLE plainMutex = CreateMutexA(nullptr, FALSE, "plain-mutex");
    ASSERT_TRUE(serviceEvent && sharedEvent && serviceSemaphore && serviceMutex && plainMutex) << GetLastError();
    const struct {
        const char* kind;
        const char* name;
        HANDLE ours;
        int error;  // the peer's exit code
        bool signalled;  // our object afterwards (a mutex: free)
    } cases[] = {
        {"event", "service-event", serviceEvent, ERROR_ACCESS_DENIED, false},
        {"event", "shared-event", sharedEvent, 0, true},
        {"semaphore", "service-semaphore", serviceSemaphore, ERROR_ACCESS_DENIED, false},
        {"mutex", "service-mutex", serviceMutex, ERROR_ACCESS_DENIED, true},
        {"mutex", "plain-mutex", plainMutex, 0, true},
        {"event", "no-such-event", nullptr, ERROR_FILE_NOT_FOUND, false},
    };
    for (const Account& account : others) {
        for (const auto& c : cases) {
            EXPECT_EQ(zeq::test::RunAsTestUser(account, SYSHOST_TEST_PEER, "signal-as-user", c.kind, c.name), c.error)
                << "uid " << account.first << ": " << c.name;
            if (c.ours != nullptr) {
                EXPECT_EQ(WaitForSingleObject(c.ours, 0), c.signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
                    << "uid " << account.first << ": " << c.name;
            }
            if (c.ours == sharedEvent) {
                ResetEvent(sharedEvent);
            }
            if (c.kind == std::string("mutex") && c.signalled) {
                EXPECT_TRUE(ReleaseMutex(c.ours));
            }
        }
    }
    const std::string prefix = zeq::MachineObjectPrefix();
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        struct stat st {};
        if (entry.path().filename().string().starts_with(prefix) && ::lstat(entry.path().c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 077, 0u) << entry.path() << " is open to other users";
        }
    }
    for (HANDLE h : {serviceEvent, sharedEvent, serviceSemaphore, serviceMutex, plainMutex}) {
        CloseHandle(h);
    }
}

// A name another user made first neither blocks nor plants what SYSTEM makes: SYSTEM's create
// takes the name for a new object of its own, the old one lives on for its holders. A mutex that
// other user's killed process held is abandoned to the next waiter.
TEST_F(NamedObjectTest, AnotherUsersObjectsNeitherBlockNorOutliveTheirHolder) {
    const std::vector<Account> others = OtherUsers();
    if (others.empty()) {
        GTEST_SKIP() << "needs root, the test user and the user nobody";
    }
    for (const Account& account : others) {
        const std::string them = "S-1-22-1-" + std::to_string(account.first);
        Holder squatter(account, "semaphore", "squatted-semaphore");
        HANDLE theirs = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (theirs = OpenSemaphoreA(SYNCHRONIZE, FALSE, "squatted-semaphore")); }));
        EXPECT_EQ(OwnerOf(theirs), them);
        HANDLE ours = CreateSemaphoreA(nullptr, 1, 1, "squatted-semaphore");
        ASSERT_NE(ours, nullptr);
        EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(OwnerOf(ours), "S-1-5-18");
        EXPECT_EQ(WaitForSingleObject(ours, 0), WAIT_OBJECT_0) << "as made, not as planted";
        EXPECT_EQ(OwnerOf(theirs), them) << "the old object keeps its holders";
        HANDLE again = CreateSemaphoreA(nullptr, 0, 1, "squatted-semaphore");
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "its own object is found";
        HANDLE unnamed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        EXPECT_EQ(OwnerOf(unnamed), "S-1-5-18");
        for (HANDLE h : {theirs, ours, again, unnamed}) {
            CloseHandle(h);
        }

        Holder owner(account, "mutex", "held-mutex");
        HANDLE mutex = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (mutex = OpenMutexA(SYNCHRONIZE, FALSE, "held-mutex")); }));
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
        owner.Kill();
        EXPECT_EQ(WaitForSingleObject(mutex, 30000), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(mutex));
        CloseHandle(mutex);
    }
}

}  // namespace
}  // namespace zeq::syshost::test
