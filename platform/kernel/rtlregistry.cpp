// RtlQueryRegistryValues on the machine's registry store.
#include <string>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/keyobject.h"
#include "platform/kernel/zwregistry.h"

namespace zeq::kernel {
namespace {

constexpr ULONG kOfferedFlags = RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND;

bool IsEnd(const RTL_QUERY_REGISTRY_TABLE& entry) {
    return entry.QueryRoutine == nullptr && entry.Name == nullptr;
}

bool IsOffered(const RTL_QUERY_REGISTRY_TABLE& entry) {
    return entry.QueryRoutine != nullptr && (entry.Flags & ~kOfferedFlags) == 0 &&
           (entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND) != 0;
}

// Calls the entry's routine with one value (its name NUL-terminated, its data as stored).
NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE& entry, const reg::Value& value, PVOID context) {
    std::u16string name = value.name;  // c_str() gives the routine its terminator
    std::vector<uint8_t> data = value.data;
    return entry.QueryRoutine(name.data(), value.type, data.empty() ? nullptr : data.data(),
                              static_cast<ULONG>(data.size()), context, entry.EntryContext);
}

NTSTATUS QueryNamed(const KeyRef& key, const RTL_QUERY_REGISTRY_TABLE& entry, PVOID context) {
    reg::Value value;
    const reg::Status found = key.hive->QueryValue(key.key, entry.Name, value);
    if (found == reg::Status::NotFound) {
        if ((entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        if (entry.DefaultType == REG_NONE) {
            return STATUS_SUCCESS;
        }
        value.name = entry.Name;
        value.type = entry.DefaultType;
        const auto* bytes = static_cast<const uint8_t*>(entry.DefaultData);
        value.data.assign(bytes, bytes == nullptr ? bytes : bytes + entry.DefaultLength);
    } else if (found != reg::Status::Ok) {
        return NtStatusOf(found);
    }
    return Deliver(entry, value, context);
}

NTSTATUS QueryAll(const KeyRef& key, const RTL_QUERY_REGISTRY_TABLE& entry, PVOID context) {
    reg::Value value;
    ULONG index = 0;
    reg::Status status;
    while ((status = key.hive->EnumValue(key.key, index, value)) == reg::Status::Ok) {
        const NTSTATUS result = Deliver(entry, value, context);
        if (!NT_SUCCESS(result)) {
            return result;
        }
        ++index;
    }
    if (status != reg::Status::NoMoreEntries) {
        return NtStatusOf(status);
    }
    return index == 0 && (entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0
               ? STATUS_OBJECT_NAME_NOT_FOUND
               : STATUS_SUCCESS;
}

}  // namespace
}  // namespace zeq::kernel

using namespace zeq::kernel;

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path,
                                PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID /*Environment*/) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "RtlQueryRegistryValues above PASSIVE_LEVEL");
    if (RelativeTo != RTL_REGISTRY_ABSOLUTE || Path == nullptr || QueryTable == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; !IsEnd(*entry); ++entry) {
        if (!IsOffered(*entry)) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    KeyRef key;
    NTSTATUS status = OpenKey(KeyRef{}, Path, key);
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; NT_SUCCESS(status) && !IsEnd(*entry);
         ++entry) {
        status = entry->Name != nullptr ? QueryNamed(key, *entry, Context)
                                        : QueryAll(key, *entry, Context);
    }
    return status;
}
