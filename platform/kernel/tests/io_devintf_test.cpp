// Device interfaces and PnP notifications: link names, arrival and removal delivered in order at
// PASSIVE_LEVEL, existing interfaces, unregistration, and the target-device notifications of a
// removal with a query-remove veto.
#include <string>
#include <vector>

#include "platform/kernel/tests/io_stack.h"

namespace zeq::iotest {
namespace {

// {4CB48F9C-502E-45AD-999C-50CEE93AFB34}
constexpr GUID kClass = {
    0x4CB48F9C, 0x502E, 0x45AD, {0x99, 0x9C, 0x50, 0xCE, 0xE9, 0x3A, 0xFB, 0x34}};
// The first three fields equal those of kClass and the difference lies in the last eight bytes, so
// a comparison that stopped early would mix the two classes up.
constexpr GUID kOtherClass = {0x4CB48F9C, 0x502E, 0x45AD, {0, 0, 0, 0, 0, 0, 0, 1}};

// A notification as it looked during the callback. The link text is copied, because the structure
// passed in is good just for the length of the call. Interface changes fill link and target-device
// events fill file, which is kept for comparison and holds no reference.
struct Event {
    std::string kind;
    std::u16string link;
    KIRQL irql;
    PFILE_OBJECT file = nullptr;
};

// Turns the event GUID into a word that tests can compare in lists. An unknown GUID becomes "?",
// which makes such a comparison fail visibly.
std::string KindOf(const GUID& event) {
    if (event == GUID_DEVICE_INTERFACE_ARRIVAL)
        return "arrival";
    if (event == GUID_DEVICE_INTERFACE_REMOVAL)
        return "removal";
    if (event == GUID_TARGET_DEVICE_QUERY_REMOVE)
        return "query-remove";
    if (event == GUID_TARGET_DEVICE_REMOVE_COMPLETE)
        return "remove-complete";
    if (event == GUID_TARGET_DEVICE_REMOVE_CANCELLED)
        return "remove-cancelled";
    return "?";
}

// Records what one registration hears. Its own address is the callback context, so it must stay in
// place and alive until entry has been unregistered.
struct Watcher {
    std::vector<Event> events;
    NTSTATUS queryRemoveAnswer = STATUS_SUCCESS;
    PKEVENT holdArrivals = nullptr;  // an arrival callback waits for it
    PVOID entry = nullptr;

    static NTSTATUS Callback(PVOID notification, PVOID context) {
        auto* self = static_cast<Watcher*>(context);
        // Both kinds of notification begin with this header, and its Event tells which full
        // structure follows.
        const auto* header = static_cast<PLUGPLAY_NOTIFICATION_HEADER*>(notification);
        Event e{KindOf(header->Event), {}, KeGetCurrentIrql()};
        if (e.kind == "arrival" || e.kind == "removal") {
            auto* change = static_cast<PDEVICE_INTERFACE_CHANGE_NOTIFICATION>(notification);
            EXPECT_EQ(change->InterfaceClassGuid, kClass);
            // UNICODE_STRING lengths count bytes, so half of Length is the number of 16-bit
            // characters.
            e.link = std::u16string(change->SymbolicLinkName->Buffer,
                                    change->SymbolicLinkName->Length / 2);
        } else {
            e.file = static_cast<PTARGET_DEVICE_REMOVAL_NOTIFICATION>(notification)->FileObject;
        }
        // The event is recorded before the wait below, so a test can see the arrival while its
        // callback is still blocked.
        self->events.push_back(e);
        if (e.kind == "arrival" && self->holdArrivals != nullptr) {
            KeWaitForSingleObject(self->holdArrivals, Executive, KernelMode, FALSE, nullptr);
        }
        // The answer matters for a query-remove, where a failure status is a veto.
        return e.kind == "query-remove" ? self->queryRemoveAnswer : STATUS_SUCCESS;
    }
    NTSTATUS WatchClass(const GUID& guid, ULONG flags = 0) {
        // The interface takes a plain pointer to the class GUID, hence the cast. The Watcher
        // itself goes along as the context, and entry receives the handle needed to unregister.
        return IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange, flags,
                                              const_cast<GUID*>(&guid), nullptr, Callback, this,
                                              &entry);
    }
    // Here the file object picks the device to watch, so two watchers with different file objects
    // on one device are told separately.
    NTSTATUS WatchTarget(PFILE_OBJECT file, PDRIVER_OBJECT driver) {
        return IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, file, driver,
                                              Callback, this, &entry);
    }
    std::vector<std::string> Kinds() const {
        std::vector<std::string> kinds;
        for (const Event& e : events) {
            kinds.push_back(e.kind);
        }
        return kinds;
    }
};

