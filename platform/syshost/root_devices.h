#pragma once
// The devices of the root bus the machine's registry names: each instance key below
// HKLM\SYSTEM\CurrentControlSet\Enum\Root\<device id>\ with its "HardwareID" (REG_MULTI_SZ,
// most specific first) and "ClassGUID" gets a physical device object of the root bus and is
// started through the PnP manager, which loads the driver the class's driver keys name.
#include <string>
#include <vector>

#include "platform/kernel/wdm.h"
#include "platform/registry/registry.h"

namespace zeq::syshost {

class RootDevices {
public:
    RootDevices() = default;
    ~RootDevices() { RemoveAll(); }
    RootDevices(const RootDevices&) = delete;
    RootDevices& operator=(const RootDevices&) = delete;

    // Starts every device the registry names (a device that cannot start is traced and left
    // out); answers how many started. PASSIVE_LEVEL.
    size_t StartAll(reg::Registry& registry);
    // Removes the started devices, newest first, and unloads the drivers the PnP manager loaded
    // for them.
    void RemoveAll();

private:
    std::vector<PDEVICE_OBJECT> m_devices;
    std::vector<std::u16string> m_services;  // of the started devices' drivers
};

}  // namespace zeq::syshost
