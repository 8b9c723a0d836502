// Two processes of one machine share named objects; the peer is win32_test_peer, started by
// CreateProcessA from the test's own folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/base/machine.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/windows.h"

namespace {

struct Peer {
    PROCESS_INFORMATION pi{};
    explicit Peer(const std::string& arguments) {
        std::string line = "win32_test_peer " + arguments;
        EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
            << GetLastError();
    }
    ~Peer() {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    DWORD ExitCode() {
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
};

TEST(CrossProcess, NamedEventBothWays) {
    HANDLE toPeer = CreateEventA(nullptr, FALSE, FALSE, "Global\\to-peer");
    HANDLE fromPeer = CreateEventA(nullptr, TRUE, FALSE, "from-peer");
    Peer waiter("event-wait Global\\to-peer 10000");
    Peer setter("event-set Local\\from-peer");
    EXPECT_EQ(WaitForSingleObject(fromPeer, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(setter.ExitCode(), 0u);
    SetEvent(toPeer);
    EXPECT_EQ(waiter.ExitCode(), WAIT_OBJECT_0);
    CloseHandle(toPeer);
    CloseHandle(fromPeer);
}

// A mutex whose owner is killed holding it is abandoned: found by a wait that sleeps while the
// owner dies, and by one shorter than a sleeping wait's look at owners (it looks before it gives
// up).
TEST(CrossProcess, MutexOfAKilledOwnerIsAbandoned) {
    struct Case {
        std::string name;
        bool ownerGoneFirst;
        DWORD waitMs;
    };
    for (const Case& c : {Case{"long", false, 10000}, Case{"short", true, 2}}) {
        const std::string mutex = c.name + "-mutex";
        const std::string readyName = c.name + "-ready";
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
        Peer owner("mutex-hold " + mutex + " " + readyName);
        ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0) << c.name;
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, mutex.c_str());
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT) << c.name;
        ::kill(static_cast<pid_t>(owner.pi.dwProcessId), SIGKILL);  // no chance to release anything
        if (c.ownerGoneFirst) {
            ASSERT_EQ(WaitForSingleObject(owner.pi.hProcess, 10000), WAIT_OBJECT_0) << c.name;
        }
        EXPECT_EQ(WaitForSingleObject(m, c.waitMs), WAIT_ABANDONED) << c.name;
        EXPECT_TRUE(ReleaseMutex(m)) << c.name;
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << c.name;
        ReleaseMutex(m);
        CloseHandle(m);
        CloseHandle(ready);
    }
}

// Without a system host a machine's names are files in a folder of the user's in /dev/shm: a
// process killed while holding a name leaves its file, and the next last holder of a name removes
// it and then the folder, now empty; a name made afterwards makes the folder again. On a machine of
// the test's own, so that no other test's names stay in the folder.
TEST(CrossProcess, TheFolderOfNamesGoesWithItsLastNameAndWhatDeadProcessesLeft) {
    const std::filesystem::path previous = zeq::MachineRoot();
    zeq::SetMachineRoot(previous / "names");
    std::filesystem::create_directories(zeq::MachineRoot() / "drive_c");
    const std::filesystem::path folder =
        "/dev/shm/" + zeq::MachineObjectPrefix() + "-objects-" + std::to_string(::geteuid());
    const auto listing = [&folder] {
        std::string names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            names += " " + entry.path().filename().string();
        }
        return names;
    };
    // A system host starting or stopping anywhere sweeps what dead processes left in the folders
    // of every machine of its user: a leftover it takes first is left again.
    bool left = false;
    for (int attempt = 0; attempt < 10 && !left; ++attempt) {
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "leftover-ready");
        ASSERT_NE(ready, nullptr);
        {
            Peer holder("semaphore-hold leftover-semaphore leftover-ready");
            ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
            ::kill(static_cast<pid_t>(holder.pi.dwProcessId), SIGKILL);  // no chance to remove its name
            ASSERT_EQ(WaitForSingleObject(holder.pi.hProcess, 10000), WAIT_OBJECT_0);
        }
        left = std::filesystem::exists(folder / "leftover-semaphore");
        CloseHandle(ready);
        EXPECT_FALSE(std::filesystem::exists(folder)) << "left:" << listing();
    }
    EXPECT_TRUE(left) << "no killed holder's name was left";
    HANDLE again = CreateEventA(nullptr, TRUE, FALSE, "leftover-ready");
    EXPECT_NE(again, nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder / "leftover-ready"));
    CloseHandle(again);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "left:" << listing();
    zeq::SetMachineRoot(previous);
}

// Two processes take the same two mutexes at once, each naming them in the other order: the
// locks of a wait for all are taken in one order in every process, so neither waits on the other
// for good.
TEST(CrossProcess, WaitsForAllOfTheSameObjectsInOppositeOrdersBothProceed) {
    Peer other("take-both pair-second pair-first 2000");
    HANDLE both[2] = {CreateMutexA(nullptr, FALSE, "pair-first"), CreateMutexA(nullptr, FALSE, "pair-second")};
    ASSERT_TRUE(both[0] && both[1]);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, 30000), WAIT_OBJECT_0) << "round " << i;
        ReleaseMutex(both[0]);
        ReleaseMutex(both[1]);
    }
    EXPECT_EQ(other.ExitCode(), 0u);
    CloseHandle(both[0]);
    CloseHandle(both[1]);
}

