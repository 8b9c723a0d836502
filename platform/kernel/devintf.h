#pragma once
// Device interfaces and Plug and Play notifications.
//
// A device interface is a symbolic link to a physical device object (a device the PnP manager
// made, with an instance path) of the form "\??\<instance path with '\' as '#'>#{class GUID}"
// ("\<reference string>" appended when one is given); user mode sees the same link as
// "\\?\<instance path with '\' as '#'>#{class GUID}". Enabling an interface makes the link and
// tells the drivers that registered for its class (arrival); disabling removes it (removal).
// Interface notifications are delivered one at a time, in the order of the changes, on the
// system's PnP notification thread at PASSIVE_LEVEL. Target-device notifications (query-remove,
// remove-complete, remove-cancelled) come from the PnP manager while it removes the device, on
// its thread; a query-remove callback that fails vetoes the removal.
#include "platform/base/wintypes.h"
#include "platform/kernel/io.h"

// Notification events. The GUID in every notification structure tells which one it is.
inline constexpr GUID GUID_DEVICE_INTERFACE_ARRIVAL = {
    0xCB3A4004, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
inline constexpr GUID GUID_DEVICE_INTERFACE_REMOVAL = {
    0xCB3A4005, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
inline constexpr GUID GUID_TARGET_DEVICE_QUERY_REMOVE = {
    0xCB3A4006, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
inline constexpr GUID GUID_TARGET_DEVICE_REMOVE_CANCELLED = {
    0xCB3A4007, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
inline constexpr GUID GUID_TARGET_DEVICE_REMOVE_COMPLETE = {
    0xCB3A4008, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};

// Registers an interface of class InterfaceClassGuid on the physical device object and answers
// its symbolic link name (from paged pool; the caller frees it with RtlFreeUnicodeString). The
// interface starts disabled; registering it again answers the same name.
// STATUS_INVALID_DEVICE_REQUEST when the device is not a physical device object of the PnP
// manager. PASSIVE_LEVEL.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   const GUID* InterfaceClassGuid, PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName);
// Enables or disables the interface (an unchanged state answers STATUS_SUCCESS and notifies
// nobody). STATUS_OBJECT_NAME_NOT_FOUND for a name that no registration answered.
// PASSIVE_LEVEL.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

enum IO_NOTIFICATION_EVENT_CATEGORY {
    EventCategoryReserved,
    EventCategoryHardwareProfileChange,
    EventCategoryDeviceInterfaceChange,
    EventCategoryTargetDeviceChange,
};

// With EventCategoryDeviceInterfaceChange: an arrival for every interface of the class that is
// enabled at registration, before any later change.
#define PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES 0x00000001

struct PLUGPLAY_NOTIFICATION_HEADER {
    USHORT Version;
    USHORT Size;
    GUID Event;
};

struct DEVICE_INTERFACE_CHANGE_NOTIFICATION {
    USHORT Version;
    USHORT Size;
    GUID Event;  // arrival or removal
    GUID InterfaceClassGuid;
    PUNICODE_STRING SymbolicLinkName;
};
using PDEVICE_INTERFACE_CHANGE_NOTIFICATION = DEVICE_INTERFACE_CHANGE_NOTIFICATION*;

struct TARGET_DEVICE_REMOVAL_NOTIFICATION {
    USHORT Version;
    USHORT Size;
    GUID Event;  // query-remove, remove-complete or remove-cancelled
    PFILE_OBJECT FileObject;
};
using PTARGET_DEVICE_REMOVAL_NOTIFICATION = TARGET_DEVICE_REMOVAL_NOTIFICATION*;

using PDRIVER_NOTIFICATION_CALLBACK_ROUTINE = NTSTATUS (*)(PVOID NotificationStructure,
                                                           PVOID Context);

// Registers CallbackRoutine for the category: EventCategoryData is the interface class GUID
// (device interface changes) or the file object of an open of the target device (target-device
// changes, which then concern the device stack of that file). The driver object stays referenced
// while the registration exists. STATUS_INVALID_PARAMETER for another category. PASSIVE_LEVEL.
NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY EventCategory,
                                        ULONG EventCategoryFlags, PVOID EventCategoryData,
                                        PDRIVER_OBJECT DriverObject,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE CallbackRoutine,
                                        PVOID Context, PVOID* NotificationEntry);
// Ends the registration: no callback of it starts after this returns (one that is running on
// another thread may still be finishing). PASSIVE_LEVEL.
NTSTATUS IoUnregisterPlugPlayNotification(PVOID NotificationEntry);
