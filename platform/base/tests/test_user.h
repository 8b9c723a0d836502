#pragma once
// A second Linux user for the tests of another principal: made (useradd) when it is missing and
// the test runs as root. Without root there is none, and the test says so and skips.
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/base/fork_for_exec.h"

namespace zeq::test {

inline constexpr const char* kTestUserName = "zeqtestuser";

// uid and gid of the test user, or nullopt (not root, or useradd failed).
inline std::optional<std::pair<uid_t, gid_t>> TestUser() {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    if (::getpwnam(kTestUserName) == nullptr &&
        std::system("useradd --system --no-create-home --shell /usr/sbin/nologin zeqtestuser >/dev/null 2>&1") != 0 &&
        ::getpwnam(kTestUserName) == nullptr) {
        return std::nullopt;
    }
    const passwd* pw = ::getpwnam(kTestUserName);
    return pw ? std::optional(std::pair{pw->pw_uid, pw->pw_gid}) : std::nullopt;
}

// Runs `program a1 a2 a3` as the test user in a child; its exit status, or -1 when it did not exit.
inline int RunAsTestUser(const std::pair<uid_t, gid_t>& user, const char* program, const char* a1,
                         const char* a2 = nullptr, const char* a3 = nullptr) {
    const pid_t pid = ForkForExec();
    if (pid == 0) {
        if (!TakeUserInChild(user.first, user.second, ChildGroups::Drop)) {
            ::_exit(90);
        }
        ::execl(program, program, a1, a2, a3, static_cast<char*>(nullptr));
        ::_exit(91);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zeq::test
