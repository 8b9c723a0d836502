// Registry keys of the driver.
#include "os/regkey.h"

#include "os/driverinfo.h"
#include "os/flavour.h"
#include "platform/base/byteorder.h"

namespace {

constexpr ACCESS_MASK kDeviceKeyAccess = 0x1F0000;  // the standard rights
constexpr ULONG kQueryFlags = RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND;
constexpr ULONG kFirstSubkeyBuffer = 32;
constexpr ULONG kFirstValueBuffer = 24;

struct EnumerateContext {
    RegValueCallback callback;
    PVOID context;
};

NTSTATUS PassValue(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID) {
    auto* enumerate = static_cast<EnumerateContext*>(context);
    return enumerate->callback(name, type, data, length, enumerate->context);
}

NTSTATUS QueryTable(const CUString& path, PCWSTR name, PRTL_QUERY_REGISTRY_ROUTINE routine,
                    PVOID context, PVOID entryContext) {
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].QueryRoutine = routine;
    table[0].Flags = kQueryFlags;
    table[0].Name = const_cast<PWSTR>(name);
    table[0].EntryContext = entryContext;
    return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.Text(), table, context, nullptr);
}

}  // namespace

// ---- CRegValueRecord

NTSTATUS CRegValueRecord::GetValueDword(PULONG value) const {
    if (m_data == nullptr || m_type != REG_DWORD || m_length < sizeof(ULONG)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *value = zeq::ReadLe32(m_data);
    return STATUS_SUCCESS;
}

VOID CRegValueRecord::FreeValue() {
    MemFree(m_data);
    m_data = nullptr;
    m_type = REG_NONE;
    m_length = 0;
}

NTSTATUS CRegValueRecord::KeepValue(ULONG type, const VOID* data, ULONG length) {
    FreeValue();
    m_data = MemAlloc(length);
    if (m_data == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    CopyBytes(m_data, data, length);
    m_type = type;
    m_length = length;
    return STATUS_SUCCESS;
}

// ---- CRegKey

VOID AssignServiceKeyPath(CUString& path) {
    if (!IsWin9xWdm()) {
        path.AssignCounted(LibraryRegistryPath());
        return;
    }
    path.Assign(u"\\REGISTRY\\MACHINE\\");
    path.AppendCounted(LibraryRegistryPath());
    path.CutAtLast(u'\\');
}

NTSTATUS CRegKey::OpenPath(PCWSTR path) {
    m_path.Assign(u"\\REGISTRY\\MACHINE\\");
    m_path.Append(path);
    return m_path.Status();
}

NTSTATUS CRegKey::OpenServiceSubkey(PCWSTR subkey) {
    AssignServiceKeyPath(m_path);
    if (subkey != nullptr) {
        m_path.Append(u"\\");
        m_path.Append(subkey);
    }
    return m_path.Status();
}

NTSTATUS CRegKey::PathStatus() const {
    if (m_path.Status() < 0) {
        return m_path.Status();
    }
    return m_path.IsInvalid() ? STATUS_OBJECT_NAME_INVALID : STATUS_SUCCESS;
}

NTSTATUS CRegKey::KeepQueried(PWSTR, ULONG type, PVOID data, ULONG length, PVOID,
                              PVOID key) {
    if (type == REG_NONE || length == 0) {
        return STATUS_SUCCESS;
    }
    return static_cast<CRegKey*>(key)->KeepValue(type, data, length);
}

NTSTATUS CRegKey::QueryValue(PCWSTR name) {
    FreeValue();
    const NTSTATUS status = PathStatus();
    if (status < 0) {
        return status;
    }
    return QueryTable(m_path, name, KeepQueried, nullptr, this);
}

NTSTATUS CRegKey::QueryValueOfType(PCWSTR name, ULONG type) {
    const NTSTATUS status = QueryValue(name);
    return NT_SUCCESS(status) && ValueType() != type ? STATUS_OBJECT_TYPE_MISMATCH : status;
}

NTSTATUS CRegKey::EnumerateValues(RegValueCallback callback, PVOID context) {
    const NTSTATUS status = PathStatus();
    if (status < 0) {
        return status;
    }
    EnumerateContext enumerate{callback, context};
    return QueryTable(m_path, nullptr, PassValue, &enumerate, nullptr);
}

NTSTATUS CRegKey::EnumerateSubkeys(RegSubkeyCallback callback, PVOID context) {
    NTSTATUS status = PathStatus();
    if (status < 0) {
        return status;
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, const_cast<PUNICODE_STRING>(m_path.Counted()),
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    status = ZwOpenKey(&key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &attributes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG size = kFirstSubkeyBuffer;
    auto* info = static_cast<PKEY_BASIC_INFORMATION>(MemAlloc(size));
    for (ULONG index = 0; info != nullptr;) {
        ULONG needed = 0;
        status = ZwEnumerateKey(key, index, KeyBasicInformation, info, size, &needed);
        if (status == STATUS_BUFFER_OVERFLOW) {
            MemFree(info);
            size = needed;
            info = static_cast<PKEY_BASIC_INFORMATION>(MemAlloc(size));
            continue;
        }
        if (status == STATUS_NO_MORE_ENTRIES) {
            status = STATUS_SUCCESS;
            break;
        }
        if (!NT_SUCCESS(status)) {
            break;
        }
        auto* name = static_cast<PWSTR>(MemAlloc(info->NameLength + sizeof(WCHAR)));
        if (name == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        CopyBytes(name, info->Name, info->NameLength);
        status = callback(name, context);
        MemFree(name);
        if (status < 0) {
            break;
        }
        ++index;
    }
    if (info == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    MemFree(info);
    ZwClose(key);
    return status;
}

// ---- CDeviceRegKey

CDeviceRegKey::CDeviceRegKey(PDEVICE_OBJECT physicalDevice, ULONG kind, NTSTATUS* status) {
    const NTSTATUS opened =
        IoOpenDeviceRegistryKey(physicalDevice, kind, kDeviceKeyAccess, &m_handle);
    if (!NT_SUCCESS(opened)) {
        m_handle = nullptr;
    }
    if (status != nullptr && *status >= 0) {
        *status = opened;
    }
}

CDeviceRegKey::~CDeviceRegKey() {
    if (m_handle != nullptr) {
        ZwClose(m_handle);
    }
}

NTSTATUS CDeviceRegKey::ReadValue(PCWSTR name) {
    FreeValue();
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    ULONG size = kFirstValueBuffer;
    ULONG needed = 0;
    auto* info = static_cast<PKEY_VALUE_FULL_INFORMATION>(MemAlloc(size));
    NTSTATUS status = info == nullptr ? STATUS_INSUFFICIENT_RESOURCES
                                      : ZwQueryValueKey(m_handle, &valueName,
                                                        KeyValueFullInformation, info, size,
                                                        &needed);
    if (status == STATUS_BUFFER_OVERFLOW) {
        MemFree(info);
        size = needed;
        info = static_cast<PKEY_VALUE_FULL_INFORMATION>(MemAlloc(size));
        status = info == nullptr ? STATUS_INSUFFICIENT_RESOURCES
                                 : ZwQueryValueKey(m_handle, &valueName, KeyValueFullInformation,
                                                   info, size, &needed);
    }
    if (NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) {
        // A value that fitted the first buffer is kept as well as one read the second time.
        status = info->DataOffset > size || info->DataLength > size - info->DataOffset
                     ? STATUS_UNSUCCESSFUL
                     : KeepValue(info->Type, reinterpret_cast<PUCHAR>(info) + info->DataOffset,
                                 info->DataLength);
    }
    MemFree(info);
    return status;
}

NTSTATUS CDeviceRegKey::ReadValueOfType(PCWSTR name, ULONG type) {
    const NTSTATUS status = ReadValue(name);
    return NT_SUCCESS(status) && ValueType() != type ? STATUS_OBJECT_TYPE_MISMATCH : status;
}

NTSTATUS CDeviceRegKey::SetValue(PCWSTR name, ULONG type, const VOID* data, ULONG length) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    return ZwSetValueKey(m_handle, &valueName, 0, type, const_cast<PVOID>(data), length);
}

NTSTATUS CDeviceRegKey::SetValueDword(PCWSTR name, ULONG value) {
    return SetValue(name, REG_DWORD, &value, sizeof value);
}

NTSTATUS CDeviceRegKey::SetValueBinary(PCWSTR name, const VOID* data, ULONG length) {
    return SetValue(name, REG_BINARY, data, length);
}
