/*
 * Lets a window or a service subscribe to device events. Registration wraps the recipient's handle
 * in a callback, which turns an event into WM_DEVICECHANGE or a service control call and the reply
 * into yes or no; the notification handle returned is what ends the subscription.
 */
#include "platform/win32/device_events.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/winsvc.h"
#include "platform/ui/winuser.h"

using namespace zeq::win32;

namespace {

zeq::win32::DeviceEventRecipient WindowRecipient(HWND window) {
    return [window](DWORD eventType, DEV_BROADCAST_HDR* broadcast) {
        const LRESULT answer = SendMessageA(window, WM_DEVICECHANGE, eventType, reinterpret_cast<LPARAM>(broadcast));
        // Only an explicit denial counts as no, so a window that ignores the message and answers 0
        // agrees.
        return answer != static_cast<LRESULT>(BROADCAST_QUERY_DENY);
    };
}

zeq::win32::DeviceEventRecipient ServiceRecipient(SERVICE_STATUS_HANDLE service) {
    return [service](DWORD eventType, DEV_BROADCAST_HDR* broadcast) {
        return CallServiceHandler(service, SERVICE_CONTROL_DEVICEEVENT, eventType, broadcast) == ERROR_SUCCESS;
    };
}

}  // namespace

HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
    // The flags must equal one of the two kinds exactly. Window handles are checked here, service
    // handles only for null.
    if (recipient == nullptr || (flags != DEVICE_NOTIFY_WINDOW_HANDLE && flags != DEVICE_NOTIFY_SERVICE_HANDLE) ||
        (flags == DEVICE_NOTIFY_WINDOW_HANDLE && !IsWindow(static_cast<HWND>(recipient)))) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    HDEVNOTIFY notification = RegisterDeviceEvents(
        static_cast<const DEV_BROADCAST_HDR*>(filter),
        flags == DEVICE_NOTIFY_WINDOW_HANDLE ? WindowRecipient(static_cast<HWND>(recipient))
                                             : ServiceRecipient(static_cast<SERVICE_STATUS_HANDLE>(recipient)),
        error);
    if (notification == nullptr) {
        SetError(error);
    }
    return notification;
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY notification) {
    if (!UnregisterDeviceEvents(notification)) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
