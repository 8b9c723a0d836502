#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/byteorder.h"
#include "platform/syshost/protocol.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_connection.h"
#include "platform/win32/machine_view.h"
#include "platform/win32/setupapi.h"

namespace zeq::win32 {
namespace {

struct InterfaceSet {
    GUID classGuid;
    std::vector<std::string> paths;  // ANSI, in enabling order
};

struct Sets {
    std::mutex lock;
    std::map<uintptr_t, InterfaceSet> byHandle;
    uintptr_t next = 1;
};

Sets& AllSets() {
    static Sets sets;
    return sets;
}

// The host's list: per interface a u16 count of UTF-16 units, then the units. A list that
// does not add up ends where it stops making sense.
std::vector<std::string> DecodePaths(const std::vector<uint8_t>& list) {
    std::vector<std::string> paths;
    size_t at = 0;
    while (at + 2 <= list.size()) {
        const size_t units = ReadLe16(&list[at]);
        at += 2;
        if (at + 2 * units > list.size()) {
            break;
        }
        std::u16string path(units, u'\0');
        for (size_t i = 0; i < units; ++i) {
            path[i] = ReadLe16(&list[at + 2 * i]);
        }
        at += 2 * units;
        paths.push_back(Utf16ToCodePage(AnsiCodePage(), path));
    }
    return paths;
}

std::vector<std::string> EnabledInterfaces(const GUID& classGuid) {
    std::shared_ptr<HostConnection> host = HostConnection::Get();
    if (!host) {
        return {};
    }
    std::vector<uint8_t> guid;
    syshost::AppendGuid(guid, classGuid);
    const HostReply reply = host->Call(syshost::Request{syshost::Op::EnumInterfaces, 0, 0, 0, 0, guid});
    if (reply.lost || reply.status != 0) {
        return {};
    }
    return DecodePaths(reply.data);
}

}  // namespace

}  // namespace zeq::win32

using namespace zeq::win32;

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND, DWORD flags) {
    if (classGuid == nullptr || enumerator != nullptr || !(flags & DIGCF_DEVICEINTERFACE) ||
        (flags & (DIGCF_ALLCLASSES | DIGCF_PROFILE))) {
        SetError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    InterfaceSet set{*classGuid, EnabledInterfaces(*classGuid)};
    Sets& sets = AllSets();
    std::lock_guard lk(sets.lock);
    const uintptr_t handle = sets.next++;
    sets.byHandle.emplace(handle, std::move(set));
    return reinterpret_cast<HDEVINFO>(handle);
}

namespace {

// Runs fn on the set under the lock; ERROR_INVALID_HANDLE when there is no such set.
template <class Fn>
BOOL WithSet(HDEVINFO handle, Fn fn) {
    Sets& sets = AllSets();
    std::lock_guard lk(sets.lock);
    const auto it = sets.byHandle.find(reinterpret_cast<uintptr_t>(handle));
    if (it == sets.byHandle.end()) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const DWORD error = fn(it->second);
    if (error != ERROR_SUCCESS) {
        SetError(error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfoData, const GUID* classGuid,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData) {
    return WithSet(set, [&](const InterfaceSet& s) -> DWORD {
        if (deviceInfoData != nullptr || classGuid == nullptr || interfaceData == nullptr ||
            interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
            return ERROR_INVALID_PARAMETER;
        }
        if (!(*classGuid == s.classGuid) || index >= s.paths.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        interfaceData->InterfaceClassGuid = s.classGuid;
        interfaceData->Flags = SPINT_ACTIVE;
        interfaceData->Reserved = index;
        return ERROR_SUCCESS;
    });
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                             PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData) {
    return WithSet(set, [&](const InterfaceSet& s) -> DWORD {
        if (interfaceData == nullptr || deviceInfoData != nullptr || interfaceData->Reserved >= s.paths.size()) {
            return ERROR_INVALID_PARAMETER;
        }
        const std::string& path = s.paths[interfaceData->Reserved];
        const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
        if (requiredSize != nullptr) {
            *requiredSize = needed;
        }
        if (detail == nullptr || detailSize < needed) {
            return ERROR_INSUFFICIENT_BUFFER;
        }
        if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            return ERROR_INVALID_USER_BUFFER;
        }
        std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
        return ERROR_SUCCESS;
    });
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    Sets& sets = AllSets();
    std::lock_guard lk(sets.lock);
    if (sets.byHandle.erase(reinterpret_cast<uintptr_t>(set)) == 0) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
