#include "platform/kernel/devsecurity.h"

#include <algorithm>
#include <span>

#include "platform/base/byteorder.h"
#include "platform/kernel/requestor.h"
#include "platform/registry/principals.h"

namespace zeq::kernel {
namespace {

constexpr ACCESS_MASK kFileGenericRead = 0x00120089;
constexpr ACCESS_MASK kFileGenericWrite = 0x00120116;
constexpr ACCESS_MASK kFileGenericExecute = 0x001200A0;

ACCESS_MASK MapGenericFileAccess(ACCESS_MASK desired) {
    ACCESS_MASK mapped = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    mapped |= (desired & GENERIC_READ) ? kFileGenericRead : 0;
    mapped |= (desired & GENERIC_WRITE) ? kFileGenericWrite : 0;
    mapped |= (desired & GENERIC_EXECUTE) ? kFileGenericExecute : 0;
    mapped |= (desired & GENERIC_ALL) ? FILE_ALL_ACCESS : 0;
    return mapped;
}

// The size of a self-relative descriptor: the end of its furthest part (header 20 bytes;
// owner and group SIDs at the offsets of words 1 and 2, the access list at word 4).
size_t SelfRelativeSize(const uint8_t* sd) {
    size_t end = 20;
    for (size_t word : {4u, 8u}) {
        if (const uint32_t offset = ReadLe32(sd + word)) {
            end = std::max<size_t>(end, offset + 8 + 4 * size_t{sd[offset + 1]});
        }
    }
    if (const uint32_t dacl = ReadLe32(sd + 16)) {
        end = std::max<size_t>(end, dacl + ReadLe16(sd + dacl + 2));
    }
    return end;
}

const uint8_t* StackDescriptor(PDEVICE_OBJECT device) {
    for (; device != nullptr; device = device->AttachedDevice) {
        if (device->SecurityDescriptor != nullptr) {
            return static_cast<const uint8_t*>(device->SecurityDescriptor);
        }
    }
    return nullptr;
}

}  // namespace

NTSTATUS CheckUserOpen(PDEVICE_OBJECT device, ACCESS_MASK desiredAccess) {
    const uint8_t* bytes = StackDescriptor(device);
    uint32_t uid = 0, gid = 0;
    if (bytes == nullptr || !ProcessPrincipal(PsGetCurrentProcess(), &uid, &gid)) {
        return STATUS_SUCCESS;
    }
    const auto sd = reg::DecodeSecurityDescriptor(std::span(bytes, SelfRelativeSize(bytes)));
    uint32_t granted = 0;
    return sd && reg::AccessCheck(*sd, reg::PrincipalForUid(uid), MapGenericFileAccess(desiredAccess),
                                  granted) == reg::Status::Ok
               ? STATUS_SUCCESS
               : STATUS_ACCESS_DENIED;
}

}  // namespace zeq::kernel
