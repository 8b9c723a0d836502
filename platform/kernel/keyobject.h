#pragma once
// Inside the executive: registry key objects on the machine's registry store, for the kernel's
// registry calls and the device keys of the PnP side. Not for drivers.
#include <memory>
#include <string>
#include <string_view>

#include "platform/kernel/ob.h"
#include "platform/registry/registry.h"

namespace zeq::kernel {

// The registry of MachineRoot(), the machine made on first use; a new one when the root changed
// (tests). Null when the machine cannot be made.
std::shared_ptr<reg::Registry> MachineRegistry();

// The NTSTATUS of a store result (the table of platform/registry/README.md).
NTSTATUS NtStatusOf(reg::Status status);

// A key of the store: what a key object holds.
struct KeyRef {
    std::shared_ptr<reg::Hive> hive;
    reg::KeyId key = 0;
};

// Opens or creates the key of a full kernel name ("\REGISTRY\MACHINE\...") or of a name relative
// to `base` (when base.hive is set). CreateKey makes missing keys on the way only with
// `intermediates`.
NTSTATUS OpenKey(const KeyRef& base, std::u16string_view name, KeyRef& out);
NTSTATUS CreateKey(const KeyRef& base, std::u16string_view name, const reg::CreateOptions& options,
                   KeyRef& out, bool* created);

// A new key object for the key, entered into the kernel handle table.
NTSTATUS InsertKeyHandle(const KeyRef& key, ACCESS_MASK grantedAccess, PHANDLE handle);
// The key of a key handle; STATUS_INVALID_HANDLE, or STATUS_OBJECT_TYPE_MISMATCH for a handle of
// another object.
NTSTATUS KeyOfHandle(HANDLE handle, KeyRef& out);

}  // namespace zeq::kernel
