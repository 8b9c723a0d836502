// The names user processes open (through the system host): resolution through symbolic links to
// a device and the name below it, whatever the bytes.
#include <cstring>
#include <string>

#include "platform/kernel/iomgr.h"
#include "platform/kernel/tests/io_helpers.h"
#include "platform/kernel/wdm.h"

namespace {

PDEVICE_OBJECT g_device;

NTSTATUS CompleteAll(PDEVICE_OBJECT, PIRP irp) {
    return zeq::iotest::Complete(irp, STATUS_SUCCESS);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    zeq::iotest::DispatchEverything(driver, CompleteAll);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Fuzz0");
    NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    zeq::SetDeviceInstancePath(g_device, u"ROOT\\FUZZ\\0000");
    const GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    UNICODE_STRING reference, interfaceName;
    RtlInitUnicodeString(&reference, u"ref");
    IoRegisterDeviceInterface(g_device, &guid, &reference, &interfaceName);
    IoSetDeviceInterfaceState(&interfaceName, TRUE);
    const PCWSTR links[][2] = {{u"\\DosDevices\\Fuzz", u"\\Device\\Fuzz0"},
                               {u"\\??\\FuzzLink", u"\\GLOBAL??\\Fuzz\\below"},
                               {u"\\??\\Loop", u"\\??\\Loop\\again"}};
    for (const auto& link : links) {
        UNICODE_STRING from, to;
        RtlInitUnicodeString(&from, link[0]);
        RtlInitUnicodeString(&to, link[1]);
        IoCreateSymbolicLink(&from, &to);
    }
    return STATUS_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        PDRIVER_OBJECT driver;
        return NT_SUCCESS(zeq::StartDriver(Entry, u"Fuzz", u"\\Registry\\Fuzz", &driver));
    }();
    if (!started) {
        __builtin_trap();
    }
    std::u16string name(size / 2, u'\0');
    std::memcpy(name.data(), data, name.size() * 2);
    PFILE_OBJECT file;
    if (NT_SUCCESS(zeq::OpenFile(name, FILE_ALL_ACCESS, UserMode, &file))) {
        // Whatever the name, an open that succeeds reaches the one device there is.
        if (file->DeviceObject != g_device) {
            __builtin_trap();
        }
        zeq::CloseFile(file);
    }
    return 0;
}
