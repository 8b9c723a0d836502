#pragma once
// Registry keys of the driver: keys addressed by a path below the machine hive or the driver's
// service key (CRegKey, CRegPathKey), and the keys of a device (CDeviceRegKey). Each keeps the
// last value it read in a value record: type, length and a pool copy of the data, replaced by the
// next read and freed with the key. PASSIVE_LEVEL; a key object belongs to one thread.
#include "os/ustring.h"

// Called for each value of a key: a failure ends the enumeration and is its result.
using RegValueCallback = NTSTATUS (*)(PCWSTR name, ULONG type, PVOID data, ULONG length,
                                      PVOID context);
// Called for each subkey of a key: a negative result ends the enumeration and is its result.
using RegSubkeyCallback = NTSTATUS (*)(PCWSTR name, PVOID context);

// The value record both key kinds keep.
class CRegValueRecord : public CPoolObject {
public:
    CRegValueRecord() = default;
    ~CRegValueRecord() { FreeValue(); }
    CRegValueRecord(const CRegValueRecord&) = delete;
    CRegValueRecord& operator=(const CRegValueRecord&) = delete;

    ULONG ValueType() const { return m_type; }
    ULONG ValueLength() const { return m_length; }
    PVOID ValueData() const { return m_data; }
    // The first 32-bit word of a REG_DWORD value in *value. A value of another type, or shorter
    // than 4 bytes, or none read: STATUS_OBJECT_NAME_NOT_FOUND (missing), *value untouched.
    NTSTATUS GetValueDword(PULONG value) const;

protected:
    VOID FreeValue();
    // Keeps a pool copy of the data; STATUS_INSUFFICIENT_RESOURCES (record empty) without memory.
    NTSTATUS KeepValue(ULONG type, const VOID* data, ULONG length);

private:
    ULONG m_type = REG_NONE;
    ULONG m_length = 0;
    PVOID m_data = nullptr;
};

// A key by its full path; every query uses the path (nothing stays open).
class CRegKey : public CRegValueRecord {
public:
    // The key becomes "\REGISTRY\MACHINE\" + path. Answers the path's status.
    NTSTATUS OpenPath(PCWSTR path);
    // The key becomes the driver's service key (the "Parameters" key's parent), + "\" + subkey
    // when one is given. Answers the path's status.
    NTSTATUS OpenServiceSubkey(PCWSTR subkey);

    // Reads the value into the record. A value of type REG_NONE or without data is passed over
    // (the record stays empty). STATUS_OBJECT_NAME_NOT_FOUND when it is missing; a path that is
    // not valid gives its status at once.
    NTSTATUS QueryValue(PCWSTR name);
    // As QueryValue, then STATUS_OBJECT_TYPE_MISMATCH (record filled) for another type.
    NTSTATUS QueryValueOfType(PCWSTR name, ULONG type);
    // Every value of the key in turn, in the registry's order. A key without values answers
    // STATUS_OBJECT_NAME_NOT_FOUND.
    NTSTATUS EnumerateValues(RegValueCallback callback, PVOID context);
    // Every subkey in index order (its name NUL-terminated, valid during the call).
    // STATUS_SUCCESS at the end of the list.
    NTSTATUS EnumerateSubkeys(RegSubkeyCallback callback, PVOID context);

    PCUNICODE_STRING Path() const { return m_path.Counted(); }

private:
    NTSTATUS PathStatus() const;
    // The query routine of QueryValue: keeps the value in the key's record.
    static NTSTATUS KeepQueried(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context,
                                PVOID key);

    CUString m_path;
};

// A CRegKey on a path below the machine hive from its construction.
class CRegPathKey : public CRegKey {
public:
    explicit CRegPathKey(PCWSTR path) { OpenPath(path); }
};

// Device key kinds.
constexpr ULONG kDeviceKey = PLUGPLAY_REGKEY_DEVICE;
constexpr ULONG kDriverKey = PLUGPLAY_REGKEY_DRIVER;

// A key of a device, open from construction to destruction.
class CDeviceRegKey : public CRegValueRecord {
public:
    // Opens the key (IoOpenDeviceRegistryKey, access 0x1F0000). The status goes to *status
    // unless that is negative already; a failed open leaves the handle null, and reads and
    // writes then fail with STATUS_INVALID_HANDLE.
    CDeviceRegKey(PDEVICE_OBJECT physicalDevice, ULONG kind, NTSTATUS* status);
    ~CDeviceRegKey();

    NTSTATUS ReadValue(PCWSTR name);
    NTSTATUS ReadValueOfType(PCWSTR name, ULONG type);
    NTSTATUS SetValue(PCWSTR name, ULONG type, const VOID* data, ULONG length);
    NTSTATUS SetValueDword(PCWSTR name, ULONG value);
    NTSTATUS SetValueBinary(PCWSTR name, const VOID* data, ULONG length);

    HANDLE Handle() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

// The driver's service key path: the registry path the system passed at load, or on WDM 1.00
// and 1.05 systems "\REGISTRY\MACHINE\" + that path cut before its last backslash.
VOID AssignServiceKeyPath(CUString& path);
