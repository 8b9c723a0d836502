#pragma once
// Device events: the codes WM_DEVICECHANGE and a service's SERVICE_CONTROL_DEVICEEVENT carry, and
// the broadcast structures that describe the device.
#include "platform/win32/handles.h"

using HDEVNOTIFY = PVOID;

inline constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
inline constexpr DWORD DBT_DEVICEQUERYREMOVE = 0x8001;
inline constexpr DWORD DBT_DEVICEQUERYREMOVEFAILED = 0x8002;
inline constexpr DWORD DBT_DEVICEREMOVEPENDING = 0x8003;
inline constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;

inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
inline constexpr DWORD DBT_DEVTYP_HANDLE = 0x00000006;

// What a recipient answers a DBT_DEVICEQUERYREMOVE to refuse the removal ("DQMB").
inline constexpr DWORD BROADCAST_QUERY_DENY = 0x424D5144;

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

struct DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    char dbcc_name[1];  // the interface path "\\?\...", NUL-terminated, as far as dbcc_size
};
using PDEV_BROADCAST_DEVICEINTERFACE_A = DEV_BROADCAST_DEVICEINTERFACE_A*;

struct DEV_BROADCAST_HANDLE {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
    HANDLE dbch_handle;          // the handle the registration named
    HDEVNOTIFY dbch_hdevnotify;  // the registration
    GUID dbch_eventguid;         // custom events only
    LONG dbch_nameoffset;        // custom events only; -1 otherwise
    BYTE dbch_data[1];
};
using PDEV_BROADCAST_HANDLE = DEV_BROADCAST_HANDLE*;
