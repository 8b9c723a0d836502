// Driver objects: loading a driver from its shared object (or starting one linked in), its
// dispatch table, and unloading it.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/base/trace.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/iointernal.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/testing.h"

namespace zeq::kernel {
namespace {

const TraceTag kDriverTrace("driver");

struct DriverObjectBody : DRIVER_OBJECT {
    DRIVER_EXTENSION extension{};
    std::u16string objectName;  // "\Driver\<name>"
    std::u16string serviceName;
    void* library = nullptr;  // the driver's shared object, null when linked in
    uint64_t poolMark = 0;    // pool allocations from here on count as the driver's
};

DriverObjectBody* BodyOf(PDRIVER_OBJECT driver) {
    return static_cast<DriverObjectBody*>(driver);
}

void DeleteDriverObject(PVOID object) {
    BodyOf(static_cast<PDRIVER_OBJECT>(object))->~DriverObjectBody();
}

OBJECT_TYPE g_driverObjectType{"Driver", 0x76697244 /* "Driv" */, DeleteDriverObject};

// The dispatch routine of every major function a driver did not set.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP Irp) {
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

DriverObjectBody* NewDriverObject(const std::u16string& name) {
    PVOID memory = CreateObject(&g_driverObjectType, sizeof(DriverObjectBody));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* driver = new (memory) DriverObjectBody;
    driver->Type = IO_TYPE_DRIVER;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = &driver->extension;
    driver->extension.DriverObject = driver;
    driver->objectName = u"\\Driver\\" + name;
    driver->serviceName = name;
    driver->DriverName = View(driver->objectName);
    driver->extension.ServiceKeyName = View(driver->serviceName);
    for (PDRIVER_DISPATCH& routine : driver->MajorFunction) {
        routine = InvalidDeviceRequest;
    }
    return driver;
}

// Devices a driver makes in DriverEntry are ready once it returns.
void FinishInitializingDevices(PDRIVER_OBJECT driver) {
    std::lock_guard lk(IoDatabaseLock());
    for (PDEVICE_OBJECT device = driver->DeviceObject; device != nullptr;
         device = device->NextDevice) {
        device->Flags &= ~DO_DEVICE_INITIALIZING;
    }
}

NTSTATUS Start(PDRIVER_INITIALIZE entry, void* library, const std::u16string& name,
               const std::u16string& registryPath, PDRIVER_OBJECT* out) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "driver load above PASSIVE_LEVEL");
    const uint64_t mark = PoolMark();
    DriverObjectBody* driver = NewDriverObject(name);
    if (driver == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    driver->library = library;
    driver->poolMark = mark;
    driver->DriverInit = entry;
    NTSTATUS status = InsertDriverName(driver->objectName, driver);
    if (NT_SUCCESS(status)) {
        std::u16string path = registryPath;
        UNICODE_STRING registry = View(path);
        status = entry(driver, &registry);
        if (!NT_SUCCESS(status)) {
            RemoveName(driver->objectName, NameKind::Driver);
        }
    }
    if (!NT_SUCCESS(status)) {
        ZEQ_TRACE(kDriverTrace, "driver %s not started: status 0x%08X", Narrow(name).c_str(),
                  static_cast<unsigned>(status));
        driver->library = nullptr;  // the caller unloads it
        ObDereferenceObject(driver);
        return status;
    }
    FinishInitializingDevices(driver);
    ZEQ_TRACE(kDriverTrace, "driver %s started", Narrow(name).c_str());
    *out = driver;
    return STATUS_SUCCESS;
}

}  // namespace
}  // namespace zeq::kernel

namespace zeq {

using namespace kernel;

NTSTATUS LoadDriver(const std::string& sharedObject, const std::u16string& name,
                    const std::u16string& registryPath, PDRIVER_OBJECT* driver) {
    void* library = dlopen(sharedObject.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        ZEQ_TRACE(kDriverTrace, "cannot load %s: %s", sharedObject.c_str(), dlerror());
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(library, "DriverEntry"));
    if (entry == nullptr) {
        ZEQ_TRACE(kDriverTrace, "%s exports no DriverEntry", sharedObject.c_str());
        dlclose(library);
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    const NTSTATUS status = Start(entry, library, name, registryPath, driver);
    if (!NT_SUCCESS(status)) {
        dlclose(library);
    }
    return status;
}

NTSTATUS StartDriver(PDRIVER_INITIALIZE driverEntry, const std::u16string& name,
                     const std::u16string& registryPath, PDRIVER_OBJECT* driver) {
    return Start(driverEntry, nullptr, name, registryPath, driver);
}

namespace {

// The addresses of a loaded library's code: from its first executable segment's start to its last
// one's end; empty when the library is not found.
std::pair<uintptr_t, uintptr_t> CodeOf(void* library) {
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return {0, 0};
    }
    struct Search {
        ElfW(Addr) base;
        std::pair<uintptr_t, uintptr_t> code{UINTPTR_MAX, 0};
    } search{map->l_addr};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_addr != s->base) {
                return 0;
            }
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
                    s->code.first = std::min<uintptr_t>(s->code.first, info->dlpi_addr + segment.p_vaddr);
                    s->code.second =
                        std::max<uintptr_t>(s->code.second, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
                }
            }
            return 1;
        },
        &search);
    return search.code.second != 0 ? search.code : std::pair<uintptr_t, uintptr_t>{0, 0};
}

// Whether the library's code may go: no work routine of it runs. A driver's work item can still be
// returning through its code when its device, let go by the item's last step, is removed and the
// driver unloaded.
bool CodeIdle(void* library) {
    const auto [begin, end] = CodeOf(library);
    return begin == end || kernel::WaitForWorkRoutinesOutside(begin, end, std::chrono::seconds(10));
}

}  // namespace

NTSTATUS UnloadDriver(PDRIVER_OBJECT driver) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "driver unload above PASSIVE_LEVEL");
    if (driver->DriverUnload == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    driver->DriverUnload(driver);
    DriverObjectBody* body = BodyOf(driver);
    RemoveName(body->objectName, NameKind::Driver);
    const size_t outstanding = PoolLeakReport(body->poolMark);
    ZEQ_TRACE(kDriverTrace, "driver %s unloaded; %zu pool blocks outstanding since its load",
              Narrow(body->serviceName).c_str(), outstanding);
    if (driver->DeviceObject != nullptr) {
        // Its devices would call into unmapped code: the code stays.
        ZEQ_TRACE(kDriverTrace, "driver %s left devices behind; its code stays loaded",
                  Narrow(body->serviceName).c_str());
    } else if (body->library != nullptr && !CodeIdle(body->library)) {
        ZEQ_TRACE(kDriverTrace, "a work item of driver %s still runs; its code stays loaded",
                  Narrow(body->serviceName).c_str());
    } else if (body->library != nullptr) {
        dlclose(body->library);
        body->library = nullptr;
    }
    ObDereferenceObject(driver);
    return STATUS_SUCCESS;
}

PDRIVER_OBJECT ReferenceDriverByName(const std::u16string& name) {
    return LookupDriver(u"\\Driver\\" + name);
}

}  // namespace zeq
