// Drivers loaded from shared objects: each keeps its own globals, exports only DriverEntry, makes
// devices and interfaces and serves every kind of request.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "platform/kernel/tests/io_stack.h"
#include "platform/kernel/tests/testdriver/testdriver.h"

namespace zeq::iotest {
namespace {

// Loads test drivers from shared objects through LoadDriver and checks them from outside, by the
// answers to their requests. One test holds two drivers side by side and compares the globals they
// report; the other adds a device, opens its interface as a user process and then talks to the
// control device. The fixture's helpers build on each other: Load gives the driver object, Send
// turns a request into a blocking call, and Global opens a link, sends one request and closes
// again. Files are closed before their driver is unloaded, and the checks for leftovers come after
// the unload.
const std::u16string kRegistry = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\";

class DriverLoadTest : public IoTest {
protected:
    // A failed load is recorded by EXPECT but does not end the test. Callers therefore check the
    // result for null before they use it.
    PDRIVER_OBJECT Load(const char* path, const std::u16string& name) {
        PDRIVER_OBJECT driver = nullptr;
        EXPECT_EQ(LoadDriver(path, name, kRegistry + name, &driver), STATUS_SUCCESS);
        return driver;
    }
    // A synchronous request on an open file; answers its final status block.
    static IO_STATUS_BLOCK Send(PFILE_OBJECT file, const FileRequest& request,
                                KPROCESSOR_MODE mode = KernelMode) {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        // The event and the status block live in this frame while the request may still write to
        // them, so a pending request has to be waited for before returning.
        IO_STATUS_BLOCK ioStatus{};
        if (IssueFileRequest(file, request, mode, &event, &ioStatus, nullptr, nullptr) ==
            STATUS_PENDING) {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        }
        return ioStatus;
    }
    // EXPECT is used because gtest's ASSERT macros need a void function. The zeroed info makes a
    // failed request show up as zero calls, which the callers' comparison with 1 then rejects.
    static TestGlobalInfo Global(const std::u16string& link) {
        PFILE_OBJECT file;
        EXPECT_EQ(OpenFile(link, FILE_ALL_ACCESS, KernelMode, &file), STATUS_SUCCESS);
        TestGlobalInfo info{};
        EXPECT_EQ(Send(file, {IRP_MJ_DEVICE_CONTROL, IOCTL_TEST_GLOBAL, nullptr, 0, &info,
                              sizeof info, 0})
                      .Status,
                  STATUS_SUCCESS);
        CloseFile(file);
        return info;
    }
};

TEST_F(DriverLoadTest, TwoDriversKeepTheirOwnGlobalsAndExportOnlyDriverEntry) {
    PDRIVER_OBJECT a = Load(TEST_DRIVER_A, u"ZeqTestA");
    PDRIVER_OBJECT b = Load(TEST_DRIVER_B, u"ZeqTestB");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The lookup hands out a reference of its own, given back on the next line so that it does not
    // outlast the test.
    EXPECT_EQ(ReferenceDriverByName(u"ZeqTestA"), a);
    ObDereferenceObject(a);

    const TestGlobalInfo infoA = Global(u"\\??\\ZeqTestA");
    const TestGlobalInfo infoB = Global(u"\\DosDevices\\ZeqTestB");
    EXPECT_EQ(infoA.driverEntryCalls, 1);
    EXPECT_EQ(infoB.driverEntryCalls, 1);
    // A count of 1 in both drivers and two different addresses show separate copies; one shared
    // counter would have reached 2.
    EXPECT_NE(infoA.globalAddress, infoB.globalAddress);

    for (const char* path : {TEST_DRIVER_A, TEST_DRIVER_B}) {
        // RTLD_NOLOAD gives a handle only for an image that is already resident, so a non-null
        // result shows that the loader still holds it. The handle counts as a reference, hence the
        // dlclose.
        void* image = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(image, nullptr);
        EXPECT_NE(dlsym(image, "DriverEntry"), nullptr);
        EXPECT_EQ(dlsym(image, "g_driverEntryCalls"), nullptr);  // hidden
        dlclose(image);
    }

    PDRIVER_OBJECT twice = nullptr;
    EXPECT_EQ(LoadDriver(TEST_DRIVER_A, u"ZeqTestA", kRegistry, &twice),
              STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(LoadDriver("/nonexistent/driver.so", u"Missing", kRegistry, &twice),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // A count of 2 here would mean that the refused second load had still run DriverEntry.
    EXPECT_EQ(Global(u"\\??\\ZeqTestA").driverEntryCalls, 1);

    EXPECT_EQ(UnloadDriver(a), STATUS_SUCCESS);
    EXPECT_EQ(UnloadDriver(b), STATUS_SUCCESS);
    EXPECT_EQ(ReferenceDriverByName(u"ZeqTestA"), nullptr);
    PFILE_OBJECT file;
    EXPECT_EQ(OpenFile(u"\\??\\ZeqTestA", 0, KernelMode, &file), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DriverLoadTest, DriverMakesDevicesAndInterfacesAndServesEveryRequestKind) {
    DeviceStack bus(u"Bus", 1);  // its bottom is the physical device object
    PDRIVER_OBJECT driver = Load(TEST_DRIVER_A, u"ZeqServe");
    ASSERT_NE(driver, nullptr);
    // The test calls AddDevice itself, with the bus's bottom device as the physical device. The
    // interface looked up below appears through this step.
    ASSERT_EQ(driver->DriverExtension->AddDevice(driver, bus.Bottom().device), STATUS_SUCCESS);
    FlushPnpNotifications();
    const std::vector<std::u16string> links = EnabledDeviceInterfaces(kTestInterface);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], u"\\??\\ROOT#ZEQTEST#Bus#{6a3d1e62-0f4b-4c1d-9e27-5b8c0d2a7f11}\\control");

    // A user process opens the interface through the system host.
    PEPROCESS client = CreateProcessObject({777, "C:\\Program Files\\Zeq\\app.exe", 1000, 1000});
    PFILE_OBJECT file;
    {
        // Only the open happens while attached to the client. The request below is sent outside
        // this scope, so the image path it reports has to stem from the open and not from the
        // sending thread.
        ProcessAttachment acting(client);
        ASSERT_EQ(OpenFile(links[0], FILE_ALL_ACCESS, UserMode, &file), STATUS_SUCCESS);
    }
    TestOpenerInfo opener{};
    EXPECT_EQ(
        Send(file,
             {IRP_MJ_DEVICE_CONTROL, IOCTL_TEST_OPENER, nullptr, 0, &opener, sizeof opener, 0},
             UserMode)
            .Status,
        STATUS_SUCCESS);
    EXPECT_EQ(opener.openedFrom, UserMode);
    EXPECT_EQ(opener.requestorMode, UserMode);
    EXPECT_STREQ(opener.openerImage, "C:\\Program Files\\Zeq\\app.exe");

    // A READ waits for the next WRITE (direct I/O on the function device).
    char buffer[16] = {};
    KEVENT readDone;
    KeInitializeEvent(&readDone, NotificationEvent, FALSE);
    IO_STATUS_BLOCK read{};
    // Issued directly and not by Send, which would block here for a WRITE that comes only later on
    // this same thread.
    ASSERT_EQ(IssueFileRequest(file, {IRP_MJ_READ, 0, nullptr, 0, buffer, sizeof buffer, 0},
                               UserMode, &readDone, &read, nullptr, nullptr),
              STATUS_PENDING);
    char hello[] = "hello";
    // The length 5 leaves out the terminating zero of hello; the zeroed buffer supplies the one
    // that ends the string compared below.
    EXPECT_EQ(Send(file, {IRP_MJ_WRITE, 0, hello, 5, nullptr, 0, 0}, UserMode).Information, 5u);
    // The state is read without waiting: the READ must be finished by the time the WRITE has
    // returned.
    EXPECT_EQ(KeReadStateEvent(&readDone), 1);
    EXPECT_EQ(read.Information, 5u);
    EXPECT_EQ(std::string(buffer), "hello");

    // A waiting READ ends by cancel, and by the CLEANUP of its handle.
    ASSERT_EQ(IssueFileRequest(file, {IRP_MJ_READ, 0, nullptr, 0, buffer, sizeof buffer, 0},
                               UserMode, &readDone, &read, nullptr, nullptr),
              STATUS_PENDING);
    CancelFileRequests(file);
    // Nothing waits here either, so the cancelled status must be in place when CancelFileRequests
    // returns.
    EXPECT_EQ(read.Status, STATUS_CANCELLED);
    ASSERT_EQ(IssueFileRequest(file, {IRP_MJ_READ, 0, nullptr, 0, buffer, sizeof buffer, 0},
                               UserMode, &readDone, &read, nullptr, nullptr),
              STATUS_PENDING);
    CloseFile(file);
    EXPECT_EQ(read.Status, STATUS_CANCELLED);

    // The control device (buffered I/O): internal requests from kernel mode only, and major
    // functions the driver does not serve are refused by the I/O manager's default.
    PDEVICE_OBJECT control;
    UNICODE_STRING name = Text(u"\\DosDevices\\ZeqServe");
    // The call references the file object, not the device. That reference keeps control usable, so
    // it is dropped only after the last request.
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file, &control), STATUS_SUCCESS);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    // TRUE makes this an internal device control request, the kind that the user mode attempt
    // below is refused.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_TEST_INTERNAL_PING, control, nullptr, 0, nullptr,
                                             0, TRUE, &event, &ioStatus);
    // The next location becomes the driver's current one in IoCallDriver, so the file has to be
    // stored there before the call.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    IoCallDriver(control, irp);
    EXPECT_EQ(ioStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(ioStatus.Information, kTestPingAnswer);
    EXPECT_EQ(
        Send(file,
             {IRP_MJ_INTERNAL_DEVICE_CONTROL, IOCTL_TEST_INTERNAL_PING, nullptr, 0, nullptr, 0, 0},
             UserMode)
            .Status,
        STATUS_ILLEGAL_FUNCTION);
    irp = IoBuildSynchronousFsdRequest(IRP_MJ_FLUSH_BUFFERS, control, nullptr, 0, nullptr, &event,
                                       &ioStatus);
    EXPECT_EQ(IoCallDriver(control, irp), STATUS_INVALID_DEVICE_REQUEST);
    ObDereferenceObject(file);

    EXPECT_EQ(UnloadDriver(driver), STATUS_SUCCESS);
    FlushPnpNotifications();
    EXPECT_TRUE(EnabledDeviceInterfaces(kTestInterface).empty());
    ObDereferenceObject(client);
    EXPECT_EQ(PoolUsageOf(0x76725454).blocks, 0u);  // the driver's opens are all freed
}

}  // namespace
}  // namespace zeq::iotest
