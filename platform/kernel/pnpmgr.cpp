// The PnP manager: finding and loading the driver of a new device, and the PnP request sequences
// of starting, stopping and removing its stack.
#include "platform/kernel/pnpmgr.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/base/codepage.h"
#include "platform/base/paths.h"
#include "platform/base/trace.h"
#include "platform/base/upcase.h"
#include "platform/kernel/iointernal.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/keyobject.h"
#include "platform/kernel/pnpinternal.h"

namespace zeq {

namespace kernel {

namespace {

TraceTag kPnpTag("pnp");

std::mutex g_startedLock;
std::vector<PDEVICE_OBJECT> g_started;

NTSTATUS OpenMachineKey(const std::u16string& path, KeyRef& key) {
    return OpenKey(KeyRef{}, u"\\REGISTRY\\MACHINE\\" + path, key);
}

std::u16string ReadText(const KeyRef& key, std::u16string_view name) {
    reg::Value value;
    if (key.hive->QueryValueOfType(key.key, name, reg::kRegSz, value) != reg::Status::Ok) {
        return {};
    }
    return TextOf(value.data);
}

// A driver found for a device: its service, the hardware ID that matched and the matching key.
struct DriverMatch {
    std::u16string service;
    std::u16string hardwareId;
    KeyRef matchingKey;
};

// The class's first driver key matching the hardware ID; an empty service when none.
DriverMatch Matching(const KeyRef& classKey, const std::u16string& hardwareId) {
    reg::SubkeyEntry entry;
    for (uint32_t i = 0; classKey.hive->EnumKey(classKey.key, i, entry) == reg::Status::Ok; ++i) {
        KeyRef driverKey;
        if (NT_SUCCESS(OpenKey(classKey, entry.name, driverKey)) &&
            ReadText(driverKey, u"MatchingDeviceId") == hardwareId) {
            std::u16string service = ReadText(driverKey, u"Service");
            if (!service.empty()) {
                return {std::move(service), hardwareId, driverKey};
            }
        }
    }
    return {};
}

std::u16string ServiceMatching(const KeyRef& classKey, const std::u16string& hardwareId) {
    return Matching(classKey, hardwareId).service;
}

DriverMatch FindDriver(const GUID& classGuid, const std::vector<std::u16string>& hardwareIds) {
    KeyRef classKey;
    if (!NT_SUCCESS(OpenMachineKey(ClassRoot() + u"\\" + GuidText(classGuid), classKey))) {
        return {};
    }
    for (const std::u16string& id : hardwareIds) {
        DriverMatch match = Matching(classKey, id);
        if (!match.service.empty()) {
            return match;
        }
    }
    return {};
}

// The values and subkeys of `from`, and theirs, written into `to`.
NTSTATUS CopyTree(const KeyRef& from, const KeyRef& to) {
    reg::Value value;
    for (uint32_t i = 0; from.hive->EnumValue(from.key, i, value) == reg::Status::Ok; ++i) {
        const NTSTATUS status = NtStatusOf(to.hive->SetValue(to.key, value.name, value.type, value.data));
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    reg::SubkeyEntry entry;
    for (uint32_t i = 0; from.hive->EnumKey(from.key, i, entry) == reg::Status::Ok; ++i) {
        KeyRef source;
        KeyRef target;
        NTSTATUS status = OpenKey(from, entry.name, source);
        if (NT_SUCCESS(status)) {
            status = CreateKey(to, entry.name, reg::CreateOptions{}, target, nullptr);
        }
        if (NT_SUCCESS(status)) {
            status = CopyTree(source, target);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// The class GUID of a key name "{...}", or false.
bool GuidOfText(const std::u16string& text, GUID& guid) {
    if (text.size() != 38) {
        return false;
    }
    const std::string narrow(text.begin(), text.end());
    unsigned d4[8];
    unsigned long d1;
    unsigned d2, d3;
    if (std::sscanf(narrow.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &d4[0],
                    &d4[1], &d4[2], &d4[3], &d4[4], &d4[5], &d4[6], &d4[7]) != 11) {
        return false;
    }
    guid.Data1 = static_cast<ULONG>(d1);
    guid.Data2 = static_cast<USHORT>(d2);
    guid.Data3 = static_cast<USHORT>(d3);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = static_cast<UCHAR>(d4[i]);
    }
    return GuidText(guid) == text;
}

// The file of a driver's "ImagePath": a Windows path as an installer writes it (a drive path,
// "\SystemRoot\..." or one relative to the Windows folder, "System32\drivers\x.sys") on the
// machine's drives when that file is there, else the image path as it stands (the Linux path of a
// driver of the build).
std::string DriverFile(const std::u16string& image) {
    std::u16string windows = image;
    constexpr std::u16string_view kSystemRoot = u"\\SystemRoot\\";
    if (windows.size() > kSystemRoot.size() &&
        EqualNoCase(std::u16string_view(windows).substr(0, kSystemRoot.size()), kSystemRoot)) {
        windows = u"C:\\WINDOWS\\" + windows.substr(kSystemRoot.size());
    } else if (!windows.empty() && windows.front() != u'/' && windows.find(u':') == std::u16string::npos) {
        windows = u"C:\\WINDOWS\\" + windows;
    }
    const MappedPath mapped = MapWindowsPath(windows);
    std::error_code ec;
    return mapped.status == PathStatus::Ok && std::filesystem::exists(mapped.path, ec) ? mapped.path.string()
                                                                                     : Utf16ToUtf8(image);
}

// The loaded driver of the service, loading it from its "ImagePath" when it is not; referenced.
NTSTATUS DriverOfService(const std::u16string& service, PDRIVER_OBJECT* driver) {
    *driver = ReferenceDriverByName(service);
    if (*driver != nullptr) {
        return STATUS_SUCCESS;
    }
    const std::u16string servicePath = u"SYSTEM\\CurrentControlSet\\Services\\" + service;
    KeyRef serviceKey;
    NTSTATUS status = OpenMachineKey(servicePath, serviceKey);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // An installer writes the image path as REG_EXPAND_SZ, as Windows keeps it.
    reg::Value value;
    const std::u16string image =
        serviceKey.hive->QueryValueOfType(serviceKey.key, u"ImagePath", reg::kRegExpandSz, value) == reg::Status::Ok
            ? TextOf(value.data)
            : ReadText(serviceKey, u"ImagePath");
    status = LoadDriver(DriverFile(image), service,
                        u"\\REGISTRY\\MACHINE\\" + servicePath, driver);
    if (NT_SUCCESS(status)) {
        ObReferenceObject(*driver);
    }
    return status;
}

NTSTATUS SetText(const KeyRef& key, std::u16string_view name, const std::u16string& text) {
    std::vector<uint8_t> data;
    for (char16_t c : text + u'\0') {
        data.push_back(static_cast<uint8_t>(c));
        data.push_back(static_cast<uint8_t>(c >> 8));
    }
    return NtStatusOf(key.hive->SetValue(key.key, name, reg::kRegSz, data));
}

// The device's first meeting with its driver (see PnpAddDevice): the driver's "Device" key into the
// device's driver key.
NTSTATUS InstallDevice(const DeviceNodeSpec& spec, const DriverMatch& match) {
    KeyRef deviceSection;
    KeyRef enumKey;
    if (!NT_SUCCESS(OpenKey(match.matchingKey, u"Device", deviceSection)) ||
        !NT_SUCCESS(OpenMachineKey(EnumRoot() + u"\\" + spec.instancePath, enumKey))) {
        return STATUS_SUCCESS;  // nothing to give, or a node without a driver key
    }
    const std::u16string driver = ReadText(enumKey, u"Driver");
    KeyRef driverKey;
    if (driver.empty() || !NT_SUCCESS(OpenMachineKey(ClassRoot() + u"\\" + driver, driverKey)) ||
        !ReadText(driverKey, u"MatchingDeviceId").empty()) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = CopyTree(deviceSection, driverKey);
    if (NT_SUCCESS(status)) {
        status = SetText(driverKey, u"MatchingDeviceId", match.hardwareId);
    }
    ZEQ_TRACE(kPnpTag, "device %s installed: 0x%08X", Utf16ToUtf8(spec.instancePath).c_str(),
              static_cast<unsigned>(status));
    return status;
}

NTSTATUS RecordService(const DeviceNodeSpec& spec, const std::u16string& service) {
    KeyRef enumKey;
    const NTSTATUS status = OpenMachineKey(EnumRoot() + u"\\" + spec.instancePath, enumKey);
    return NT_SUCCESS(status) ? SetText(enumKey, u"Service", service) : status;
}

// Creates the key below \REGISTRY\MACHINE and the keys on the way.
NTSTATUS CreateMachineKey(const std::u16string& path, KeyRef& key) {
    return CreateKey(KeyRef{}, u"\\REGISTRY\\MACHINE\\" + path, reg::CreateOptions{}, key, nullptr);
}

IO_STACK_LOCATION PnpLocation(UCHAR minorFunction) {
    IO_STACK_LOCATION location{};
    location.MajorFunction = IRP_MJ_PNP;
    location.MinorFunction = minorFunction;
    return location;
}

// Keeps the list of started devices as the request changes it.
void TrackStarted(PDEVICE_OBJECT pdo, UCHAR minorFunction, NTSTATUS status) {
    std::lock_guard<std::mutex> hold(g_startedLock);
    const auto found = std::find(g_started.begin(), g_started.end(), pdo);
    if (minorFunction == IRP_MN_START_DEVICE && NT_SUCCESS(status) && found == g_started.end()) {
        g_started.push_back(pdo);
    } else if ((minorFunction == IRP_MN_STOP_DEVICE || minorFunction == IRP_MN_REMOVE_DEVICE ||
                minorFunction == IRP_MN_SURPRISE_REMOVAL) &&
               found != g_started.end()) {
        g_started.erase(found);
    }
}

}  // namespace

NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minorFunction) {
    const NTSTATUS status =
        SendSystemRequest(pdo, PnpLocation(minorFunction), STATUS_NOT_SUPPORTED);
    TrackStarted(pdo, minorFunction, status);
    ZEQ_TRACE(kPnpTag, "minor 0x%02X: 0x%08X", minorFunction, static_cast<unsigned>(status));
    if (minorFunction == IRP_MN_START_DEVICE && NT_SUCCESS(status)) {
        EnumerateBus(pdo);
    }
    return status;
}

std::u16string FindServiceInAnyClass(const std::vector<std::u16string>& hardwareIds,
                                     GUID& classGuid) {
    KeyRef classRoot;
    if (!NT_SUCCESS(OpenMachineKey(ClassRoot(), classRoot))) {
        return {};
    }
    // The most specific hardware ID first, in whichever class names it.
    for (const std::u16string& id : hardwareIds) {
        reg::SubkeyEntry entry;
        for (uint32_t i = 0; classRoot.hive->EnumKey(classRoot.key, i, entry) == reg::Status::Ok;
             ++i) {
            KeyRef classKey;
            GUID guid{};
            if (GuidOfText(entry.name, guid) && NT_SUCCESS(OpenKey(classRoot, entry.name, classKey))) {
                std::u16string service = ServiceMatching(classKey, id);
                if (!service.empty()) {
                    classGuid = guid;
                    return service;
                }
            }
        }
    }
    return {};
}

NTSTATUS AddDeviceOfService(PDEVICE_OBJECT pdo, const DeviceNodeSpec& spec,
                            const std::u16string& service) {
    PDRIVER_OBJECT driver = nullptr;
    NTSTATUS status = DriverOfService(service, &driver);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = RecordService(spec, service);
    if (NT_SUCCESS(status)) {
        status = driver->DriverExtension->AddDevice == nullptr
                     ? STATUS_INVALID_DEVICE_REQUEST
                     : driver->DriverExtension->AddDevice(driver, pdo);
    }
    ObDereferenceObject(driver);
    return NT_SUCCESS(status) ? SendPnp(pdo, IRP_MN_START_DEVICE) : status;
}

NTSTATUS SendSystemRequest(PDEVICE_OBJECT device, const IO_STACK_LOCATION& location,
                           NTSTATUS initial, ULONG_PTR* information) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    PIRP irp = AllocateIrpMustSucceed(top->StackSize);
    irp->IoStatus.Status = initial;
    *IoGetNextIrpStackLocation(irp) = location;
    IO_STATUS_BLOCK ioStatus{};
    NTSTATUS status = CallAndWait(top, irp, &ioStatus);
    ObDereferenceObject(top);
    if (status != STATUS_PENDING) {
        status = ioStatus.Status;
    }
    if (information != nullptr) {
        *information = ioStatus.Information;
    }
    return status;
}

std::vector<PDEVICE_OBJECT> StartedDevices() {
    std::lock_guard<std::mutex> hold(g_startedLock);
    return g_started;
}

}  // namespace kernel

using namespace kernel;

NTSTATUS PnpAddDevice(PDEVICE_OBJECT pdo, const DeviceNodeSpec& spec) {
    NTSTATUS status = CreateDeviceNode(pdo, spec);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const DriverMatch match = FindDriver(spec.classGuid, spec.hardwareIds);
    if (match.service.empty()) {
        return STATUS_NO_SUCH_DEVICE;
    }
    status = InstallDevice(spec, match);
    return NT_SUCCESS(status) ? AddDeviceOfService(pdo, spec, match.service) : status;
}

NTSTATUS PnpInstallDriver(const GUID& classGuid, const std::u16string& hardwareId,
                          const std::u16string& service, const std::u16string& imagePath) {
    KeyRef driverKey;
    NTSTATUS status =
        CreateMachineKey(ClassRoot() + u"\\" + GuidText(classGuid) + u"\\" + service, driverKey);
    if (NT_SUCCESS(status)) {
        status = SetText(driverKey, u"MatchingDeviceId", hardwareId);
    }
    if (NT_SUCCESS(status)) {
        status = SetText(driverKey, u"Service", service);
    }
    KeyRef serviceKey;
    if (NT_SUCCESS(status)) {
        status = CreateMachineKey(u"SYSTEM\\CurrentControlSet\\Services\\" + service, serviceKey);
    }
    return NT_SUCCESS(status) ? SetText(serviceKey, u"ImagePath", imagePath) : status;
}

NTSTATUS PnpSendRequest(PDEVICE_OBJECT pdo, UCHAR minorFunction) {
    return SendPnp(pdo, minorFunction);
}

DEVICE_CAPABILITIES PnpNewCapabilities() {
    DEVICE_CAPABILITIES capabilities{};
    capabilities.Size = sizeof capabilities;
    capabilities.Version = 1;
    capabilities.Address = 0xFFFFFFFF;
    capabilities.UINumber = 0xFFFFFFFF;
    return capabilities;
}

NTSTATUS PnpQueryCapabilities(PDEVICE_OBJECT pdo, DEVICE_CAPABILITIES* capabilities) {
    IO_STACK_LOCATION location = PnpLocation(IRP_MN_QUERY_CAPABILITIES);
    location.Parameters.DeviceCapabilities.Capabilities = capabilities;
    return SendSystemRequest(pdo, location, STATUS_NOT_SUPPORTED);
}

NTSTATUS PnpStopDevice(PDEVICE_OBJECT pdo) {
    const NTSTATUS status = SendPnp(pdo, IRP_MN_QUERY_STOP_DEVICE);
    if (!NT_SUCCESS(status)) {
        SendPnp(pdo, IRP_MN_CANCEL_STOP_DEVICE);
        return status;
    }
    return SendPnp(pdo, IRP_MN_STOP_DEVICE);
}

NTSTATUS PnpRemoveDevice(PDEVICE_OBJECT pdo) {
    const BusLockHolder bus;
    NTSTATUS status = NotifyTargetQueryRemove(pdo);
    if (NT_SUCCESS(status)) {
        status = SendPnp(pdo, IRP_MN_QUERY_REMOVE_DEVICE);
        if (!NT_SUCCESS(status)) {
            SendPnp(pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
            NotifyTargetRemoveCancelled(pdo);
        }
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    RemoveChildren(pdo, false);
    status = SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    NotifyTargetRemoveComplete(pdo);
    return status;
}

NTSTATUS PnpSurpriseRemoveDevice(PDEVICE_OBJECT pdo) {
    const BusLockHolder bus;
    RemoveChildren(pdo, true);
    SendPnp(pdo, IRP_MN_SURPRISE_REMOVAL);
    NotifyTargetRemoveComplete(pdo);
    return SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
}

}  // namespace zeq
