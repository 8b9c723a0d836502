#pragma once
// The object manager as drivers see it: reference-counted kernel objects and the kernel handle
// table. Kernel handles belong to the whole system (every driver of the process sees them).
#include "platform/base/wintypes.h"
#include "platform/kernel/ke.h"

// Object attribute flags.
#define OBJ_INHERIT 0x00000002
#define OBJ_PERMANENT 0x00000010
#define OBJ_EXCLUSIVE 0x00000020
#define OBJ_CASE_INSENSITIVE 0x00000040
#define OBJ_OPENIF 0x00000080
#define OBJ_KERNEL_HANDLE 0x00000200

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline VOID InitializeObjectAttributes(POBJECT_ATTRIBUTES Attributes, PUNICODE_STRING Name,
                                       ULONG Flags, HANDLE Root, PVOID SecurityDescriptor) {
    Attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    Attributes->RootDirectory = Root;
    Attributes->ObjectName = Name;
    Attributes->Attributes = Flags;
    Attributes->SecurityDescriptor = SecurityDescriptor;
    Attributes->SecurityQualityOfService = nullptr;
}

struct OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

// An object type (PsThreadType, and the I/O manager's types); opaque to drivers.
struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;

// Pseudo handles of the calling thread and process.
#define NtCurrentProcess() (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define ZwCurrentProcess() NtCurrentProcess()
#define NtCurrentThread() (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)))
#define ZwCurrentThread() NtCurrentThread()

// Looks the handle up (NtCurrentThread() is the calling thread), checks the object's type when
// ObjectType is given (STATUS_OBJECT_TYPE_MISMATCH), adds a reference and stores the object.
// Kernel-mode callers are not checked for access. STATUS_INVALID_HANDLE for an unknown handle.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object, POBJECT_HANDLE_INFORMATION HandleInformation);
// Add and drop a reference; the object is deleted with its last reference. Answer the new count.
LONG_PTR ObReferenceObject(PVOID Object);
LONG_PTR ObDereferenceObject(PVOID Object);

// Closes a kernel handle (drops its reference); STATUS_INVALID_HANDLE when it is not open.
NTSTATUS ZwClose(HANDLE Handle);
