#include "platform/win32/object_security.h"

#include <cstring>
#include <vector>

#include "platform/win32/handle_table.h"
#include "platform/win32/memory.h"
#include "platform/win32/security.h"
#include "platform/win32/sync_object.h"

using namespace zeq::win32;

DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION information,
                             PSID* owner, PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    if (objectType != SE_KERNEL_OBJECT || information != OWNER_SECURITY_INFORMATION || owner == nullptr ||
        descriptor == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::optional<zeq::reg::Sid> maker = MappingOwner(handle);
    if (!maker) {
        const auto object = WaitableObjectOf(handle);
        if (!object) {
            return ERROR_INVALID_HANDLE;
        }
        maker = object->Maker();
    }
    std::vector<uint8_t> sid;
    maker->Encode(sid);
    // One block: the descriptor, then the owner it points to; the caller frees it with LocalFree.
    auto* block = static_cast<uint8_t*>(LocalAlloc(LPTR, sizeof(SECURITY_DESCRIPTOR) + sid.size()));
    if (block == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    auto* sd = reinterpret_cast<SECURITY_DESCRIPTOR*>(block);
    InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION);
    std::memcpy(block + sizeof(SECURITY_DESCRIPTOR), sid.data(), sid.size());
    sd->Owner = block + sizeof(SECURITY_DESCRIPTOR);
    *owner = sd->Owner;
    if (group) {
        *group = nullptr;
    }
    if (dacl) {
        *dacl = nullptr;
    }
    if (sacl) {
        *sacl = nullptr;
    }
    *descriptor = sd;
    return ERROR_SUCCESS;
}
