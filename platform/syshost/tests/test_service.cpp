// zeqtestsvc: the service program of the service manager's tests. It writes what it sees, one
// line each, to $ZEQ_ROOT/<service name>.log (mode 0600):
//   main <argc> <argv...>     its main function ran with these arguments
//   pid <pid>
//   account <SID>             the user of its process token
//   control <code> <thread>   a control reached its handler, on the "dispatcher" thread or "other"
//   stopped                   it reported SERVICE_STOPPED
// At its start it reports an information event 0x40000001 with the strings "started" and its first
// argument (or "-") to the application log, under its service name as the source. Started with
// the argument "store", it stores a remote device with its link key through the configuration
// store (cfgstore.dll, loaded by name) and reads it back:
//   store <result>            "sealed and read back", or what went wrong
// Controls: STOP and SHUTDOWN stop it, PAUSE and CONTINUE pause and resume it, INTERROGATE and
// 200 are answered with NO_ERROR, 201 with 1234; 203 makes another thread pass a device event to
// the handler (as the process's device events do); anything else is not implemented. It finds
// its handler registration in advapi32.dll at run time, as the stack service does.
// Started by hand it prints "dispatcher failed <error>" and ends with 3.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "lib/shared/cfgstore/Records.h"
#include "platform/base/machine.h"
#include "platform/win32/windows.h"

namespace {

constexpr DWORD kUserAnswered = 200;
constexpr DWORD kUserRefused = 201;
constexpr DWORD kUserDeviceEvent = 203;
constexpr DWORD kRefusal = 1234;

std::string g_log;
DWORD g_dispatcherThread = 0;
SERVICE_STATUS_HANDLE g_status = nullptr;
SERVICE_STATUS g_state{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
HANDLE g_stop = nullptr;

void Log(const std::string& line) {
    const int fd = ::open(g_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const std::string text = line + "\n";
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }
}

// The user SID of the process's token, as text.
std::string Account() {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    HANDLE token = nullptr;
    DWORD size = 0;
    std::string text = "none";
    if (process && OpenProcessToken(process, TOKEN_QUERY, &token) && !GetTokenInformation(token, TokenUser, nullptr, 0, &size)) {
        std::string buffer(size, '\0');
        if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            const auto* sid = static_cast<const unsigned char*>(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
            text = "S-1-" + std::to_string(sid[7]);
            for (unsigned i = 0; i < sid[1]; ++i) {
                unsigned sub = 0;
                std::memcpy(&sub, sid + 8 + 4 * i, 4);
                text += "-" + std::to_string(sub);
            }
        }
    }
    CloseHandle(token);
    CloseHandle(process);
    return text;
}

// A remote device with its link key, stored through the configuration store and read back; the
// key never lies in the registry in the clear.
std::string StoreADevice() {
    HMODULE store = LoadLibraryA("cfgstore.dll");
    using Set = int (*)(const cfgstore::ApDataRecord*);
    using Get = int (*)(cfgstore::ApDataRecord*);
    const auto set = reinterpret_cast<Set>(GetProcAddress(store, "SetOneAPData"));
    const auto get = reinterpret_cast<Get>(GetProcAddress(store, "GetOneAPData"));
    if (set == nullptr || get == nullptr) {
        return "not loaded";
    }
    cfgstore::ApDataRecord ap;
    std::memset(&ap, 0, sizeof ap);
    std::strcpy(ap.key, "00:11:22:33:44:55");
    std::memset(ap.linkKey, 0x6B, 16);
    ap.linkKeyKnown = 1;
    cfgstore::ApDataRecord back;
    std::memset(&back, 0, sizeof back);
    std::strcpy(back.key, ap.key);
    if (!set(&ap) || !get(&back) || std::memcmp(&ap, &back, sizeof ap) != 0) {
        return "not read back";
    }
    HKEY key = nullptr;
    BYTE stored[512];
    DWORD size = sizeof stored;
    const bool clear = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\ZEQ\\KestrixService\\APListe\\00:11:22:33:44:55", 0,
                                     KEY_QUERY_VALUE, &key) != ERROR_SUCCESS ||
                       RegQueryValueExA(key, "linkkeyCrypt", nullptr, nullptr, stored, &size) != ERROR_SUCCESS ||
                       std::search(stored, stored + size, ap.linkKey, ap.linkKey + 16) != stored + size;
    RegCloseKey(key);
    FreeLibrary(store);
    return clear ? "in the clear" : "sealed and read back";
}

void Report(DWORD state) {
    g_state.dwCurrentState = state;
    g_state.dwControlsAccepted =
        state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    SetServiceStatus(g_status, &g_state);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
    Log("control " + std::to_string(control) + (GetCurrentThreadId() == g_dispatcherThread ? " dispatcher" : " other"));
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        Report(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
        return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
        Report(SERVICE_PAUSED);
        return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
        Report(SERVICE_RUNNING);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
    case kUserAnswered:
        return NO_ERROR;
    case kUserRefused:
        return kRefusal;
    case kUserDeviceEvent:
        std::thread([] { zeq::win32::CallServiceHandler(g_status, SERVICE_CONTROL_DEVICEEVENT, 0x8000, nullptr); })
            .detach();
        return NO_ERROR;
    case SERVICE_CONTROL_DEVICEEVENT:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

VOID WINAPI ServiceMain(DWORD argc, LPSTR* argv) {
    g_log = (zeq::MachineRoot() / (std::string(argv[0]) + ".log")).string();
    std::string line = "main " + std::to_string(argc);
    for (DWORD i = 0; i < argc; ++i) {
        line += std::string(" ") + argv[i];
    }
    Log(line);
    Log("pid " + std::to_string(::getpid()));
    Log("account " + Account());
    HANDLE source = RegisterEventSourceA(nullptr, argv[0]);
    LPCSTR strings[] = {"started", argc > 1 ? argv[1] : "-"};
    ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0x40000001, nullptr, 2, 0, strings, nullptr);
    DeregisterEventSource(source);
    if (argc > 1 && std::string(argv[1]) == "store") {
        Log("store " + StoreADevice());
    }
    g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    using Register = SERVICE_STATUS_HANDLE(WINAPI*)(LPCSTR, LPHANDLER_FUNCTION_EX, LPVOID);
    const auto registerEx = reinterpret_cast<Register>(
        GetProcAddress(LoadLibraryA("advapi32.dll"), "RegisterServiceCtrlHandlerExA"));
    g_status = registerEx ? registerEx(argv[0], Handler, nullptr) : nullptr;
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, INFINITE);
    Report(SERVICE_STOPPED);
    Log("stopped");
}

}  // namespace

int main() {
    g_dispatcherThread = GetCurrentThreadId();
    char name[] = "ZeqTestService";
    const SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        std::printf("dispatcher failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 3;
    }
    return 0;
}
