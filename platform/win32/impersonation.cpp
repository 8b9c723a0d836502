// Tokens and per-thread impersonation. A thread wears another identity through its file-system
// ids (setfsuid, setfsgid) and its supplementary groups; all three are per thread in the kernel,
// but glibc's setgroups changes every thread of the process, so the groups go by raw system call.
#include "platform/win32/impersonation.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "platform/win32/token.h"

namespace zeq::win32 {

Identity OwnIdentity() {
    Identity who{::geteuid(), ::getegid(), {}};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        who.groups.resize(static_cast<size_t>(count));
        who.groups.resize(static_cast<size_t>(::getgroups(count, who.groups.data())));
    }
    return who;
}

namespace {

// A process's status file whole, or nothing when the process is gone: one that ends while its
// file is read fails the read with ESRCH (a stream would throw).
std::optional<std::string> ReadStatusFile(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            ::close(fd);
            return got == 0 ? std::optional(std::move(text)) : std::nullopt;
        }
    }
}

}  // namespace

std::optional<Identity> IdentityOf(pid_t pid) {
    const std::optional<std::string> text = ReadStatusFile(pid);
    if (!text) {
        return std::nullopt;
    }
    std::istringstream status(*text);
    Identity who;
    bool haveUid = false;
    bool haveGid = false;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line.substr(line.find(':') + 1));
        unsigned long real = 0;
        unsigned long effective = 0;
        if (line.starts_with("Uid:") && (fields >> real >> effective)) {
            who.uid = static_cast<uid_t>(effective);
            haveUid = true;
        } else if (line.starts_with("Gid:") && (fields >> real >> effective)) {
            who.gid = static_cast<gid_t>(effective);
            haveGid = true;
        } else if (line.starts_with("Groups:")) {
            for (unsigned long group = 0; fields >> group;) {
                who.groups.push_back(static_cast<gid_t>(group));
            }
        }
    }
    if (!haveUid || !haveGid) {
        return std::nullopt;
    }
    return who;
}

}  // namespace zeq::win32

namespace {

using zeq::win32::Identity;
using zeq::win32::Token;
using zeq::win32::InsertHandle;
using zeq::win32::LookupAs;

// The thread's own identity while it wears another (its groups read before they changed).
thread_local std::optional<Identity> t_own;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The thread's file-system identity becomes `who` (groups first: they need the privilege that
// setfsuid to another user takes away).
bool Wear(const Identity& who) {
    if (::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0) {
        return false;
    }
    ::setfsgid(who.gid);
    ::setfsuid(who.uid);
    // setfsuid answers the previous id whatever happened: check the new one took.
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == who.uid &&
           static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == who.gid;
}

}  // namespace

BOOL WINAPI DuplicateTokenEx(HANDLE existingToken, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL,
                             TOKEN_TYPE, PHANDLE newToken) {
    const auto token = LookupAs<Token>(existingToken);
    if (!token) {
        return FALSE;
    }
    if (newToken == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *newToken = InsertHandle(std::make_shared<Token>(token->Who()));
    return TRUE;
}

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token) {
    const auto object = LookupAs<Token>(token);
    if (!object) {
        return FALSE;
    }
    if (::geteuid() != 0) {
        // Without the privilege only the process's own account can be worn, which it wears already.
        return object->Uid() == ::geteuid() ? TRUE : Fail(ERROR_ACCESS_DENIED);
    }
    if (!t_own) {
        t_own = zeq::win32::OwnIdentity();
    }
    if (!Wear(object->Who())) {
        RevertToSelf();
        return Fail(ERROR_ACCESS_DENIED);
    }
    return TRUE;
}

BOOL WINAPI RevertToSelf() {
    if (t_own) {
        Wear(*t_own);
        t_own.reset();
    }
    return TRUE;
}

BOOL WINAPI SetThreadToken(PHANDLE thread, HANDLE token) {
    if (thread != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return token == nullptr ? RevertToSelf() : ImpersonateLoggedOnUser(token);
}
