// Driver, device and file objects: names and symbolic links, opens and their CREATE, CLEANUP and
// CLOSE, exclusive devices, device stacks, and device work items.
#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/tests/io_stack.h"

namespace zeq::iotest {
namespace {

// Opens, closes, stacks and deletes devices and checks what a name leads to, which requests reach
// the driver and how long objects live. RecordRequests makes the top of a stack log its requests
// as ObjectSeen entries, and Majors reduces the log to major codes, so a test can compare a whole
// life of CREATE, CLEANUP and CLOSE at once. The log is borrowed by pointer and has to outlive the
// last close. The final two tests turn to lifetimes: a device removed under a stream of requests,
// and a work item that outlasts the deletion of its device.
struct ObjectSeen {
    UCHAR major;
    KIRQL irql;
    std::u16string fileName;
};

// The stack's top records the requests that reach it; CREATE answers createStatus.
void RecordRequests(DeviceStack& stack, std::vector<ObjectSeen>* seen, NTSTATUS createStatus = 0) {
    stack.Top().dispatch = [seen, createStatus](PDEVICE_OBJECT, PIRP irp) {
        PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
        // The name is copied because the file object may be gone when the test looks. Length
        // counts bytes, so \a\b has a Length of 8 and gives 4 characters.
        seen->push_back({location->MajorFunction, KeGetCurrentIrql(),
                         std::u16string(location->FileObject->FileName.Buffer,
                                        location->FileObject->FileName.Length / 2)});
        return Complete(irp,
                        location->MajorFunction == IRP_MJ_CREATE ? createStatus : STATUS_SUCCESS);
    };
}

std::vector<UCHAR> Majors(const std::vector<ObjectSeen>& seen) {
    std::vector<UCHAR> majors;
    for (const ObjectSeen& s : seen) {
        majors.push_back(s.major);
    }
    return majors;
}

class ObjectsTest : public IoTest {};

TEST_F(ObjectsTest, NamesAndLinksResolveCaseInsensitivelyAndCollide) {
    DeviceStack stack(u"NameDev", 1);
    PDEVICE_OBJECT other;
    // Differs from the stack's own device name in case alone, and must still collide.
    UNICODE_STRING taken = Text(u"\\Device\\namedev0");
    EXPECT_EQ(IoCreateDevice(stack.Driver(), 0, &taken, FILE_DEVICE_UNKNOWN, 0, FALSE, &other),
              STATUS_OBJECT_NAME_COLLISION);
    // Without the leading backslash this is no absolute path, so it is refused as invalid.
    UNICODE_STRING relative = Text(u"Device\\X");
    EXPECT_EQ(IoCreateDevice(stack.Driver(), 0, &relative, FILE_DEVICE_UNKNOWN, 0, FALSE, &other),
              STATUS_OBJECT_NAME_INVALID);

    UNICODE_STRING device = Text(u"\\Device\\NameDev0");
    UNICODE_STRING link = Text(u"\\DosDevices\\NameLink");
    UNICODE_STRING linkToLink = Text(u"\\??\\NameLink2");
    UNICODE_STRING linkTarget = Text(u"\\GLOBAL??\\namelink");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&link, &device), STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(IoCreateSymbolicLink(&linkToLink, &linkTarget), STATUS_SUCCESS);

    std::vector<ObjectSeen> seen;
    RecordRequests(stack, &seen);
    struct Case {
        std::u16string name;
        NTSTATUS status;
        std::u16string fileName;
    };
    const Case cases[] = {
        {u"\\??\\namelink", STATUS_SUCCESS, u""},
        {u"\\??\\NameLink2\\a\\b", STATUS_SUCCESS, u"\\a\\b"},
        {u"\\DEVICE\\NAMEDEV0\\x", STATUS_SUCCESS, u"\\x"},
        {u"\\Device\\NameDev", STATUS_OBJECT_NAME_NOT_FOUND, u""},
        {u"\\Device\\NameDev0\\", STATUS_OBJECT_NAME_INVALID, u""},
        {u"\\Driver\\NameDev", STATUS_OBJECT_TYPE_MISMATCH, u""},
    };
    for (const Case& c : cases) {
        // Cleared so that the first entry is this case's own CREATE.
        seen.clear();
        PFILE_OBJECT file = nullptr;
        EXPECT_EQ(OpenFile(c.name, FILE_ALL_ACCESS, KernelMode, &file), c.status);
        if (file != nullptr) {
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen[0].fileName, c.fileName);
            EXPECT_EQ(file->DeviceObject, stack.Top().device);
            CloseFile(file);
        }
    }

