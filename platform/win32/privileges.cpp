// The privileges of this process's token: the shutdown privilege, held by SYSTEM and the
// Administrators, disabled until the process enables it.
#include "platform/win32/privileges.h"

#include <strings.h>

#include <atomic>

#include "platform/registry/principals.h"
#include "platform/win32/descriptors.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/security.h"
#include "platform/win32/token.h"

namespace zeq::win32 {
namespace {

constexpr LUID kShutdownLuid{19, 0};
std::atomic<bool> g_shutdownEnabled{false};

bool IsShutdown(const LUID& luid) {
    return luid.LowPart == kShutdownLuid.LowPart && luid.HighPart == kShutdownLuid.HighPart;
}

BOOL FailPrivilege(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

bool ShutdownPrivilegeEnabled() { return g_shutdownEnabled.load(); }

}  // namespace zeq::win32

using zeq::win32::Token;

BOOL WINAPI LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid) {
    if (name == nullptr || luid == nullptr) {
        return FailPrivilege(ERROR_INVALID_PARAMETER);
    }
    if ((systemName != nullptr && *systemName != '\0') || strcasecmp(name, SE_SHUTDOWN_NAME) != 0) {
        return FailPrivilege(ERROR_NO_SUCH_PRIVILEGE);
    }
    *luid = zeq::win32::kShutdownLuid;
    return TRUE;
}

BOOL WINAPI AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD,
                                  PTOKEN_PRIVILEGES previousState, PDWORD) {
    const auto object = zeq::win32::LookupAs<Token>(token);
    if (!object) {
        return FALSE;
    }
    if (previousState != nullptr || (!disableAll && newState == nullptr)) {
        return FailPrivilege(ERROR_INVALID_PARAMETER);
    }
    if (!object->OfThisProcess()) {
        return FailPrivilege(ERROR_ACCESS_DENIED);
    }
    if (disableAll) {
        zeq::win32::g_shutdownEnabled = false;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    const bool held = zeq::reg::IsSystemOrAdministrator(zeq::win32::PrincipalOf(object->Uid()));
    DWORD outcome = ERROR_SUCCESS;
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& entry = newState->Privileges[i];
        if (!zeq::win32::IsShutdown(entry.Luid) || !held) {
            outcome = ERROR_NOT_ALL_ASSIGNED;
            continue;
        }
        zeq::win32::g_shutdownEnabled = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    SetLastError(outcome);
    return TRUE;
}
