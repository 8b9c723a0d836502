// A key's security descriptor as a hive file holds it: the hive is a file on disk, so the
// reader takes any bytes. What it accepts encodes to bytes it reads back as the same descriptor,
// and the access check and inheritance work on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/registry/principals.h"
#include "platform/registry/security.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zeq::reg;
    const std::optional<SecurityDescriptor> sd = DecodeSecurityDescriptor({data, size});
    if (!sd) {
        return 0;
    }
    if (DecodeSecurityDescriptor(EncodeSecurityDescriptor(*sd)) != sd) {
        std::abort();
    }
    // A caller that holds every SID the descriptor names, and one that holds none of them.
    Principal named{sd->owner.value_or(SystemSid()), {}};
    for (const Ace& ace : sd->dacl) {
        named.groups.push_back(ace.sid);
    }
    Principal stranger{LinuxUserSid(65534), {}};
    for (const Principal* who : {&named, &stranger}) {
        for (uint32_t desired : {kKeyRead, kKeyAllAccess, kMaximumAllowed, kGenericAll | kDelete}) {
            uint32_t granted = 0;
            if (AccessCheck(*sd, *who, desired, granted) != Status::Ok && granted != 0) {
                std::abort();
            }
        }
    }
    const SecurityDescriptor child = InheritSecurity(*sd, nullptr, SystemSid());
    if (DecodeSecurityDescriptor(EncodeSecurityDescriptor(child)) != child) {
        std::abort();
    }
    return 0;
}
