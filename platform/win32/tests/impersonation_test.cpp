// Impersonation: a thread wearing another process's token makes files as that user, the other
// threads stay themselves, and RevertToSelf gives the thread back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/base/tests/test_user.h"
#include "platform/win32/windows.h"

namespace {

uid_t OwnerOfNewFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return static_cast<uid_t>(-1);
    }
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    return st.st_uid;
}

TEST(Impersonation, OwnTokenCanBeWornAndCopied) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token));
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation, &copy));
    EXPECT_TRUE(ImpersonateLoggedOnUser(copy));
    EXPECT_TRUE(RevertToSelf());
    EXPECT_TRUE(SetThreadToken(nullptr, copy));
    EXPECT_TRUE(SetThreadToken(nullptr, nullptr));
    HANDLE self = GetCurrentThread();
    EXPECT_FALSE(SetThreadToken(&self, copy)) << "only the calling thread";
    EXPECT_FALSE(ImpersonateLoggedOnUser(nullptr));
    CloseHandle(copy);
    CloseHandle(token);
}

TEST(Impersonation, AThreadWearsAnotherUsersTokenAlone) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "needs root for a second user";
    }
    // A process of the other user to take the token from.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 || ::setuid(user->first) != 0) {
            ::_exit(90);
        }
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zeq-impersonation-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    const std::filesystem::path secret = folder / "root-only";
    ASSERT_EQ(OwnerOfNewFile(secret), 0u);

    // The child has switched once /proc says so; its token is taken after that.
    HANDLE token = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // a loaded machine
    while (token == nullptr && std::chrono::steady_clock::now() < deadline) {
        struct stat st {};
        if (::stat(("/proc/" + std::to_string(child)).c_str(), &st) == 0 && st.st_uid == user->first) {
            HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child));
            if (process != nullptr) {
                OpenProcessToken(process, TOKEN_DUPLICATE | TOKEN_QUERY, &token);
                CloseHandle(process);
            }
        }
        std::this_thread::yield();
    }
    ASSERT_NE(token, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation, &copy));

    // A thread that runs beside the impersonating one, started before it.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uid_t otherThread = 1;
    std::thread other([&] {
        WaitForSingleObject(go, INFINITE);
        otherThread = OwnerOfNewFile(folder / "other-thread");
    });

    ASSERT_TRUE(ImpersonateLoggedOnUser(copy));
    EXPECT_EQ(OwnerOfNewFile(folder / "as-user"), user->first);
    EXPECT_LT(::open(secret.c_str(), O_RDONLY | O_CLOEXEC), 0) << "the user cannot read root's file";
    SetEvent(go);
    other.join();
    CloseHandle(go);
    EXPECT_EQ(otherThread, 0u) << "impersonation is the thread's alone";
    ASSERT_TRUE(RevertToSelf());
    EXPECT_EQ(OwnerOfNewFile(folder / "after"), 0u);
    const int fd = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    ::close(fd);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    CloseHandle(copy);
    CloseHandle(token);
    std::filesystem::remove_all(folder);
}

}  // namespace
