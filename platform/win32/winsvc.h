#pragma once
// Services: the control handler a service program registers, and the controls it receives.
// The service control manager itself is not here yet: a handler receives what the process's
// device-event registrations (RegisterDeviceNotificationA with DEVICE_NOTIFY_SERVICE_HANDLE)
// deliver.
#include "platform/win32/handles.h"

struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

using LPHANDLER_FUNCTION_EX = DWORD(WINAPI*)(DWORD control, DWORD eventType, LPVOID eventData,
                                             LPVOID context);

inline constexpr DWORD SERVICE_CONTROL_STOP = 0x00000001;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 0x00000004;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 0x00000005;
inline constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 0x0000000B;
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;

// The status handle of the named service of this process, whose controls go to handler with the
// context. Null (ERROR_INVALID_PARAMETER) without a name or a handler. Registering the name
// again replaces its handler and answers the same handle.
SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExA(LPCSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                           LPVOID context);

namespace zeq::win32 {

// One control to the handler behind the status handle; ERROR_INVALID_HANDLE when there is none.
DWORD CallServiceHandler(SERVICE_STATUS_HANDLE status, DWORD control, DWORD eventType, LPVOID eventData);

}  // namespace zeq::win32
