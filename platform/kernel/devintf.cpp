// Device interfaces and Plug and Play notifications: interface registration and state, the
// serial delivery of interface arrivals and removals, and the target-device notifications of a
// removal.
#include "platform/kernel/devintf.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>

#include "platform/base/upcase.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/iointernal.h"
#include "platform/kernel/iomgr.h"

namespace zeq::kernel {
namespace {

struct DeviceInterface {
    std::u16string link;  // "\??\<instance path>#{class}" and "\<reference>" when given
    GUID classGuid;
    PDEVICE_OBJECT device;      // the physical device object
    std::u16string tail;        // "\<reference>" or empty
    uint64_t enabledOrder = 0;  // 0 while disabled
};

struct Registration {
    IO_NOTIFICATION_EVENT_CATEGORY category;
    GUID classGuid{};                 // interface changes
    PDEVICE_OBJECT target = nullptr;  // target-device changes: bottom of the file's stack
    PFILE_OBJECT file = nullptr;
    PDRIVER_OBJECT driver;
    PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callback;
    PVOID context;
    uint64_t firstEvent = 0;  // broadcast interface events from this serial on concern it
    bool active = true;
};
using RegistrationRef = std::shared_ptr<Registration>;

struct InterfaceEvent {
    uint64_t serial;
    GUID event;
    GUID classGuid;
    std::u16string link;
    RegistrationRef only;  // an existing interface told to one new registration; else broadcast
};

struct PnpState {
    std::mutex lock;
    std::map<std::u16string, DeviceInterface> interfaces;  // by upper-cased link
    std::vector<RegistrationRef> registrations;            // in registration order
    std::deque<InterfaceEvent> events;
    uint64_t nextSerial = 1;
    uint64_t nextEnabledOrder = 1;
    bool delivering = false;
    WORK_QUEUE_ITEM delivery;
    KEVENT idle;  // set while no event waits or is being delivered
    PnpState() { KeInitializeEvent(&idle, NotificationEvent, TRUE); }
};

void DeliverInterfaceEvents(PVOID);

PnpState& State() {
    static PnpState* state = new PnpState;  // never destroyed: drivers outlive static teardown
    return *state;
}

thread_local bool t_inInterfaceCallback = false;

std::u16string InterfaceGuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return std::u16string(text, text + 38);
}

// Under the state lock: queues an interface event and starts the delivery when it is idle.
void PostLocked(PnpState& state, const GUID& event, const DeviceInterface& iface,
                RegistrationRef only = nullptr) {
    state.events.push_back(
        InterfaceEvent{state.nextSerial++, event, iface.classGuid, iface.link, std::move(only)});
    if (!state.delivering) {
        state.delivering = true;
        KeClearEvent(&state.idle);
        ExInitializeWorkItem(&state.delivery, DeliverInterfaceEvents, nullptr);
        ExQueueWorkItem(&state.delivery, DelayedWorkQueue);
    }
}

// Under the state lock: whether the registration still takes callbacks; a callback that passed
// this check has started.
bool Starts(const RegistrationRef& registration) {
    return registration->active;
}

// One event at a time, in order: a callback that blocks holds the later events back.
void DeliverInterfaceEvents(PVOID) {
    PnpState& state = State();
    for (;;) {
        InterfaceEvent event;
        std::vector<RegistrationRef> targets;
        {
            std::lock_guard lk(state.lock);
            if (state.events.empty()) {
                state.delivering = false;
                KeSetEvent(&state.idle, IO_NO_INCREMENT, FALSE);
                return;
            }
            event = std::move(state.events.front());
            state.events.pop_front();
            if (event.only != nullptr) {
                targets.push_back(event.only);
            }
            for (const RegistrationRef& r : state.registrations) {
                if (event.only == nullptr && r->category == EventCategoryDeviceInterfaceChange &&
                    r->classGuid == event.classGuid && r->firstEvent <= event.serial) {
                    targets.push_back(r);
                }
            }
        }
        UNICODE_STRING link = View(event.link);
        DEVICE_INTERFACE_CHANGE_NOTIFICATION notification{
            1, sizeof(DEVICE_INTERFACE_CHANGE_NOTIFICATION), event.event, event.classGuid, &link};
        for (const RegistrationRef& r : targets) {
            {
                std::lock_guard lk(state.lock);
                if (!Starts(r)) {
                    continue;
                }
            }
            t_inInterfaceCallback = true;
            r->callback(&notification, r->context);
            t_inInterfaceCallback = false;
        }
    }
}

std::vector<RegistrationRef> TargetRegistrations(PDEVICE_OBJECT physicalDevice) {
    PnpState& state = State();
    std::lock_guard lk(state.lock);
    std::vector<RegistrationRef> out;
    for (const RegistrationRef& r : state.registrations) {
        if (r->category == EventCategoryTargetDeviceChange && r->target == physicalDevice) {
            out.push_back(r);
        }
    }
    return out;
}

NTSTATUS NotifyTarget(const RegistrationRef& registration, const GUID& event) {
    {
        std::lock_guard lk(State().lock);
        if (!Starts(registration)) {
            return STATUS_SUCCESS;
        }
    }
    TARGET_DEVICE_REMOVAL_NOTIFICATION notification{1, sizeof(TARGET_DEVICE_REMOVAL_NOTIFICATION),
                                                    event, registration->file};
    return registration->callback(&notification, registration->context);
}

void NotifyTargets(PDEVICE_OBJECT physicalDevice, const GUID& event) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "target-device notification above PASSIVE_LEVEL");
    for (const RegistrationRef& r : TargetRegistrations(physicalDevice)) {
        NotifyTarget(r, event);
    }
}

