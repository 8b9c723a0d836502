#pragma once
// Device-interface enumeration: the present interfaces of a class as the system host has them
// enabled, with their paths "\\?\..." in the ANSI code page.
#include "platform/win32/handles.h"

struct HWND__;
using HWND = HWND__*;

using HDEVINFO = PVOID;

inline constexpr DWORD DIGCF_DEFAULT = 0x00000001;
inline constexpr DWORD DIGCF_PRESENT = 0x00000002;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
inline constexpr DWORD DIGCF_PROFILE = 0x00000008;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;  // the interface's index in its set
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

inline constexpr DWORD SPINT_ACTIVE = 0x00000001;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;

// Only interface sets are offered: DIGCF_DEVICEINTERFACE with a class and no enumerator (the set
// holds the enabled interfaces, which are the present ones, DIGCF_PRESENT or not); other flag
// combinations answer INVALID_HANDLE_VALUE with ERROR_INVALID_FLAGS. Without a system host the
// set is empty.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags);
// The index-th interface of the set (of the class asked for); ERROR_NO_MORE_ITEMS past the end.
// deviceInfoData must be null (interfaces of one device are not offered).
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfoData, const GUID* classGuid,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData);
// The interface's path; requiredSize gets the size the detail needs. A detail too small
// (or none) answers ERROR_INSUFFICIENT_BUFFER; a detail whose cbSize is not
// sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) answers ERROR_INVALID_USER_BUFFER.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                             PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData);
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set);
