// The client process of the system host's tests: one job per command.
//   pending-read PATH   opens the device, leaves an overlapped READ waiting, says "pending" and
//                       waits to be killed
//   open-as-user PATH  opens the device; exit code: the error (0 when it opened)
//   registry-as-user    reads HKLM\SOFTWARE\zeqshared, fails to write it or create below it
//                       (exit 0 when all is as it should be)
//   key-as-user ROOT PATH  opens the key (ROOT: HKLM or HKU) for reading; exit code: the error
//   key-dac-as-user PATH   opens HKLM\PATH for WRITE_DAC; exit code: the error
//   owner-as-user          gives a key of its own HKEY_CURRENT_USER to SYSTEM (refused), then to
//                       itself (exit 0 when all is as it should be)
//   seal-as-user           seals a secret under its own key and unseals it (exit: the error, 0
//                       when both worked)
//   fill-hive-as-user      writes its HKEY_CURRENT_USER full until the quota refuses a value; what
//                       was stored stays and a value can still be deleted (exit 0 when so)
//   flood-log-as-user      reports events to the application log until one is refused (exit 0
//                       when refused as full after some went in)
//   report-as-user         reports one event (exit 0 when it went in, else the error)
//   messages-as-user MESSAGE  registers "ZeqSharedMessage" (which SYSTEM registered as MESSAGE,
//                       hex), a new name, then new names until one is refused (exit 0 when the
//                       first is MESSAGE, the second agrees with the machine's table and the host
//                       refused a later one for want of quota after it took some)
//   mapping-as-user NAME ACCESS  opens the mapping with the access (r, w or all) and maps a view
//                       of what it was granted (writing "peer's" into it when it may write, and
//                       trying to write when it may only read); exit code: the error of the open,
//                       100 when a read-only open could map a view for writing
//   signal-as-user KIND NAME  opens the event, semaphore or mutex (KIND) and signals it: sets the
//                       event, releases the semaphore once, takes and releases the mutex; exit
//                       code: the error of the open, 100 when the signal failed
//   hold-as-user KIND NAME  makes the event or semaphore (not signalled) or mutex (owned) without
//                       a descriptor and waits to be killed; exit code: the error when it could
//                       not make it
//   stop-device-as-user INSTANCE  asks for the stop of the network-class device (DIF_PROPERTYCHANGE,
//                       DICS_STOP); exit code: the error
//   reenumerate-as-user ID  locates the node ID and enumerates it again; exit code: the CONFIGRET
//   services-as-user NAME  queries the service, fails to open the manager for all, to start, to
//                       delete and to install (exit 0 when all is as it should be)
//   restart-as-user HOW    asks for the machine's restart; HOW: "ask" enables the shutdown
//                       privilege and calls ExitWindowsEx, "raw" sends the host's request past
//                       ExitWindowsEx; exit code: the error modulo 256 (0 when asked)
//   logon-mark FILE        writes its user id to FILE (a program of the machine's Run key)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/syshost/protocol.h"
#include "platform/syshost/tests/property_change.h"
#include "platform/ui/registered_messages.h"
#include "platform/win32/cfgmgr32.h"
#include "platform/win32/data_protection.h"
#include "platform/win32/host_connection.h"
#include "platform/win32/ntstatus_error.h"
#include "platform/win32/windows.h"

namespace {

// A key's new owner may be the caller or a group it holds, never somebody else.
int OwnerAsUser() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\zeqowner", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return 1;
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    SECURITY_DESCRIPTOR sd{};
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    sd.Owner = system;
    const LONG foreign = RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION, &sd);
    FreeSid(system);
    if (foreign != ERROR_INVALID_OWNER) {
        return 2;
    }
    HANDLE token = nullptr;
    alignas(8) BYTE user[128];
    DWORD length = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
        !GetTokenInformation(token, TokenUser, user, sizeof user, &length)) {
        return 3;
    }
    CloseHandle(token);
    sd.Owner = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    if (RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION, &sd) != ERROR_SUCCESS) {
        return 4;
    }
    RegCloseKey(key);
    return RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\zeqowner", 0, KEY_READ | WRITE_OWNER, &key) == ERROR_SUCCESS
               ? 0
               : 5;
}

int SealAsUser() {
    DATA_BLOB in{6, reinterpret_cast<BYTE*>(const_cast<char*>("secret"))};
    DATA_BLOB sealed{};
    DATA_BLOB plain{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &sealed) ||
        !CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, 0, &plain)) {
        return static_cast<int>(GetLastError() & 0xFF) | 1;
    }
    const bool same = plain.cbData == 6 && std::memcmp(plain.pbData, "secret", 6) == 0;
    LocalFree(sealed.pbData);
    LocalFree(plain.pbData);
    return same ? 0 : 2;
}