// The objects a registration keeps referenced.
void ReleaseRegistration(const Registration& registration) {
    if (registration.target != nullptr) {
        ObDereferenceObject(registration.target);
    }
    if (registration.driver != nullptr) {
        ObDereferenceObject(registration.driver);
    }
}

}  // namespace

void DisableInterfacesOf(PDEVICE_OBJECT device) {
    PnpState& state = State();
    std::vector<PDEVICE_OBJECT> released;
    {
        std::lock_guard lk(state.lock);
        for (auto it = state.interfaces.begin(); it != state.interfaces.end();) {
            if (it->second.device != device) {
                ++it;
                continue;
            }
            if (it->second.enabledOrder != 0) {
                RemoveName(it->second.link, NameKind::DeviceLink);
                PostLocked(state, GUID_DEVICE_INTERFACE_REMOVAL, it->second);
            }
            released.push_back(it->second.device);
            it = state.interfaces.erase(it);
        }
    }
    for (PDEVICE_OBJECT d : released) {
        ObDereferenceObject(d);
    }
}

}  // namespace zeq::kernel

using namespace zeq::kernel;

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   const GUID* InterfaceClassGuid, PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface above PASSIVE_LEVEL");
    std::u16string instance;
    {
        std::lock_guard lk(IoDatabaseLock());
        instance = PhysicalDeviceObject->DeviceObjectExtension->instancePath;
    }
    if (instance.empty()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const std::u16string reference = ToU16(ReferenceString);
    if (reference.find_first_of(u"\\/") != std::u16string::npos) {
        return STATUS_INVALID_PARAMETER;
    }
    std::replace(instance.begin(), instance.end(), u'\\', u'#');
    const std::u16string tail = reference.empty() ? std::u16string() : u"\\" + reference;
    const std::u16string link = u"\\??\\" + instance + u"#" + InterfaceGuidText(*InterfaceClassGuid) + tail;
    {
        PnpState& state = State();
        std::lock_guard lk(state.lock);
        const auto [it, added] = state.interfaces.try_emplace(
            zeq::Upcase(link),
            DeviceInterface{link, *InterfaceClassGuid, PhysicalDeviceObject, tail});
        if (added) {
            ObReferenceObject(PhysicalDeviceObject);
        }
    }
    return AllocateUnicodeString(link, PagedPool, SymbolicLinkName);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState above PASSIVE_LEVEL");
    PnpState& state = State();
    std::lock_guard lk(state.lock);
    auto it = state.interfaces.find(zeq::Upcase(ToU16(SymbolicLinkName)));
    if (it == state.interfaces.end()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    DeviceInterface& iface = it->second;
    if ((iface.enabledOrder != 0) == (Enable != FALSE)) {
        return STATUS_SUCCESS;
    }
    if (Enable) {
        const NTSTATUS status = InsertDeviceLink(iface.link, iface.device, iface.tail);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        iface.enabledOrder = state.nextEnabledOrder++;
        PostLocked(state, GUID_DEVICE_INTERFACE_ARRIVAL, iface);
    } else {
        RemoveName(iface.link, NameKind::DeviceLink);
        iface.enabledOrder = 0;
        PostLocked(state, GUID_DEVICE_INTERFACE_REMOVAL, iface);
    }
    return STATUS_SUCCESS;
}

NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY EventCategory,
                                        ULONG EventCategoryFlags, PVOID EventCategoryData,
                                        PDRIVER_OBJECT DriverObject,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE CallbackRoutine,
                                        PVOID Context, PVOID* NotificationEntry) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterPlugPlayNotification above PASSIVE_LEVEL");
    if ((EventCategory != EventCategoryDeviceInterfaceChange &&
         EventCategory != EventCategoryTargetDeviceChange) ||
        EventCategoryData == nullptr || CallbackRoutine == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto registration = std::make_shared<Registration>();
    registration->category = EventCategory;
    registration->driver = DriverObject;
    registration->callback = CallbackRoutine;
    registration->context = Context;
    if (EventCategory == EventCategoryDeviceInterfaceChange) {
        registration->classGuid = *static_cast<const GUID*>(EventCategoryData);
    } else {
        registration->file = static_cast<PFILE_OBJECT>(EventCategoryData);
        registration->target = BottomOfStack(registration->file->DeviceObject);
        ObReferenceObject(registration->target);
    }
    if (DriverObject != nullptr) {
        ObReferenceObject(DriverObject);
    }
    PnpState& state = State();
    std::lock_guard lk(state.lock);
    registration->firstEvent = state.nextSerial;
    state.registrations.push_back(registration);
    if (EventCategory == EventCategoryDeviceInterfaceChange &&
        (EventCategoryFlags & PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES)) {
        std::vector<const DeviceInterface*> existing;
        for (const auto& [key, iface] : state.interfaces) {
            if (iface.enabledOrder != 0 && iface.classGuid == registration->classGuid) {
                existing.push_back(&iface);
            }
        }
        std::sort(existing.begin(), existing.end(),
                  [](auto a, auto b) { return a->enabledOrder < b->enabledOrder; });
        for (const DeviceInterface* iface : existing) {
            PostLocked(state, GUID_DEVICE_INTERFACE_ARRIVAL, *iface, registration);
        }
    }
    *NotificationEntry = registration.get();
    return STATUS_SUCCESS;
}