    UNICODE_STRING loop = Text(u"\\??\\Loop");
    UNICODE_STRING loopTarget = Text(u"\\??\\Loop\\more");
    ASSERT_EQ(IoCreateSymbolicLink(&loop, &loopTarget), STATUS_SUCCESS);
    PFILE_OBJECT file;
    EXPECT_EQ(OpenFile(u"\\??\\Loop", 0, KernelMode, &file), STATUS_OBJECT_PATH_NOT_FOUND);

    EXPECT_EQ(IoDeleteSymbolicLink(&device), STATUS_OBJECT_NAME_NOT_FOUND);  // not a link
    // The links are objects of their own, so the test deletes them itself.
    for (UNICODE_STRING* l : {&link, &linkToLink, &loop}) {
        EXPECT_EQ(IoDeleteSymbolicLink(l), STATUS_SUCCESS);
    }
    EXPECT_EQ(OpenFile(u"\\??\\NameLink", 0, KernelMode, &file), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(ObjectsTest, DeviceObjectPointerOpensClosesTheHandleAtOnceAndClosesWithTheReference) {
    DeviceStack stack(u"PointerDev", 2);
    std::vector<ObjectSeen> seen;
    RecordRequests(stack, &seen);
    UNICODE_STRING name = Text(u"\\Device\\PointerDev0");
    PFILE_OBJECT file;
    PDEVICE_OBJECT device;
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file, &device), STATUS_SUCCESS);
    EXPECT_EQ(device, stack.Top().device);                 // requests go to the top of the stack
    EXPECT_EQ(file->DeviceObject, stack.Bottom().device);  // the device that was named
    // The handle is closed inside the call, which brings the CLEANUP. The caller's reference still
    // holds the file, so CLOSE has to wait for the dereference below.
    EXPECT_EQ(Majors(seen), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP}));
    ObDereferenceObject(file);
    EXPECT_EQ(Majors(seen), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));

    // A refused open leaves no file behind: neither CLEANUP nor CLOSE follows.
    seen.clear();
    RecordRequests(stack, &seen, STATUS_ACCESS_DENIED);
    EXPECT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file, &device),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(Majors(seen), (std::vector<UCHAR>{IRP_MJ_CREATE}));
}