int FillHiveAsUser() {
    constexpr LONG kQuotaLimit = 613;  // ERROR_REGISTRY_QUOTA_LIMIT
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\zeqfill", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return 1;
    }
    std::vector<BYTE> data(200 * 1024, 0x5A);
    LONG error = ERROR_SUCCESS;
    int written = 0;
    for (; written < 1000 && error == ERROR_SUCCESS; ++written) {
        data[0] = static_cast<BYTE>(written);
        const std::string name = "v" + std::to_string(written);
        error = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    }
    if (error != kQuotaLimit) {
        return 2;
    }
    DWORD size = static_cast<DWORD>(data.size());
    if (RegQueryValueExA(key, "v0", nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS || data[0] != 0) {
        return 3;
    }
    return RegDeleteValueA(key, "v0") == ERROR_SUCCESS ? 0 : 4;
}

// Reports events of 4 KB to the application log until a report fails: exit 0 when it failed with
// ERROR_LOG_FILE_FULL after some went in, 1 when none went in, 2 when it failed otherwise, 3 when
// nothing stopped it.
constexpr DWORD kLogFileFull = 1502;  // ERROR_LOG_FILE_FULL

int FloodLogAsUser() {
    HANDLE source = RegisterEventSourceA(nullptr, "zeqflood");
    if (source == nullptr) {
        return 2;
    }
    const std::string text(4000, 'f');
    const char* strings[] = {text.c_str()};
    int written = 0;
    while (written < 2000 && ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr)) {
        ++written;
    }
    const DWORD error = GetLastError();
    DeregisterEventSource(source);
    if (written == 2000) {
        return 3;
    }
    return written == 0 ? 1 : error == kLogFileFull ? 0 : 2;
}

int MessagesAsUser(const char* shared) {
    if (RegisterWindowMessageA("ZeqSharedMessage") != std::strtoul(shared, nullptr, 16)) {
        return 1;
    }
    const UINT own = RegisterWindowMessageA("ZeqUsersOwnMessage");
    if (own < 0xC000 || own == std::strtoul(shared, nullptr, 16) ||
        zeq::ui::FindRegisteredMessage("ZeqUsersOwnMessage") != own) {
        return 2;
    }
    int added = 0;
    while (added < 1000 && RegisterWindowMessageA(("ZeqUsersFlood" + std::to_string(added)).c_str()) != 0) {
        ++added;
    }
    return added > 0 && added < 1000 && GetLastError() == ERROR_NOT_ENOUGH_QUOTA ? 0 : 3;
}

// One small event: exit 0 when it went in, else the error.
int ReportAsUser() {
    HANDLE source = RegisterEventSourceA(nullptr, "zeqreport");
    const char* strings[] = {"after the flood"};
    const BOOL reported =
        source != nullptr && ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 2, nullptr, 1, 0, strings, nullptr);
    const DWORD error = GetLastError();
    if (source != nullptr) {
        DeregisterEventSource(source);
    }
    return reported ? 0 : static_cast<int>(error);
}

int ServicesAsUser(const char* name) {
    if (OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) != nullptr || GetLastError() != ERROR_ACCESS_DENIED) {
        return 1;
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        return 2;
    }
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS | SERVICE_INTERROGATE);
    SERVICE_STATUS status{};
    if (service == nullptr || !QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_STOPPED) {
        return 3;
    }
    CloseServiceHandle(service);
    if (OpenServiceA(manager, name, SERVICE_START) != nullptr || GetLastError() != ERROR_ACCESS_DENIED) {
        return 4;
    }
    if (OpenServiceA(manager, name, DELETE) != nullptr || GetLastError() != ERROR_ACCESS_DENIED) {
        return 5;
    }
    if (CreateServiceA(manager, "Intruder", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\x.exe", nullptr, nullptr, nullptr, nullptr,
                       nullptr) != nullptr ||
        GetLastError() != ERROR_ACCESS_DENIED) {
        return 6;
    }
    CloseServiceHandle(manager);
    return 0;
}

DWORD AccessOf(const std::string& letter) {
    return letter == "r" ? FILE_MAP_READ : letter == "w" ? FILE_MAP_WRITE : FILE_MAP_ALL_ACCESS;
}

int MappingAsUser(const char* name, const std::string& access) {
    HANDLE mapping = OpenFileMappingA(AccessOf(access), FALSE, name);
    if (mapping == nullptr) {
        return static_cast<int>(GetLastError());
    }
    if (access == "r") {
        if (MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0) != nullptr || GetLastError() != ERROR_ACCESS_DENIED) {
            return 100;
        }
        return MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) != nullptr ? 0 : 101;
    }
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (view == nullptr) {
        return 102;
    }
    std::strcpy(view, "peer's");
    return 0;
}

int SignalAsUser(const std::string& kind, const char* name) {
    HANDLE object = kind == "event"       ? OpenEventA(EVENT_MODIFY_STATE, FALSE, name)
                    : kind == "semaphore" ? OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, name)
                                          : OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (object == nullptr) {
        return static_cast<int>(GetLastError());
    }
    const bool signalled = kind == "event"       ? SetEvent(object)
                           : kind == "semaphore" ? ReleaseSemaphore(object, 1, nullptr)
                                                 : WaitForSingleObject(object, 0) == WAIT_OBJECT_0 && ReleaseMutex(object);
    return signalled ? 0 : 100;
}