TEST(CrossProcess, SemaphoreHoldsItsMaximum) {
    HANDLE s = CreateSemaphoreA(nullptr, 0, 2, "shared-semaphore");
    Peer releaser("semaphore-release shared-semaphore 3");
    EXPECT_EQ(releaser.ExitCode(), 2u);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
}

// Views for all access share the memory; only FILE_MAP_COPY alone gives a private copy.
TEST(CrossProcess, AViewForAllAccessWritesTheSharedMemory) {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "all-access-map");
    ASSERT_NE(m, nullptr);
    auto* all = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* other = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    auto* copy = static_cast<char*>(MapViewOfFile(m, FILE_MAP_COPY, 0, 0, 0));
    ASSERT_TRUE(all && other && copy);
    all[0] = 'a';
    EXPECT_EQ(other[0], 'a');
    copy[1] = 'c';
    EXPECT_EQ(other[1], 0);
    for (char* view : {all, other, copy}) {
        UnmapViewOfFile(view);
    }
    CloseHandle(m);
}

TEST(CrossProcess, AnOpenerLearnsTheMappingsSizeFromItsView) {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096 + 32, "sized-map");
    HANDLE opened = OpenFileMappingA(FILE_MAP_READ, FALSE, "sized-map");
    ASSERT_NE(opened, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(view + 4100, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.BaseAddress, view);
    EXPECT_EQ(info.RegionSize % 4096, 0u);
    EXPECT_GE(info.RegionSize, 4096u + 32u);
    EXPECT_LT(info.RegionSize, 3u * 4096u);
    EXPECT_EQ(info.Protect, PAGE_READONLY);
    EXPECT_EQ(info.Type, MEM_MAPPED);
    EXPECT_EQ(VirtualQuery(&info, &info, sizeof info), 0u);  // not a view
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    UnmapViewOfFile(view);
    CloseHandle(opened);
    CloseHandle(m);
}

TEST(CrossProcess, WaitForManyObjectsOfSeveralProcesses) {
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "many-a");
    HANDLE b = CreateEventA(nullptr, TRUE, FALSE, "many-b");
    HANDLE events[2] = {a, b};
    Peer setter("event-set many-b");
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 10000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(setter.ExitCode(), 0u);
    // A process handle is signalled when the process ends.
    Peer quitter("exit 3");
    HANDLE both[2] = {a, quitter.pi.hProcess};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(quitter.ExitCode(), 3u);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(CrossProcess, NoShareOpenOfAHeldFileFailsAndTruncatesNothing) {
    HANDLE f = CreateFileA("C:\\held.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, "keep", 4, &n, nullptr);
    CloseHandle(f);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "file-ready");
    Peer holder("file-hold C:\\held.txt file-ready");
    ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(CreateFileA("C:\\held.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(CreateFileA("C:\\held.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          TRUNCATE_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileA("C:\\held.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    TerminateProcess(holder.pi.hProcess, 5);
    EXPECT_EQ(holder.ExitCode(), 5u);
    HANDLE r = CreateFileA("C:\\held.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(r, nullptr), 4u);
    CloseHandle(r);
    CloseHandle(ready);
}

TEST(Processes, CommandLineByTheWindowsRules) {
    Peer quoting("quoting \"a b\" x\\\"y c:\\dir\\");
    EXPECT_EQ(quoting.ExitCode(), 0u);
    PROCESS_INFORMATION pi{};
    char line[] = "peer exit 9";  // with an application name the first word is only argv[0]
    ASSERT_TRUE(CreateProcessA("C:\\Program Files\\zeqbt\\win32_test_peer.exe", line, nullptr, nullptr, FALSE, 0,
                               nullptr, "C:\\", nullptr, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 9u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST(Processes, ExitDetachesDllsWhileTheirThreadsCanStillBeStopped) {
    ::setenv("ZEQ_DLL_PATH", ZEQ_TEST_DLL_DIR, 1);  // the peer inherits it
    Peer user("dll-exit C:\\detach.txt");
    EXPECT_EQ(user.ExitCode(), 0u);
    HANDLE f = CreateFileA("C:\\detach.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    char text[32] = {};
    DWORD n = 0;
    ReadFile(f, text, sizeof text, &n, nullptr);
    EXPECT_EQ(std::string(text, n), "worker-ended");
    CloseHandle(f);
}

TEST(Processes, WinExecAndExitCodes) {
    EXPECT_GT(WinExec("win32_test_peer exit 0", SW_HIDE), 31u);
    EXPECT_EQ(WinExec("no-such-program", SW_HIDE), ERROR_FILE_NOT_FOUND);
    Peer child("exit 42");
    EXPECT_EQ(child.ExitCode(), 42u);
    HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    GetExitCodeProcess(opened, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    CloseHandle(opened);
}

}  // namespace
