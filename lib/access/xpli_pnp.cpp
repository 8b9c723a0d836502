// XPLI_PNP_*: registrations for an interface class, the devices found and watched for them, and
// the callbacks that tell of arrival, removal requests and removal.
#include "lib/access/xpli_pnp.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "lib/access/interface_paths.h"
#include "platform/ui/wingdi.h"

namespace zeq::xpli {
namespace {

using Lock = std::unique_lock<std::mutex>;

constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenRetryMs = 500;
constexpr DWORD kNotificationRetryMs = 2000;
constexpr DWORD kThreadStopMs = 10000;
constexpr char kWindowClass[] = "ZEQXPLI";

HINSTANCE g_module = nullptr;

// {4CB48F9C-502E-45AD-999C-50CEE93AFB34} and the four classes beside it, by id 1 to 5.
constexpr GUID kInterfaceGuids[] = {
    {0x4CB48F9C, 0x502E, 0x45AD, {0x99, 0x9C, 0x50, 0xCE, 0xE9, 0x3A, 0xFB, 0x34}},
    {0xD535242D, 0xC407, 0x4A34, {0x9E, 0x60, 0x55, 0x02, 0xAB, 0xDF, 0xA5, 0xAF}},
    {0x532A5E9A, 0x73CB, 0x4023, {0x89, 0xCB, 0x51, 0xE1, 0xD1, 0x96, 0xEE, 0x65}},
    {0x8378A319, 0x97A8, 0x4F13, {0x96, 0x2A, 0xD2, 0xCB, 0x6F, 0x44, 0xCD, 0x3B}},
    {0x58286CAD, 0xED67, 0x4E4C, {0xB5, 0xF8, 0xBE, 0x91, 0xA5, 0x42, 0xA4, 0x90}},
};

void CloseDeviceHandle(XpliDevice& device) {
    if (device.handle != INVALID_HANDLE_VALUE) {
        CloseHandle(device.handle);
        device.handle = INVALID_HANDLE_VALUE;
    }
}

void DropNotification(HDEVNOTIFY& notification) {
    if (notification != nullptr) {
        UnregisterDeviceNotification(notification);
        notification = nullptr;
    }
}

XpliInterface* FindInterface(XpliContext& context, const GUID& classGuid) {
    for (auto& iface : context.interfaces) {
        if (iface->classGuid == classGuid) {
            return iface.get();
        }
    }
    return nullptr;
}

bool Told(const XpliDevice& device, const XpliRegistration* registration) {
    return std::find(device.told.begin(), device.told.end(), registration) != device.told.end();
}

// Every callback of the interface's registrations, newest first (for an arrival, with untoldOnly,
// those not told of the device yet): per application of the device registered through that
// registration (not for arrivals), then once device-wide. The lock is released around each call.
// True when every callback answered 1.
bool NotifyCallbacks(XpliContext& context, Lock& lk, XpliInterface& iface, XpliDevice& device, int event,
                     bool untoldOnly = false) {
    std::vector<XpliRegistration*> registrations;
    for (auto& registration : iface.registrations) {
        if (!untoldOnly || !Told(device, registration.get())) {
            registrations.push_back(registration.get());
        }
    }
    bool allAgreed = true;
    const auto call = [&](XpliRegistration* registration, XpliApplication* application) {
        const XpliPnpCallback callback = registration->callback;
        void* const callbackContext = registration->context;
        lk.unlock();
        const int answer = callback(event, &device, application, registration, callbackContext);
        lk.lock();
        allAgreed = allAgreed && answer == 1;
    };
    for (XpliRegistration* registration : registrations) {
        if (!IsLive(context, registration, Kind::Registration)) {
            continue;  // removed while an earlier callback ran
        }
        if (event != enXPLI_PNP_DEV_ARRIVAL) {
            std::vector<XpliApplication*> applications(device.applications.begin(), device.applications.end());
            for (XpliApplication* application : applications) {
                ++application->references;
            }
            for (XpliApplication* application : applications) {
                if (application->registration == registration && IsLive(context, registration, Kind::Registration)) {
                    call(registration, application);
                }
                ReleaseLocked(context, application);
            }
        }
        if (event == enXPLI_PNP_DEV_ARRIVAL && IsLive(context, registration, Kind::Registration)) {
            if (untoldOnly && Told(device, registration)) {
                continue;  // told by a pass that ran during an earlier callback
            }
            if (!Told(device, registration)) {
                device.told.push_back(registration);
            }
        }
        if (IsLive(context, registration, Kind::Registration)) {
            call(registration, nullptr);
        }
    }
    return allAgreed;
}

// Under the lock: the device of the path (case ignored) present again, or a new one; opened
// (10 attempts, 500 ms apart) unless it is open, else marked removed.
void OpenDevice(XpliContext& context, XpliInterface& iface, const std::string& path) {
    XpliDevice* device = nullptr;
    for (auto& d : iface.devices) {
        if (lstrcmpiA(d->path.c_str(), path.c_str()) == 0) {
            device = d.get();
        }
    }
    if (device == nullptr) {
        auto made = std::make_unique<XpliDevice>();
        made->path = path;
        made->owner = &iface;
        device = made.get();
        iface.devices.push_front(std::move(made));
        context.live.emplace(device, Kind::Device);
    }
    device->state = DeviceState::Present;
    for (int attempt = 0; device->handle == INVALID_HANDLE_VALUE && attempt < kOpenAttempts; ++attempt) {
        if (attempt > 0) {
            Sleep(kOpenRetryMs);
        }
        device->handle = XpliDevice::Open(path);
    }
    if (device->handle == INVALID_HANDLE_VALUE) {
        device->state = DeviceState::Removed;
        return;
    }
    SetEvent(context.wakeEvent);
}

// The present interfaces of the class, each to OpenDevice.
void EnumPresent(XpliContext& context, XpliInterface& iface) {
    access::ForEachInterfacePath(iface.classGuid, [&](const char* path) { OpenDevice(context, iface, path); });
}

// The recipient of new notifications: the service when one is set, else the window.
HDEVNOTIFY RegisterFor(const XpliContext& context, void* filter) {
    if (SERVICE_STATUS_HANDLE service = context.service.load()) {
        return RegisterDeviceNotificationA(service, filter, DEVICE_NOTIFY_SERVICE_HANDLE);
    }
    return RegisterDeviceNotificationA(context.window.load(), filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// One pass of the PnP thread over the interfaces and their devices, under the lock: the
// notifications each needs made or dropped, arrivals told. The next wait's bound.
DWORD Pass(XpliContext& context, Lock& lk) {
    DWORD wait = INFINITE;
    for (auto& iface : context.interfaces) {
        const bool wanted = !iface->registrations.empty();
        if (!wanted) {
            DropNotification(iface->interfaceNotification);
        } else if (iface->interfaceNotification == nullptr) {
            DEV_BROADCAST_DEVICEINTERFACE_A filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = iface->classGuid;
            iface->interfaceNotification = RegisterFor(context, &filter);
            if (iface->interfaceNotification == nullptr) {
                wait = kNotificationRetryMs;
            } else {
                // A device that arrived since the registration enumerated is told by no
                // notification: look again now that they come.
                EnumPresent(context, *iface);
            }
        }
        // Devices are only ever added at the head: the walk survives the callbacks' unlocking.
        // Each registration hears of each watched device once, also one made after the device
        // arrived.
        for (auto& device : iface->devices) {
            if (!wanted || device->state != DeviceState::Present) {
                DropNotification(device->handleNotification);
                CloseDeviceHandle(*device);
                device->told.clear();
                continue;
            }
            if (device->handleNotification == nullptr) {
                DEV_BROADCAST_HANDLE filter{};
                filter.dbch_size = sizeof filter;
                filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
                filter.dbch_handle = device->handle;
                device->handleNotification = RegisterFor(context, &filter);
            }
            if (device->handleNotification != nullptr) {
                NotifyCallbacks(context, lk, *iface, *device, enXPLI_PNP_DEV_ARRIVAL, true);
            } else {
                wait = kNotificationRetryMs;
            }
        }
    }
    return wait;
}

// Under the lock: what the thread leaves behind: no notification (their window goes), no handle.
void DropAll(XpliContext& context) {
    for (auto& iface : context.interfaces) {
        DropNotification(iface->interfaceNotification);
        for (auto& device : iface->devices) {
            DropNotification(device->handleNotification);
            CloseDeviceHandle(*device);
        }
    }
}

// The interface path of a broadcast: ANSI when it has two consecutive backslashes as ANSI, else
// the low bytes of its UTF-16 units when those do; empty otherwise. Read within dbcc_size only.
std::string BroadcastName(const DEV_BROADCAST_DEVICEINTERFACE_A& broadcast) {
    const size_t at = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    if (broadcast.dbcc_size <= at) {
        return {};
    }
    const std::string_view bytes(broadcast.dbcc_name, broadcast.dbcc_size - at);
    const std::string_view ansi = bytes.substr(0, bytes.find('\0'));
    if (ansi.find("\\\\") != std::string_view::npos) {
        return std::string(ansi);
    }
    std::string low;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint16_t unit = static_cast<uint8_t>(bytes[i]) | static_cast<uint16_t>(static_cast<uint8_t>(bytes[i + 1]) << 8);
        if (unit == 0) {
            break;
        }
        low.push_back(static_cast<char>(unit & 0xFF));
    }
    return low.find("\\\\") != std::string::npos ? low : std::string();
}

XpliDevice* FindDeviceOf(XpliContext& context, const DEV_BROADCAST_HANDLE& broadcast) {
    for (auto& iface : context.interfaces) {
        for (auto& device : iface->devices) {
            if ((device->handle != INVALID_HANDLE_VALUE && device->handle == broadcast.dbch_handle) ||
                (device->handleNotification != nullptr && device->handleNotification == broadcast.dbch_hdevnotify)) {
                return device.get();
            }
        }
    }
    return nullptr;
}

DWORD OnInterfaceEvent(XpliContext& context, DWORD event, const DEV_BROADCAST_DEVICEINTERFACE_A& broadcast) {
    XpliInterface* iface = FindInterface(context, broadcast.dbcc_classguid);
    const std::string name = BroadcastName(broadcast);
    if (event == DBT_DEVICEARRIVAL && iface != nullptr && !name.empty()) {
        OpenDevice(context, *iface, name);
    }
    return 0;
}

DWORD OnHandleEvent(XpliContext& context, Lock& lk, DWORD event, XpliDevice& device) {
    XpliInterface& iface = *device.owner;
    switch (event) {
    case DBT_DEVICEQUERYREMOVE:
        if (!NotifyCallbacks(context, lk, iface, device, enXPLI_PNP_DEV_REMOVE_REQUEST)) {
            return BROADCAST_QUERY_DENY;
        }
        CloseDeviceHandle(device);
        return 1;
    case DBT_DEVICEQUERYREMOVEFAILED:
        NotifyCallbacks(context, lk, iface, device, enXPLI_PNP_DEV_REMOVED);
        if (device.handleNotification != nullptr) {
            NotifyCallbacks(context, lk, iface, device, enXPLI_PNP_DEV_ARRIVAL);
        }
        return 0;
    case DBT_DEVICEREMOVEPENDING:
        device.state = DeviceState::RemovePending;
        NotifyCallbacks(context, lk, iface, device, enXPLI_PNP_DEV_REMOVED);
        SetEvent(context.wakeEvent);
        return 0;
    case DBT_DEVICEREMOVECOMPLETE: {
        CloseDeviceHandle(device);
        const bool wasPresent = device.state == DeviceState::Present;
        device.state = DeviceState::Removed;
        if (wasPresent) {
            NotifyCallbacks(context, lk, iface, device, enXPLI_PNP_DEV_REMOVED);
        }
        SetEvent(context.wakeEvent);
        return 0;
    }
    default:
        return 0;
    }
}

// A device event of either broadcast type: 1 allows a query-remove, BROADCAST_QUERY_DENY refuses
// it; 0 for everything else.
DWORD OnDeviceEvent(DWORD event, const DEV_BROADCAST_HDR* broadcast) {
    XpliContext& context = Context();
    Lock lk(context.lock);
    if (broadcast->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        return OnInterfaceEvent(context, event, *reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(broadcast));
    }
    XpliDevice* device = FindDeviceOf(context, *reinterpret_cast<const DEV_BROADCAST_HANDLE*>(broadcast));
    return device != nullptr ? OnHandleEvent(context, lk, event, *device) : 0;
}

// Device events proper: the bit 0x8000 set, 0x4000 clear.
bool IsDeviceEvent(DWORD event) { return (event & 0x8000) != 0 && (event & 0x4000) == 0; }

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DEVICECHANGE: {
        const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        if (!IsDeviceEvent(static_cast<DWORD>(wParam)) || broadcast == nullptr) {
            return 0;
        }
        if (broadcast->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            OnDeviceEvent(static_cast<DWORD>(wParam), broadcast);
            return 0;
        }
        if (broadcast->dbch_devicetype == DBT_DEVTYP_HANDLE) {
            return static_cast<LRESULT>(OnDeviceEvent(static_cast<DWORD>(wParam), broadcast));
        }
        return 0;
    }
    case WM_DESTROY:
    case WM_CLOSE:
        return 0;  // the window stays until the PnP thread ends
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void RegisterWindowClass() {
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = g_module;
    wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = "GenericMenu";
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc);  // a thread started again finds it registered
}

void PumpMessages(HWND window) {
    MSG msg;
    while (window != nullptr && PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
}

DWORD WINAPI PnpThread(LPVOID) {
    XpliContext& context = Context();
    context.threadId = GetCurrentThreadId();
    RegisterWindowClass();
    DWORD wait = INFINITE;
    while (!context.stop) {
        const DWORD waited = context.window.load() != nullptr
                                 ? MsgWaitForMultipleObjects(1, &context.wakeEvent, FALSE, wait, QS_ALLINPUT)
                                 : WaitForSingleObject(context.wakeEvent, wait);
        if (waited == WAIT_FAILED) {
            Sleep(kNotificationRetryMs);  // never a pass straight after another
        }
        wait = INFINITE;
        ResetEvent(context.wakeEvent);
        if (context.service.load() == nullptr && context.window.load() == nullptr) {
            context.window = CreateWindowExA(0, kWindowClass, "", WS_OVERLAPPEDWINDOW, 0, 0, 200, 150, nullptr,
                                             nullptr, g_module, nullptr);
        }
        PumpMessages(context.window.load());
        if (context.stop || (context.service.load() == nullptr && context.window.load() == nullptr)) {
            continue;
        }
        Lock lk(context.lock);
        wait = Pass(context, lk);
    }
    {
        Lock lk(context.lock);
        DropAll(context);
    }
    if (HWND window = context.window.exchange(nullptr)) {
        DestroyWindow(window);
    }
    context.threadId = 0;
    SetEvent(context.threadEndedEvent);
    return 0;
}

// Under the lock: the PnP thread runs for the first registration.
bool StartPnpThread(XpliContext& context) {
    ResetEvent(context.threadEndedEvent);
    context.stop = 0;
    HANDLE thread = CreateThread(nullptr, 0, PnpThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        SetEvent(context.threadEndedEvent);
        return false;
    }
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    CloseHandle(thread);
    return true;
}

}  // namespace

void SetModule(HINSTANCE module) { g_module = module; }

void StopPnpThread(XpliContext& context) {
    if (context.wakeEvent == nullptr) {
        return;  // no registration was ever made: no thread ran
    }
    context.stop = 1;
    SetEvent(context.wakeEvent);
    // A callback on the PnP thread that removes the last registration cannot wait for itself.
    if (context.threadId.load() != GetCurrentThreadId()) {
        WaitForSingleObject(context.threadEndedEvent, kThreadStopMs);
    }
}

void FreeObjects(XpliContext& context) {
    Lock lk(context.lock);
    DropAll(context);
    for (auto& iface : context.interfaces) {
        for (auto& device : iface->devices) {
            for (XpliApplication* application : device->applications) {
                delete application;
            }
        }
    }
    context.interfaces.clear();
    context.live.clear();
}

}  // namespace zeq::xpli

using namespace zeq::xpli;

XpliRegistration* XPLI_PNP_ADD_IF_GUID(const GUID* interfaceClass, XpliPnpCallback callback, void* callbackContext) {
    if (interfaceClass == nullptr || callback == nullptr) {
        return nullptr;
    }
    XpliContext& context = Context();
    XpliRegistration* registration = nullptr;
    {
        Lock lk(context.lock);
        if (!context.MakeEvents()) {
            return nullptr;
        }
        // A thread that the last removal stopped ends before a new one starts.
        if (context.registrationCount == 0 && WaitForSingleObject(context.threadEndedEvent, 0) != WAIT_OBJECT_0) {
            lk.unlock();
            if (WaitForSingleObject(context.threadEndedEvent, kThreadStopMs) != WAIT_OBJECT_0) {
                return nullptr;
            }
            lk.lock();
        }
        if (context.registrationCount == 0 && !StartPnpThread(context)) {
            return nullptr;
        }
        XpliInterface* iface = FindInterface(context, *interfaceClass);
        if (iface == nullptr) {
            auto made = std::make_unique<XpliInterface>();
            made->classGuid = *interfaceClass;
            iface = made.get();
            context.interfaces.push_front(std::move(made));
        }
        auto made = std::make_unique<XpliRegistration>(XpliRegistration{Kind::Registration, callback, callbackContext, iface});
        registration = made.get();
        iface->registrations.push_front(std::move(made));
        context.live.emplace(registration, Kind::Registration);
        ++context.registrationCount;
        EnumPresent(context, *iface);
    }
    SetEvent(context.wakeEvent);
    return registration;
}

DWORD XPLI_PNP_REMOVE_IF_GUID(XpliRegistration* registration) {
    XpliContext& context = Context();
    {
        Lock lk(context.lock);
        if (!IsLive(context, registration, Kind::Registration)) {
            return 0;
        }
        context.live.erase(registration);
        for (auto& device : registration->owner->devices) {
            std::erase(device->told, registration);
        }
        registration->owner->registrations.remove_if([&](const auto& r) { return r.get() == registration; });
        if (--context.registrationCount > 0) {
            lk.unlock();
            SwitchToThread();
            return 0;
        }
        context.stop = 1;
    }
    StopPnpThread(context);
    return 0;
}

const GUID* XPLI_PNP_ID_TO_GUID(int id) {
    if (id < 1 || id > static_cast<int>(std::size(kInterfaceGuids))) {
        return nullptr;
    }
    return &kInterfaceGuids[id - 1];
}

BOOL XPLI_SET_SERVICE(SERVICE_STATUS_HANDLE service) {
    XpliContext& context = Context();
    Lock lk(context.lock);
    if (context.service != nullptr) {
        return FALSE;
    }
    context.service = service;
    return TRUE;
}

DWORD XPLI_SERVICE_HANDLER(DWORD control, DWORD eventType, LPVOID eventData, LPVOID) {
    const auto* broadcast = static_cast<const DEV_BROADCAST_HDR*>(eventData);
    if (control != SERVICE_CONTROL_DEVICEEVENT || !IsDeviceEvent(eventType) || broadcast == nullptr) {
        return 0;
    }
    if (broadcast->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        OnDeviceEvent(eventType, broadcast);
        return 0;
    }
    if (broadcast->dbch_devicetype == DBT_DEVTYP_HANDLE) {
        return OnDeviceEvent(eventType, broadcast) == 1 ? 0 : 1;
    }
    return 0;
}