NTSTATUS IoUnregisterPlugPlayNotification(PVOID NotificationEntry) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoUnregisterPlugPlayNotification above PASSIVE_LEVEL");
    RegistrationRef registration;
    {
        PnpState& state = State();
        std::lock_guard lk(state.lock);
        auto it =
            std::find_if(state.registrations.begin(), state.registrations.end(),
                         [&](const RegistrationRef& r) { return r.get() == NotificationEntry; });
        if (it == state.registrations.end()) {
            return STATUS_INVALID_PARAMETER;
        }
        registration = *it;
        registration->active = false;
        state.registrations.erase(it);
    }
    ReleaseRegistration(*registration);
    return STATUS_SUCCESS;
}

namespace zeq {

std::vector<std::u16string> EnabledDeviceInterfaces(const GUID& interfaceClass) {
    PnpState& state = State();
    std::lock_guard lk(state.lock);
    std::vector<const DeviceInterface*> enabled;
    for (const auto& [key, iface] : state.interfaces) {
        if (iface.enabledOrder != 0 && iface.classGuid == interfaceClass) {
            enabled.push_back(&iface);
        }
    }
    std::sort(enabled.begin(), enabled.end(),
              [](auto a, auto b) { return a->enabledOrder < b->enabledOrder; });
    std::vector<std::u16string> links;
    for (const DeviceInterface* iface : enabled) {
        links.push_back(iface->link);
    }
    return links;
}

std::u16string UserModeInterfacePath(const std::u16string& symbolicLinkName) {
    if (symbolicLinkName.rfind(u"\\??\\", 0) == 0) {
        return u"\\\\?\\" + symbolicLinkName.substr(4);
    }
    return symbolicLinkName;
}

void FlushPnpNotifications() {
    RequireIrqlAtMost(PASSIVE_LEVEL, "FlushPnpNotifications above PASSIVE_LEVEL");
    if (t_inInterfaceCallback) {
        BugCheck(KMODE_EXCEPTION_NOT_HANDLED,
                 "FlushPnpNotifications inside a notification callback would wait for itself");
    }
    KeWaitForSingleObject(&State().idle, Executive, KernelMode, FALSE, nullptr);
}

NTSTATUS NotifyTargetQueryRemove(PDEVICE_OBJECT PhysicalDeviceObject) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "target-device notification above PASSIVE_LEVEL");
    std::vector<RegistrationRef> agreed;
    for (const RegistrationRef& r : TargetRegistrations(PhysicalDeviceObject)) {
        const NTSTATUS status = NotifyTarget(r, GUID_TARGET_DEVICE_QUERY_REMOVE);
        if (!NT_SUCCESS(status)) {
            for (const RegistrationRef& a : agreed) {
                NotifyTarget(a, GUID_TARGET_DEVICE_REMOVE_CANCELLED);
            }
            return status;
        }
        agreed.push_back(r);
    }
    return STATUS_SUCCESS;
}

void NotifyTargetRemoveComplete(PDEVICE_OBJECT PhysicalDeviceObject) {
    NotifyTargets(PhysicalDeviceObject, GUID_TARGET_DEVICE_REMOVE_COMPLETE);
}

void NotifyTargetRemoveCancelled(PDEVICE_OBJECT PhysicalDeviceObject) {
    NotifyTargets(PhysicalDeviceObject, GUID_TARGET_DEVICE_REMOVE_CANCELLED);
}

}  // namespace zeq
