#include "platform/syshost/logon.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/trace.h"
#include "platform/syshost/program_line.h"

namespace zeq::syshost {
namespace {

const TraceTag kTag("syshost");
constexpr std::u16string_view kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;

// Who the programs run as when that is not the host's own user: the user's group and groups.
struct Account {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

std::optional<Account> AccountOf(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    Account account{uid, entry.pw_gid, std::vector<gid_t>(64)};
    int count = static_cast<int>(account.groups.size());
    while (getgrouplist(entry.pw_name, entry.pw_gid, account.groups.data(), &count) < 0) {
        account.groups.resize(static_cast<size_t>(count) + 1);
        count = static_cast<int>(account.groups.size());
    }
    account.groups.resize(static_cast<size_t>(count));
    return account;
}

// In the child of a fork: only calls that are safe there. Never returns.
[[noreturn]] void BecomeProgram(const std::filesystem::path& program, char* const* argv, int null,
                                const std::optional<Account>& account) {
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD}) {
        sigaction(signal, &defaults, nullptr);
    }
    dup2(null, STDIN_FILENO);
    if (account && (setgroups(account->groups.size(), account->groups.data()) != 0 || setgid(account->gid) != 0 ||
                    setuid(account->uid) != 0)) {
        _exit(127);
    }
    execv(program.c_str(), argv);
    _exit(127);
}

// Starts the program as the user and lets it go (a grandchild: nothing of it stays with the
// host); false when it could not be started.
bool StartDetached(const std::filesystem::path& program, std::vector<std::string>& args, uid_t uid) {
    std::optional<Account> account;
    if (uid != geteuid()) {
        if (geteuid() != 0 || !(account = AccountOf(uid))) {
            return false;
        }
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) {
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            BecomeProgram(program, argv.data(), null, account);
        }
        _exit(0);
    }
    close(null);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

size_t StartRunPrograms(reg::Registry& registry, uid_t uid) {
    std::shared_ptr<reg::Hive> hive;
    reg::KeyId key{};
    if (registry.Machine(hive) != reg::Status::Ok ||
        hive->OpenKey(hive->Root(), kRunKey, reg::Access{}, key) != reg::Status::Ok) {
        return 0;
    }
    size_t started = 0;
    reg::Value value;
    for (uint32_t i = 0; hive->EnumValue(key, i, value) == reg::Status::Ok; ++i) {
        const std::string name = Utf16ToUtf8(value.name);
        std::filesystem::path program;
        std::vector<std::string> args;
        if ((value.type != kRegSz && value.type != kRegExpandSz) ||
            !ProgramOf(RegistryText(value.data), program, args)) {
            ZEQ_TRACE(kTag, "Run value %s names no program", name.c_str());
        } else if (!StartDetached(program, args, uid)) {
            ZEQ_TRACE(kTag, "Run value %s: %s not started as uid %u", name.c_str(), program.c_str(), uid);
        } else {
            ZEQ_TRACE(kTag, "Run value %s: %s started as uid %u", name.c_str(), program.c_str(), uid);
            ++started;
        }
    }
    return started;
}

}  // namespace zeq::syshost