int HoldAsUser(const std::string& kind, const char* name) {
    HANDLE object = kind == "event"       ? CreateEventA(nullptr, TRUE, FALSE, name)
                    : kind == "semaphore" ? CreateSemaphoreA(nullptr, 0, 1, name)
                                          : CreateMutexA(nullptr, TRUE, name);
    if (object == nullptr) {
        return static_cast<int>(GetLastError());
    }
    Sleep(INFINITE);
    return 0;
}

int RestartAsUser(const std::string& how) {
    if (how == "raw") {
        const auto host = zeq::win32::HostConnection::Get();
        if (!host) {
            return 100;
        }
        const auto reply = host->Call(zeq::syshost::Request{zeq::syshost::Op::Restart, 0, 0, 0, 0, {}});
        return reply.lost ? 101 : static_cast<int>(zeq::win32::ErrorFromNtStatus(reply.status));
    }
    HANDLE token = nullptr;
    TOKEN_PRIVILEGES privileges{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token) ||
        !LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) || GetLastError() != ERROR_SUCCESS) {
        return static_cast<int>(GetLastError() % 256);
    }
    return ExitWindowsEx(EWX_REBOOT, 0) ? 0 : static_cast<int>(GetLastError() % 256);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 2 ? argv[1] : "";
    if (command == "pending-read") {
        HANDLE device = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
        static char data[16];
        static OVERLAPPED read{};
        if (device == INVALID_HANDLE_VALUE || ReadFile(device, data, sizeof data, nullptr, &read) ||
            GetLastError() != ERROR_IO_PENDING) {
            return 1;
        }
        std::fputs("pending", stdout);
        std::fflush(stdout);
        Sleep(INFINITE);
    }
    if (command == "open-as-user") {
        HANDLE device = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return device == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError()) : 0;
    }
    if (command == "stop-device-as-user") {
        return static_cast<int>(zeq::syshost::test::PropertyChange(zeq::syshost::test::kNetClass, argv[2], DICS_STOP));
    }
    if (command == "reenumerate-as-user") {
        DEVINST root = 0;
        const CONFIGRET located = CM_Locate_DevNodeA(&root, argv[2], CM_LOCATE_DEVNODE_NORMAL);
        return static_cast<int>(located != CR_SUCCESS ? located : CM_Reenumerate_DevNode(root, 0));
    }
    if (command == "key-as-user" && argc == 4) {
        HKEY key = nullptr;
        const LONG error = RegOpenKeyExA(std::string(argv[2]) == "HKU" ? HKEY_USERS : HKEY_LOCAL_MACHINE, argv[3], 0,
                                         KEY_READ, &key);
        return static_cast<int>(error);
    }
    if (command == "key-dac-as-user") {
        HKEY key = nullptr;
        return static_cast<int>(RegOpenKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, WRITE_DAC, &key));
    }
    if (command == "signal-as-user" && argc == 4) {
        return SignalAsUser(argv[2], argv[3]);
    }
    if (command == "hold-as-user" && argc == 4) {
        return HoldAsUser(argv[2], argv[3]);
    }
    if (command == "mapping-as-user" && argc == 4) {
        return MappingAsUser(argv[2], argv[3]);
    }
    if (command == "restart-as-user") {
        return RestartAsUser(argv[2]);
    }
    if (command == "logon-mark") {
        std::ofstream(argv[2]) << getuid() << "\n";
        return 0;
    }
    if (command == "services-as-user") {
        return ServicesAsUser(argv[2]);
    }
    if (std::string(argc > 1 ? argv[1] : "") == "seal-as-user") {
        return SealAsUser();
    }
    if (std::string(argc > 1 ? argv[1] : "") == "flood-log-as-user") {
        return FloodLogAsUser();
    }
    if (std::string(argc > 1 ? argv[1] : "") == "messages-as-user" && argc > 2) {
        return MessagesAsUser(argv[2]);
    }
    if (std::string(argc > 1 ? argv[1] : "") == "report-as-user") {
        return ReportAsUser();
    }
    if (std::string(argc > 1 ? argv[1] : "") == "fill-hive-as-user") {
        return FillHiveAsUser();
    }
    if (std::string(argc > 1 ? argv[1] : "") == "owner-as-user") {
        return OwnerAsUser();
    }
    if (std::string(argc > 1 ? argv[1] : "") == "registry-as-user") {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqshared", 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return 1;
        }
        RegCloseKey(key);
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqshared", 0, KEY_SET_VALUE, &key) != ERROR_ACCESS_DENIED) {
            return 2;
        }
        return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\zeqshared\\x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                               &key, nullptr) == ERROR_ACCESS_DENIED
                   ? 0
                   : 3;
    }
    return 2;
}