TEST_F(ObjectsTest, LastReferenceDroppedAtDispatchLevelClosesAtPassiveLevel) {
    DeviceStack stack(u"LateClose", 1);
    std::vector<ObjectSeen> seen;
    RecordRequests(stack, &seen);
    PFILE_OBJECT file;
    ASSERT_EQ(OpenFile(u"\\Device\\LateClose0", FILE_ALL_ACCESS, KernelMode, &file),
              STATUS_SUCCESS);
    // A second reference, so that closing the handle does not end the file and the last drop can
    // happen while raised.
    ObReferenceObject(file);
    CloseFile(file);  // CLEANUP; one reference is left
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    ObDereferenceObject(file);
    KeLowerIrql(old);
    // CLOSE may not be sent at DISPATCH_LEVEL, so it is left to a worker thread, and the test has
    // to wait before it reads the log.
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    ASSERT_EQ(Majors(seen), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    EXPECT_EQ(seen[2].irql, PASSIVE_LEVEL);
}

TEST_F(ObjectsTest, ExclusiveDeviceTakesOneOpenAndUnreadyOrDeletedDevicesNone) {
    DeviceStack stack(u"Exclusive", 1);
    PDEVICE_OBJECT device = stack.Top().device;
    device->Flags |= DO_EXCLUSIVE;
    PFILE_OBJECT first, second;
    ASSERT_EQ(OpenFile(u"\\Device\\Exclusive0", 0, KernelMode, &first), STATUS_SUCCESS);
    EXPECT_EQ(OpenFile(u"\\Device\\Exclusive0", 0, KernelMode, &second), STATUS_ACCESS_DENIED);
    CloseFile(first);
    // The refused second open must not have used up the device: after the first file is closed,
    // one open fits again.
    ASSERT_EQ(OpenFile(u"\\Device\\Exclusive0", 0, KernelMode, &second), STATUS_SUCCESS);
    CloseFile(second);

    // Exclusive use is switched off in the same step, so that the refusal below can come only from
    // the initializing flag.
    device->Flags = (device->Flags & ~DO_EXCLUSIVE) | DO_DEVICE_INITIALIZING;
    EXPECT_EQ(OpenFile(u"\\Device\\Exclusive0", 0, KernelMode, &first), STATUS_NO_SUCH_DEVICE);
    device->Flags &= ~DO_DEVICE_INITIALIZING;

    // Share access is never enforced on devices: any number of opens with any access.
    PFILE_OBJECT opens[3];
    for (PFILE_OBJECT& f : opens) {
        ASSERT_EQ(OpenFile(u"\\Device\\Exclusive0", FILE_ALL_ACCESS, KernelMode, &f),
                  STATUS_SUCCESS);
    }
    for (PFILE_OBJECT f : opens) {
        CloseFile(f);
    }
}

TEST_F(ObjectsTest, FilesKeepADeletedDeviceAndItsDriverGetsTheirClose) {
    // Declared before the stack, so that it is destroyed after it; the stack's dispatch writes to
    // this log.
    std::vector<ObjectSeen> seen;
    PFILE_OBJECT file;
    DeviceStack stack(u"Deleted", 1);
    RecordRequests(stack, &seen);
    ASSERT_EQ(OpenFile(u"\\Device\\Deleted0", 0, KernelMode, &file), STATUS_SUCCESS);
    // The name goes at once, as the next open shows, while the object stays for the open file.
    stack.DeleteDevices();  // the open file keeps the device object
    PFILE_OBJECT again;
    EXPECT_EQ(OpenFile(u"\\Device\\Deleted0", 0, KernelMode, &again), STATUS_OBJECT_NAME_NOT_FOUND);
    // Reads the deleted device through the file, which would be freed memory if the file held no
    // reference.
    EXPECT_EQ(file->DeviceObject->DeviceType, FILE_DEVICE_UNKNOWN);
    CloseFile(file);
    EXPECT_EQ(Majors(seen), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
}

TEST_F(ObjectsTest, AttachingBuildsTheStackAndDetachingUndoesIt) {
    DeviceStack stack(u"Attach", 2);
    PDEVICE_OBJECT bottom = stack.Bottom().device;
    PDEVICE_OBJECT middle = stack.Top().device;
    // The size counts the device and those below it: 1 for the bottom, 2 here and 3 for the filter
    // attached next.
    EXPECT_EQ(middle->StackSize, 2);
    EXPECT_EQ(IoGetAttachedDevice(bottom), middle);

    PDEVICE_OBJECT filter;
    ASSERT_EQ(IoCreateDevice(stack.Driver(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &filter),
              STATUS_SUCCESS);
    // The return value is the device directly below the new one. A driver sends its requests
    // there, not to the device it named in the call.
    EXPECT_EQ(IoAttachDeviceToDeviceStack(filter, bottom), middle);  // onto the top, not bottom
    EXPECT_EQ(filter->StackSize, 3);
    EXPECT_EQ(IoGetAttachedDevice(bottom), filter);
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(middle);
    EXPECT_EQ(top, filter);
    ObDereferenceObject(top);

    // Takes the lower device, the one being detached from, and not the filter itself. It comes
    // before the delete so that the stack no longer points at the filter.
    IoDetachDevice(middle);
    EXPECT_EQ(middle->AttachedDevice, nullptr);
    EXPECT_EQ(IoGetAttachedDevice(bottom), middle);
    IoDeleteDevice(filter);
}

// A removal detaches and deletes the device on top of the one a file opened while requests on the
// file keep coming: each request holds the top it was given until its call returns (the deleted
// device's memory went with the removal before, and a request between finding the top and calling
// it used it).
TEST_F(ObjectsTest, ARequestHoldsTheTopDeviceARemovalDeletesMeanwhile) {
    DeviceStack stack(u"Going", 1);
    for (int round = 0; round < 100; ++round) {
        Layer upper;
        ASSERT_EQ(IoCreateDevice(stack.Driver(), sizeof(Layer*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &upper.device),
                  STATUS_SUCCESS);
        *static_cast<Layer**>(upper.device->DeviceExtension) = &upper;
        upper.lower = IoAttachDeviceToDeviceStack(upper.device, stack.Bottom().device);
        // A device made outside DriverEntry keeps this flag until its driver clears it.
        upper.device->Flags &= ~DO_DEVICE_INITIALIZING;
        upper.dispatch = [&upper](PDEVICE_OBJECT, PIRP irp) { return PassDown(upper, irp); };
        PFILE_OBJECT file;
        ASSERT_EQ(OpenFile(u"\\Device\\Going0", 0, KernelMode, &file), STATUS_SUCCESS);
        std::atomic<int> sent{0};
        std::atomic<bool> removed{false};
        std::thread requests([&] {
            // Goes on until the removal is over and at least four requests are sent, so the stream
            // covers the whole removal.
            while (!removed || sent < 4) {
                KEVENT event;
                KeInitializeEvent(&event, NotificationEvent, FALSE);
                IO_STATUS_BLOCK ioStatus{};
                if (IssueFileRequest(file, {IRP_MJ_DEVICE_CONTROL, 0x222000, nullptr, 0, nullptr, 0, 0}, KernelMode,
                                     &event, &ioStatus, nullptr, nullptr) == STATUS_PENDING) {
                    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
                }
                // Holds before, during and after the removal: a request passes through the upper
                // layer or goes straight to the bottom, and succeeds either way.
                EXPECT_EQ(ioStatus.Status, STATUS_SUCCESS);
                ++sent;
            }
        });
        // The removal begins once two requests have gone through, so it meets a running stream.
        while (sent < 2) {
            std::this_thread::yield();
        }
        // Detached first, so new requests no longer find the upper device; one that already has it
        // as its top must keep it alive through the delete that follows.
        IoDetachDevice(upper.lower);
        IoDeleteDevice(upper.device);
        removed = true;
        // Joined before upper goes out of scope, because its dispatch refers to it.
        requests.join();
        CloseFile(file);
    }
}

struct WorkSeen {
    KEVENT release;
    // Starts at a level the work must not run at, so the later check for PASSIVE_LEVEL also proves
    // that the work ran.
    KIRQL irql = HIGH_LEVEL;
    PDEVICE_OBJECT device = nullptr;
    DEVICE_TYPE type = 0;
    PVOID context = nullptr;
};

VOID Work(PDEVICE_OBJECT device, PVOID context) {
    auto* seen = static_cast<WorkSeen*>(context);
    // Holds the work back until the test has deleted the device, so that the reads below happen
    // after the deletion.
    KeWaitForSingleObject(&seen->release, Executive, KernelMode, FALSE, nullptr);
    seen->irql = KeGetCurrentIrql();
    seen->device = device;
    seen->type = device->DeviceType;  // still there: the queued item keeps it
    seen->context = context;
}

TEST_F(ObjectsTest, WorkItemRunsAtPassiveLevelAndKeepsItsDeviceWhileQueued) {
    WorkSeen seen;
    KeInitializeEvent(&seen.release, NotificationEvent, FALSE);
    PIO_WORKITEM item;
    PDEVICE_OBJECT device;
    {
        // The inner scope ends the stack, and with it the device, while the item is still queued
        // or waiting on the event.
        DeviceStack stack(u"WorkDev", 1);
        device = stack.Top().device;
        item = IoAllocateWorkItem(device);
        ASSERT_NE(item, nullptr);
        KIRQL old;
        // Queued while raised, to show that the work still runs at PASSIVE_LEVEL and does not take
        // over the caller's level.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        IoQueueWorkItem(item, Work, DelayedWorkQueue, &seen);
        KeLowerIrql(old);
    }  // device deleted while its work item waits
    KeSetEvent(&seen.release, IO_NO_INCREMENT, FALSE);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(seen.irql, PASSIVE_LEVEL);
    // Compares addresses only. The device may be gone by now, so the test does not look inside it.
    EXPECT_EQ(seen.device, device);
    EXPECT_EQ(seen.type, FILE_DEVICE_UNKNOWN);
    EXPECT_EQ(seen.context, &seen);
    // Freed after the queues are idle, since an item must not be freed while it is queued.
    IoFreeWorkItem(item);
}

}  // namespace
}  // namespace zeq::iotest