std::u16string Link(const UNICODE_STRING& name) {
    return std::u16string(name.Buffer, name.Length / 2);
}

class DeviceInterfaceTest : public IoTest {
protected:
    void TearDown() override {
        // Notifications still in the queue are delivered before the base fixture is taken down.
        FlushPnpNotifications();
        IoTest::TearDown();
    }
    // Registers on the bottom device of the stack, the physical one. A null reference is passed on
    // as a null pointer, not as an empty string. On success the caller owns the buffer of name and
    // frees it with RtlFreeUnicodeString.
    NTSTATUS Register(DeviceStack& stack, PCWSTR reference, UNICODE_STRING* name) {
        UNICODE_STRING ref = Text(reference);
        return IoRegisterDeviceInterface(stack.Bottom().device, &kClass,
                                         reference != nullptr ? &ref : nullptr, name);
    }
};

TEST_F(DeviceInterfaceTest, LinkNamesComeFromTheInstancePathAndClass) {
    DeviceStack stack(u"Intf", 2);
    UNICODE_STRING name, again, withReference;
    ASSERT_EQ(Register(stack, nullptr, &name), STATUS_SUCCESS);
    EXPECT_EQ(Link(name), u"\\??\\ROOT#ZEQTEST#Intf#{4cb48f9c-502e-45ad-999c-50cee93afb34}");
    EXPECT_EQ(UserModeInterfacePath(Link(name)),
              u"\\\\?\\ROOT#ZEQTEST#Intf#{4cb48f9c-502e-45ad-999c-50cee93afb34}");
    // A second registration of the same device and class gives an equal name, but in a string of
    // its own that is freed separately.
    ASSERT_EQ(Register(stack, nullptr, &again), STATUS_SUCCESS);
    EXPECT_EQ(Link(again), Link(name));
    ASSERT_EQ(Register(stack, u"ref", &withReference), STATUS_SUCCESS);
    EXPECT_EQ(Link(withReference), Link(name) + u"\\ref");
    UNICODE_STRING bad;
    // A backslash sets the reference off from the rest of the link, as in "\ref" above, so the
    // reference itself may not contain one.
    EXPECT_EQ(Register(stack, u"a\\b", &bad), STATUS_INVALID_PARAMETER);

    // Only a physical device object of the PnP manager has interfaces.
    EXPECT_EQ(IoRegisterDeviceInterface(stack.Top().device, &kClass, nullptr, &bad),
              STATUS_INVALID_DEVICE_REQUEST);
    // The name is well formed but was not registered, so enabling it must fail instead of creating
    // an interface.
    UNICODE_STRING unknown = Text(u"\\??\\ROOT#NONE#0#{4cb48f9c-502e-45ad-999c-50cee93afb34}");
    EXPECT_EQ(IoSetDeviceInterfaceState(&unknown, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
    for (UNICODE_STRING* s : {&name, &again, &withReference}) {
        RtlFreeUnicodeString(s);
    }
}

TEST_F(DeviceInterfaceTest, EnabledInterfaceIsAnOpenableLinkAndWatchersHearOfIt) {
    DeviceStack stack(u"IntfOpen", 2);
    std::vector<std::u16string> fileNames;
    // Keeps the file name of each create that reaches the driver, to show what part of the link is
    // handed down.
    stack.Top().dispatch = [&fileNames](PDEVICE_OBJECT, PIRP irp) {
        PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
        if (location->MajorFunction == IRP_MJ_CREATE) {
            fileNames.emplace_back(location->FileObject->FileName.Buffer,
                                   location->FileObject->FileName.Length / 2);
        }
        return Complete(irp, STATUS_SUCCESS);
    };
    Watcher watcher, other;
    ASSERT_EQ(watcher.WatchClass(kClass), STATUS_SUCCESS);
    ASSERT_EQ(other.WatchClass(kOtherClass), STATUS_SUCCESS);
    UNICODE_STRING name;
    ASSERT_EQ(Register(stack, u"ref", &name), STATUS_SUCCESS);
    PFILE_OBJECT file;
    // Registration alone gives a name; the link cannot be opened until the interface is enabled.
    EXPECT_EQ(OpenFile(Link(name), 0, KernelMode, &file), STATUS_OBJECT_NAME_NOT_FOUND);

    ASSERT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_SUCCESS);  // no second arrival
    // Notifications are queued, so the queue must be flushed before the watchers' lists are
    // compared.
    FlushPnpNotifications();
    ASSERT_EQ(watcher.Kinds(), (std::vector<std::string>{"arrival"}));
    EXPECT_EQ(watcher.events[0].link, Link(name));
    EXPECT_EQ(watcher.events[0].irql, PASSIVE_LEVEL);
    EXPECT_TRUE(other.events.empty());
    EXPECT_EQ(EnabledDeviceInterfaces(kClass), std::vector<std::u16string>{Link(name)});

    PDEVICE_OBJECT top;
    // This copies the string's descriptor and shares its buffer, so path must not be freed as
    // well.
    UNICODE_STRING path = name;
    ASSERT_EQ(IoGetDeviceObjectPointer(&path, FILE_ALL_ACCESS, &file, &top), STATUS_SUCCESS);
    EXPECT_EQ(top, stack.Top().device);
    // The link names the bottom device, which the file object records, while the request enters at
    // the top of the stack.
    EXPECT_EQ(file->DeviceObject, stack.Bottom().device);
    // What follows the interface name in the link reaches the driver as the file name. A single
    // entry also shows that the failed open above sent no create.
    EXPECT_EQ(fileNames, std::vector<std::u16string>{u"\\ref"});
    // IoGetDeviceObjectPointer references the file object and not the device, so this one release
    // is enough.
    ObDereferenceObject(file);

    ASSERT_EQ(IoSetDeviceInterfaceState(&name, FALSE), STATUS_SUCCESS);
    FlushPnpNotifications();
    EXPECT_EQ(watcher.Kinds(), (std::vector<std::string>{"arrival", "removal"}));
    EXPECT_TRUE(EnabledDeviceInterfaces(kClass).empty());
    EXPECT_EQ(OpenFile(Link(name), 0, KernelMode, &file), STATUS_OBJECT_NAME_NOT_FOUND);

    EXPECT_EQ(IoUnregisterPlugPlayNotification(watcher.entry), STATUS_SUCCESS);
    // The entry is spent after the first call, and a second one is refused.
    EXPECT_EQ(IoUnregisterPlugPlayNotification(watcher.entry), STATUS_INVALID_PARAMETER);
    // Enabling again would cause an arrival, so an unchanged event count proves that the watcher
    // is gone.
    IoSetDeviceInterfaceState(&name, TRUE);
    FlushPnpNotifications();
    EXPECT_EQ(watcher.events.size(), 2u);  // unregistered: nothing more
    IoUnregisterPlugPlayNotification(other.entry);
    RtlFreeUnicodeString(&name);
}

TEST_F(DeviceInterfaceTest, ExistingInterfacesAreToldOnlyWhenAskedAndOnlyOnce) {
    DeviceStack first(u"IntfA", 1), second(u"IntfB", 1);
    UNICODE_STRING a, b;
    ASSERT_EQ(Register(first, nullptr, &a), STATUS_SUCCESS);
    ASSERT_EQ(Register(second, nullptr, &b), STATUS_SUCCESS);
    // The second interface is enabled first, so that the expected order differs from the order of
    // registration.
    IoSetDeviceInterfaceState(&b, TRUE);
    IoSetDeviceInterfaceState(&a, TRUE);  // still queued when the watchers register
    Watcher existing, later;
    ASSERT_EQ(existing.WatchClass(kClass, PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES),
              STATUS_SUCCESS);
    ASSERT_EQ(later.WatchClass(kClass), STATUS_SUCCESS);
    FlushPnpNotifications();
    // Two arrivals and no more: the ones still queued at registration are not told a second time
    // on top of the existing interfaces.
    ASSERT_EQ(existing.Kinds(), (std::vector<std::string>{"arrival", "arrival"}));
    EXPECT_EQ(existing.events[0].link, Link(b));  // in enabling order
    EXPECT_EQ(existing.events[1].link, Link(a));
    // Both interfaces were enabled before this watcher registered, so it is not told of them, even
    // though their notifications had not yet gone out.
    EXPECT_TRUE(later.events.empty());

    // Deleting a physical device object disables its interfaces.
    first.DeleteDevices();
    FlushPnpNotifications();
    // The removal does reach this watcher, although it heard no arrival for the interface, because
    // it happened after the registration.
    EXPECT_EQ(later.Kinds(), (std::vector<std::string>{"removal"}));
    EXPECT_EQ(later.events[0].link, Link(a));
    EXPECT_EQ(EnabledDeviceInterfaces(kClass), std::vector<std::u16string>{Link(b)});
    IoUnregisterPlugPlayNotification(existing.entry);
    IoUnregisterPlugPlayNotification(later.entry);
    RtlFreeUnicodeString(&a);
    RtlFreeUnicodeString(&b);
}

TEST_F(DeviceInterfaceTest, NotificationsComeOneAtATimeInOrder) {
    DeviceStack stack(u"IntfOrder", 1);
    UNICODE_STRING name;
    ASSERT_EQ(Register(stack, nullptr, &name), STATUS_SUCCESS);
    KEVENT hold;
    KeInitializeEvent(&hold, NotificationEvent, FALSE);
    Watcher watcher;
    // Set before the interface is enabled, so that the first arrival already blocks in its
    // callback.
    watcher.holdArrivals = &hold;
    ASSERT_EQ(watcher.WatchClass(kClass), STATUS_SUCCESS);
    IoSetDeviceInterfaceState(&name, TRUE);
    // Queued while the arrival is being delivered or still waiting. It must not overtake that
    // callback or run beside it.
    IoSetDeviceInterfaceState(&name, FALSE);
    ASSERT_TRUE(WaitForKernelQuiet());  // the arrival's callback is blocked
    EXPECT_EQ(watcher.Kinds(), (std::vector<std::string>{"arrival"}));
    // A notification event stays signalled, so the callback is released even if it were to reach
    // its wait later.
    KeSetEvent(&hold, IO_NO_INCREMENT, FALSE);
    FlushPnpNotifications();
    EXPECT_EQ(watcher.Kinds(), (std::vector<std::string>{"arrival", "removal"}));
    IoUnregisterPlugPlayNotification(watcher.entry);
    RtlFreeUnicodeString(&name);
}

TEST_F(DeviceInterfaceTest, QueryRemoveIsVetoedByOneTargetAndCancelledForTheOthers) {
    DeviceStack stack(u"IntfTarget", 2);
    UNICODE_STRING name;
    ASSERT_EQ(Register(stack, nullptr, &name), STATUS_SUCCESS);
    ASSERT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_SUCCESS);
    // Two file objects open on the same device, so that each watcher has a target registration of
    // its own.
    PFILE_OBJECT files[2];
    PDEVICE_OBJECT top;
    Watcher agrees, refuses;
    for (PFILE_OBJECT& f : files) {
        UNICODE_STRING path = name;
        ASSERT_EQ(IoGetDeviceObjectPointer(&path, FILE_ALL_ACCESS, &f, &top), STATUS_SUCCESS);
    }
    // The one that agrees registers first and so is asked before the veto, which is why it has
    // something to be cancelled.
    ASSERT_EQ(agrees.WatchTarget(files[0], stack.Driver()), STATUS_SUCCESS);
    ASSERT_EQ(refuses.WatchTarget(files[1], stack.Driver()), STATUS_SUCCESS);
    refuses.queryRemoveAnswer = STATUS_UNSUCCESSFUL;

    // The vetoing status is returned to the caller. The watcher that had agreed hears
    // remove-cancelled, while the one that refused hears nothing further. No flush is needed,
    // since the callbacks have run by the time the call returns.
    EXPECT_EQ(NotifyTargetQueryRemove(stack.Bottom().device), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(agrees.Kinds(), (std::vector<std::string>{"query-remove", "remove-cancelled"}));
    EXPECT_EQ(refuses.Kinds(), (std::vector<std::string>{"query-remove"}));
    EXPECT_EQ(agrees.events[0].file, files[0]);
    EXPECT_EQ(refuses.events[0].file, files[1]);
    EXPECT_EQ(agrees.events[0].irql, PASSIVE_LEVEL);

    // Now both agree, so the query succeeds and the removal can go on to its completion. The lists
    // are cleared to leave just the second round.
    refuses.queryRemoveAnswer = STATUS_SUCCESS;
    agrees.events.clear();
    refuses.events.clear();
    EXPECT_EQ(NotifyTargetQueryRemove(stack.Bottom().device), STATUS_SUCCESS);
    NotifyTargetRemoveComplete(stack.Bottom().device);
    for (Watcher* w : {&agrees, &refuses}) {
        EXPECT_EQ(w->Kinds(), (std::vector<std::string>{"query-remove", "remove-complete"}));
        IoUnregisterPlugPlayNotification(w->entry);
    }
    NotifyTargetRemoveCancelled(stack.Bottom().device);  // nobody is registered any more
    // Still the two events of the second round, so the cancellation reached no callback.
    EXPECT_EQ(agrees.events.size(), 2u);
    // The file objects are released last, after the registrations that name them are gone.
    for (PFILE_OBJECT f : files) {
        ObDereferenceObject(f);
    }
    RtlFreeUnicodeString(&name);
}

}  // namespace
}  // namespace zeq::iotest
