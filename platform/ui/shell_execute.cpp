// ShellExecuteA: programs of the suite through the process calls, documents and URLs through the
// desktop's opener when the machine allows it; every call recorded.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/base/machine_settings.h"
#include "platform/base/trace.h"
#include "platform/ui/shellapi.h"
#include "platform/win32/ansi.h"
#include "platform/win32/win_paths.h"

extern char** environ;

namespace zeq::ui {
namespace {

constexpr TraceTag kTag("shell");
constexpr INT_PTR kStarted = 33;

struct Record {
    std::mutex lock;
    std::vector<ShellExecution> calls;
};
Record& Recorded() {
    static auto* record = new Record;
    return *record;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsUrl(const std::string& file) {
    const std::string lower = Lower(file);
    for (const char* scheme : {"http://", "https://", "ftp://", "mailto:"}) {
        if (lower.rfind(scheme, 0) == 0) {
            return true;
        }
    }
    return false;
}

INT_PTR StartProgram(ShellExecution& call) {
    std::string line = "\"" + call.file + "\"" + (call.parameters.empty() ? "" : " " + call.parameters);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.wShowWindow = static_cast<WORD>(call.show);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        call.directory.empty() ? nullptr : call.directory.c_str(), &startup, &pi)) {
        const DWORD error = GetLastError();
        return error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_FORMAT ? error : SE_ERR_FNF;
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    call.opener = "process";
    return kStarted;
}

// xdg-open with one argument (an absolute Linux path or a URL of a known scheme, so never an
// option); the child is reaped by a thread of its own.
INT_PTR Open(ShellExecution& call, const std::string& what) {
    std::string program = "xdg-open";
    std::string argument = what;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        return SE_ERR_NOASSOC;
    }
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    call.opener = "xdg-open";
    return kStarted;
}

// The Windows path of a document, in the working folder when relative.
std::string DocumentPath(const ShellExecution& call) {
    const bool absolute = call.file.size() > 1 && (call.file[1] == ':' || call.file[0] == '\\');
    if (absolute || call.directory.empty()) {
        return call.file;
    }
    return call.directory + (EndsWith(call.directory, "\\") ? "" : "\\") + call.file;
}

INT_PTR OpenDocument(ShellExecution& call) {
    if (IsUrl(call.file)) {
        return LoadMachineSettings().shellOpen ? Open(call, win32::AnsiToUtf8(call.file)) : SE_ERR_NOASSOC;
    }
    const std::string path = DocumentPath(call);
    std::filesystem::path linux;
    const DWORD error = win32::ToLinuxPath(path.c_str(), linux);
    if (error) {
        return error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF;
    }
    std::error_code ec;
    if (!std::filesystem::exists(linux, ec)) {
        return SE_ERR_FNF;
    }
    return LoadMachineSettings().shellOpen ? Open(call, linux.string()) : SE_ERR_NOASSOC;
}

INT_PTR Execute(ShellExecution& call) {
    if (call.file.empty()) {
        return SE_ERR_FNF;
    }
    if (!call.verb.empty() && Lower(call.verb) != "open") {
        return SE_ERR_NOASSOC;
    }
    return EndsWith(Lower(call.file), ".exe") ? StartProgram(call) : OpenDocument(call);
}

}  // namespace

std::vector<ShellExecution> ShellExecutions() {
    Record& record = Recorded();
    std::lock_guard lk(record.lock);
    return record.calls;
}

void ClearShellExecutions() {
    Record& record = Recorded();
    std::lock_guard lk(record.lock);
    record.calls.clear();
}

}  // namespace zeq::ui

using namespace zeq::ui;

HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                               INT show) {
    ShellExecution call{verb ? verb : "", file ? file : "", parameters ? parameters : "",
                        directory ? directory : "", show, 0, {}};
    call.result = Execute(call);
    ZEQ_TRACE(kTag, "ShellExecute \"%s\" \"%s\" \"%s\" in \"%s\": %ld%s%s", call.verb.c_str(),
              call.file.c_str(), call.parameters.c_str(), call.directory.c_str(),
              static_cast<long>(call.result), call.opener.empty() ? "" : " by ", call.opener.c_str());
    {
        Record& record = Recorded();
        std::lock_guard lk(record.lock);
        record.calls.push_back(call);
    }
    return reinterpret_cast<HINSTANCE>(call.result);
}
