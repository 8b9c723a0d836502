#include "platform/win32/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/base/programs.h"
#include "platform/base/trace.h"
#include "platform/win32/ansi.h"
#include "platform/win32/nls.h"
#include "platform/win32/sync_object.h"
#include "platform/win32/threads.h"
#include "platform/win32/wait.h"
#include "platform/win32/win_paths.h"

extern char** environ;

namespace zeq::win32 {
namespace {

const TraceTag kProcessTag("win32.process");

// The Linux executable of a program named the Windows way.
DWORD FindProgram(const std::string& program, std::filesystem::path& out) {
    std::filesystem::path mapped;
    if (program.find_first_of("\\/:") != std::string::npos) {
        if (const DWORD error = ToLinuxPath(program.c_str(), mapped); error != ERROR_SUCCESS) {
            return error;
        }
    }
    const std::optional<std::filesystem::path> found = FindProgramFile(mapped, program);
    if (!found) {
        return ERROR_FILE_NOT_FOUND;
    }
    out = *found;
    return ERROR_SUCCESS;
}

// A process handle: the process as this process opened it (a pidfd, and its id), which no other
// process can change: TerminateProcess ends that process and no other.
class ProcessHandle final : public KernelObject {
public:
    ProcessHandle(std::shared_ptr<SyncPage> page, pid_t pid, uint64_t startTime)
        : KernelObject(ObjectType::Process, std::move(page), SelfSid()),
          m_pid(pid),
          m_startTime(startTime),
          m_pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~ProcessHandle() override {
        if (m_pidfd >= 0) {
            ::close(m_pidfd);
        }
    }
    pid_t Pid() const { return m_pid; }
    bool Alive() const { return zeq::win32::Alive(m_pid, 0, m_startTime); }
    // SIGKILL to the process; an errno value, 0 when it went.
    int Kill() const {
        if (m_pidfd >= 0) {
            return ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0) == 0 ? 0 : errno;
        }
        return ::kill(m_pid, SIGKILL) == 0 ? 0 : errno;  // a kernel without pidfds
    }

private:
    const pid_t m_pid;
    const uint64_t m_startTime;
    const int m_pidfd;
};

// A process or thread object for a process of the host.
HANDLE ProcessObject(ObjectType type, pid_t pid, pid_t parent) {
    auto page = SyncPage::Unnamed(syshost::SyncStart{static_cast<syshost::ObjectKind>(type), 0, 0, 0});
    if (!page) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    syshost::SyncState& s = page->State();
    s.pid = pid;
    s.tid = pid;
    s.startTime = ReadProcStat(pid).startTime;
    s.parentPid = parent;
    s.exitCode = STILL_ACTIVE;
    if (type == ObjectType::Process) {
        const uint64_t startTime = s.startTime;
        return InsertHandle(std::make_shared<ProcessHandle>(std::move(page), pid, startTime));
    }
    return InsertHandle(std::make_shared<KernelObject>(type, std::move(page), SelfSid()));
}

std::shared_ptr<ProcessHandle> ProcessOf(HANDLE process) { return LookupAs<ProcessHandle>(process); }

}  // namespace

pid_t ProcessIdOf(HANDLE process) {
    const auto object = ProcessOf(process);
    return object ? object->Pid() : 0;
}

std::shared_ptr<HandleObject> CurrentProcessObject() {
    HANDLE h = ProcessObject(ObjectType::Process, ::getpid(), 0);
    return h ? RemoveHandle(h) : nullptr;
}

}  // namespace zeq::win32

using namespace zeq::win32;

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

HANDLE WINAPI GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL, DWORD, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA,
                           LPPROCESS_INFORMATION processInformation) {
    std::vector<std::string> words = zeq::SplitCommandLine(commandLine ? commandLine : "");
    const std::string program = applicationName ? applicationName : (words.empty() ? "" : words.front());
    if (program.empty()) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (applicationName || words.empty()) {
        words.insert(words.begin(), program);  // the command line is the arguments only
        if (applicationName && commandLine) {
            words.erase(words.begin() + 1);  // ... its first word names the program, as argv[0]
        }
    }
    std::filesystem::path executable;
    if (const DWORD error = FindProgram(program, executable); error != ERROR_SUCCESS) {
        SetError(error);
        return FALSE;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::filesystem::path folder;
    if (currentDirectory) {
        if (const DWORD error = ToLinuxPath(currentDirectory, folder); error != ERROR_SUCCESS) {
            posix_spawn_file_actions_destroy(&actions);
            SetError(error);
            return FALSE;
        }
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    std::vector<std::string> args;
    args.push_back(executable.string());
    for (size_t i = 1; i < words.size(); ++i) {
        args.push_back(AnsiToUtf8(words[i]));
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // An environment block is NUL-separated "name=value" strings ending with an empty one.
    std::vector<char*> envp;
    for (char* e = static_cast<char*>(environment); e && *e; e += std::strlen(e) + 1) {
        envp.push_back(e);
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int r = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(),
                              environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        SetError(r == ENOEXEC ? ERROR_BAD_FORMAT : ErrorFromErrno(r));
        return FALSE;
    }
    ZEQ_TRACE(kProcessTag, "started %s as %d", executable.c_str(), pid);
    HANDLE process = ProcessObject(ObjectType::Process, pid, ::getpid());
    HANDLE thread = ProcessObject(ObjectType::Thread, pid, ::getpid());
    if (processInformation) {
        *processInformation = PROCESS_INFORMATION{process, thread, static_cast<DWORD>(pid), static_cast<DWORD>(pid)};
    } else {
        CloseHandle(process);
        CloseHandle(thread);
    }
    return TRUE;
}

UINT WINAPI WinExec(LPCSTR cmdLine, UINT) {
    std::string line = cmdLine ? cmdLine : "";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
        const DWORD error = GetLastError();
        return error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_FORMAT ? error : ERROR_FILE_NOT_FOUND;
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return 33;
}

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD processId) {
    const ProcStat stat = ReadProcStat(static_cast<pid_t>(processId));
    if (!stat.exists) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return ProcessObject(ObjectType::Process, static_cast<pid_t>(processId),
                         stat.parent == ::getpid() ? ::getpid() : 0);
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode) {
    if (process == GetCurrentProcess()) {
        std::_Exit(static_cast<int>(exitCode));
    }
    auto own = ProcessOf(process);
    if (!own) {
        return FALSE;
    }
    std::lock_guard lk(own->Page());
    zeq::syshost::SyncState& s = own->Page().State();
    if (s.count != 0 || !own->Alive()) {
        SetError(ERROR_ACCESS_DENIED);  // it has ended already
        return FALSE;
    }
    if (const int error = own->Kill(); error != 0) {
        SetError(error == ESRCH ? ERROR_ACCESS_DENIED : ErrorFromErrno(error));
        return FALSE;
    }
    s.exitCode = exitCode;
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    if (process == GetCurrentProcess()) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto object = ProcessOf(process);
    if (!object || !exitCode) {
        return FALSE;
    }
    WaitOnObjects(WaitObjects(object), false, 0);  // settles an ended process's state and exit code
    std::lock_guard lk(object->Page());
    const zeq::syshost::SyncState& s = object->Page().State();
    *exitCode = s.count == 0 ? STILL_ACTIVE : (s.exitCode == STILL_ACTIVE ? 0 : s.exitCode);
    return TRUE;
}

VOID WINAPI ExitProcess(UINT exitCode) { std::exit(static_cast<int>(exitCode)); }
