#include "platform/win32/process.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/base/trace.h"
#include "platform/win32/ansi.h"
#include "platform/win32/nls.h"
#include "platform/win32/object_table.h"
#include "platform/win32/threads.h"
#include "platform/win32/win_paths.h"

extern char** environ;

namespace zeq::win32 {
namespace {

const TraceTag kTag("win32.process");

// Splits a command line by the Windows rules: blanks separate words outside quotes; 2n
// backslashes before a quote give n backslashes and the quote toggles quoting; 2n+1 give n
// backslashes and a literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        std::string word;
        bool quoted = false;
        for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
            size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                word.append(slashes / 2, '\\');
                if (slashes % 2) {
                    word += '"';
                } else {
                    quoted = !quoted;
                }
            } else {
                word.append(slashes, '\\');
                if (i >= line.size()) {
                    break;
                }
                if (!quoted && (line[i] == ' ' || line[i] == '\t')) {
                    break;
                }
                word += line[i];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

bool IsExecutable(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::string WithoutExe(std::string name) {
    if (name.size() > 4 && lstrcmpiA(name.c_str() + name.size() - 4, ".exe") == 0) {
        name.resize(name.size() - 4);
    }
    return name;
}

// The Linux executable of a program named the Windows way.
DWORD FindProgram(const std::string& program, std::filesystem::path& out) {
    const bool hasFolder = program.find_first_of("\\/:") != std::string::npos;
    if (hasFolder) {
        std::filesystem::path mapped;
        if (const DWORD error = ToLinuxPath(program.c_str(), mapped); error != ERROR_SUCCESS) {
            return error;
        }
        for (const auto& candidate : {mapped, mapped.parent_path() / WithoutExe(mapped.filename().string())}) {
            if (IsExecutable(candidate)) {
                out = candidate;
                return ERROR_SUCCESS;
            }
        }
    }
    // Programs of the suite live where Linux installed them, whatever their Windows folder.
    const std::string name = WithoutExe(program.substr(program.find_last_of("\\/:") + 1));
    std::vector<std::filesystem::path> folders;
    if (const char* env = std::getenv("ZEQ_BIN_PATH"); env && *env) {
        std::stringstream list(env);
        for (std::string dir; std::getline(list, dir, ':');) {
            folders.emplace_back(dir);
        }
    }
    std::error_code ec;
    folders.push_back(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path());
    for (const auto& folder : folders) {
        if (IsExecutable(folder / name)) {
            out = folder / name;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// A process or thread object for a process of the host.
HANDLE ProcessObject(ObjectType type, pid_t pid, pid_t parent) {
    ObjectTable& t = ObjectTable::Current();
    uint32_t index = 0;
    {
        std::lock_guard lk(t);
        bool created = false;
        if (const DWORD error = t.Acquire(type, nullptr, index, created); error != ERROR_SUCCESS) {
            SetError(error);
            return nullptr;
        }
        ObjectSlot& o = t.At(index);
        o.pid = pid;
        o.tid = pid;
        o.startTime = ReadProcStat(pid).startTime;
        o.parentPid = parent;
        o.exitCode = STILL_ACTIVE;
    }
    return MakeKernelHandle(t, index);
}

std::shared_ptr<KernelObject> ProcessOf(HANDLE process) {
    auto object = LookupAs<KernelObject>(process);
    if (object && object->Type() != ObjectType::Process) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

}  // namespace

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
    std::vector<std::string> words = SplitCommandLine(commandLine ? commandLine : "");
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
    ZEQ_TRACE(kTag, "started %s as %d", executable.c_str(), pid);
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
    auto object = ProcessOf(process);
    if (!object) {
        return FALSE;
    }
    ObjectTable& t = object->Table();
    std::lock_guard lk(t);
    ObjectSlot& o = t.At(object->Index());
    if (o.count != 0 || !Alive(o.pid, 0, o.startTime)) {
        SetError(ERROR_ACCESS_DENIED);  // it has ended already
        return FALSE;
    }
    if (::kill(o.pid, SIGKILL) != 0) {
        SetError(ErrorFromErrno(errno));
        return FALSE;
    }
    o.exitCode = exitCode;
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
    ObjectTable& t = object->Table();
    std::lock_guard lk(t);
    t.CheckLife(object->Index());
    const ObjectSlot& o = t.At(object->Index());
    *exitCode = o.count == 0 ? STILL_ACTIVE : (o.exitCode == STILL_ACTIVE ? 0 : o.exitCode);
    return TRUE;
}

VOID WINAPI ExitProcess(UINT exitCode) { std::exit(static_cast<int>(exitCode)); }
