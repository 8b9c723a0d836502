// User-mode opens against a device's security: SYSTEM and Administrators admitted, others not;
// a stack without a descriptor admits everyone; kernel-mode opens are not checked.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/machine.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/requestor.h"
#include "platform/registry/principals.h"
#include "platform/registry/registry.h"

namespace zeq::kernel {
namespace {

constexpr uid_t kNobody = 65534;
std::vector<uint8_t> g_descriptor;

NTSTATUS Complete(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS MakeDevice(PDRIVER_OBJECT driver, PCWSTR name, PVOID security) {
    UNICODE_STRING deviceName;
    RtlInitUnicodeString(&deviceName, name);
    PDEVICE_OBJECT device;
    const NTSTATUS status = IoCreateDevice(driver, 0, &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (NT_SUCCESS(status)) {
        device->SecurityDescriptor = security;
    }
    return status;
}

NTSTATUS SecuredDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}) {
        driver->MajorFunction[major] = Complete;
    }
    const NTSTATUS status = MakeDevice(driver, u"\\Device\\Secured", g_descriptor.data());
    return NT_SUCCESS(status) ? MakeDevice(driver, u"\\Device\\Open", nullptr) : status;
}

TEST(DeviceSecurity, UserModeOpensAreCheckedAgainstTheDevicesDescriptor) {
    const auto root = std::filesystem::temp_directory_path() / ("devsec-" + std::to_string(getpid()));
    SetMachineRoot(root);
    ASSERT_TRUE(reg::EnsureMachine());
    reg::SecurityDescriptor sd;
    sd.owner = reg::SystemSid();
    sd.dacl = {{reg::kAccessAllowedAce, 0, FILE_ALL_ACCESS, reg::SystemSid()},
               {reg::kAccessAllowedAce, 0, FILE_ALL_ACCESS, reg::AdministratorsSid()}};
    g_descriptor = reg::EncodeSecurityDescriptor(sd);
    PDRIVER_OBJECT driver;
    ASSERT_EQ(StartDriver(SecuredDriverEntry, u"secured", u"", &driver), STATUS_SUCCESS);

    const struct {
        const char16_t* name;
        uid_t uid;
        KPROCESSOR_MODE mode;
        ACCESS_MASK access;
        NTSTATUS expected;
    } cases[] = {
        {u"\\Device\\Secured", 0, UserMode, GENERIC_READ | GENERIC_WRITE, STATUS_SUCCESS},
        {u"\\Device\\Secured", kNobody, UserMode, GENERIC_READ | GENERIC_WRITE, STATUS_ACCESS_DENIED},
        {u"\\Device\\Secured", kNobody, UserMode, GENERIC_READ, STATUS_ACCESS_DENIED},
        {u"\\Device\\Secured", kNobody, KernelMode, GENERIC_ALL, STATUS_SUCCESS},
        {u"\\Device\\Open", kNobody, UserMode, GENERIC_ALL, STATUS_SUCCESS},
        {u"\\Device\\Missing", 0, UserMode, GENERIC_READ, STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const auto& c : cases) {
        PEPROCESS process = CreateProcessObject(ProcessIdentity{4711, "C:\\t.exe", c.uid, c.uid});
        PFILE_OBJECT file = nullptr;
        {
            ProcessAttachment attach(process);
            EXPECT_EQ(OpenFile(c.name, c.access, c.mode, &file), c.expected)
                << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << " uid "
                << c.uid << " mode " << int{c.mode};
        }
        if (file != nullptr) {
            CloseFile(file);
        }
        ObDereferenceObject(process);
    }
    while (driver->DeviceObject != nullptr) {
        IoDeleteDevice(driver->DeviceObject);
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zeq::kernel
