#include "platform/syshost/root_devices.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/base/trace.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/pnpmgr.h"
#include "platform/syshost/protocol.h"
#include "platform/syshost/status_text.h"

namespace zeq::syshost {
namespace {

TraceTag kRootDevicesTag("syshost");

constexpr std::u16string_view kRootEnum = u"SYSTEM\\CurrentControlSet\\Enum\\Root";

std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

std::u16string Text(const std::vector<uint8_t>& data, size_t from, size_t units) {
    std::u16string text;
    for (size_t u = 0; u < units; ++u) {
        text.push_back(static_cast<char16_t>(data[from + 2 * u] | data[from + 2 * u + 1] << 8));
    }
    return text;
}

// A REG_SZ's text without its NUL.
std::u16string StringValue(const reg::Value& value) {
    const std::u16string text = Text(value.data, 0, value.data.size() / 2);
    return text.substr(0, text.find(u'\0'));
}

// The strings of a REG_MULTI_SZ (UTF-16LE, each NUL-terminated, an empty one at the end).
std::vector<std::u16string> MultiString(const std::vector<uint8_t>& data) {
    std::vector<std::u16string> strings;
    std::u16string current;
    for (const char16_t c : Text(data, 0, data.size() / 2)) {
        if (c != u'\0') {
            current.push_back(c);
        } else if (!current.empty()) {
            strings.push_back(std::move(current));
            current.clear();
        }
    }
    return strings;
}

std::optional<uint64_t> Hex(std::u16string_view digits) {
    uint64_t value = 0;
    for (const char16_t c : digits) {
        const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                   : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::optional<GUID> ParseGuid(std::u16string_view text) {
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}' || text[9] != u'-' ||
        text[14] != u'-' || text[19] != u'-' || text[24] != u'-') {
        return std::nullopt;
    }
    const auto data1 = Hex(text.substr(1, 8));
    const auto data2 = Hex(text.substr(10, 4));
    const auto data3 = Hex(text.substr(15, 4));
    if (!data1 || !data2 || !data3) {
        return std::nullopt;
    }
    GUID guid{
        static_cast<ULONG>(*data1), static_cast<USHORT>(*data2), static_cast<USHORT>(*data3), {}};
    for (size_t i = 0; i < 8; ++i) {
        const size_t at = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
        const auto byte = Hex(text.substr(at, 2));
        if (!byte) {
            return std::nullopt;
        }
        guid.Data4[i] = static_cast<UCHAR>(*byte);
    }
    return guid;
}

// The node of one instance key, or nullopt when its values do not make one.
std::optional<DeviceNodeSpec> NodeOf(reg::Hive& hive, reg::KeyId instance,
                                     const std::u16string& instancePath) {
    reg::Value ids, classGuid;
    if (hive.QueryValueOfType(instance, u"HardwareID", reg::kRegMultiSz, ids) != reg::Status::Ok ||
        hive.QueryValueOfType(instance, u"ClassGUID", reg::kRegSz, classGuid) != reg::Status::Ok) {
        return std::nullopt;
    }
    const auto guid = ParseGuid(StringValue(classGuid));
    std::vector<std::u16string> hardwareIds = MultiString(ids.data);
    if (!guid || hardwareIds.empty()) {
        return std::nullopt;
    }
    return DeviceNodeSpec{instancePath, std::move(hardwareIds), *guid, std::nullopt};
}

// The instance paths ("ROOT\<device id>\<instance>") below Enum\Root, with their nodes.
std::vector<DeviceNodeSpec> NamedRootDevices(reg::Registry& registry) {
    std::vector<DeviceNodeSpec> nodes;
    std::shared_ptr<reg::Hive> hive;
    reg::KeyId root = 0;
    if (registry.Machine(hive) != reg::Status::Ok ||
        hive->OpenKey(hive->Root(), kRootEnum, reg::Access{}, root) != reg::Status::Ok) {
        return nodes;
    }
    reg::SubkeyEntry device;
    for (uint32_t d = 0; hive->EnumKey(root, d, device) == reg::Status::Ok; ++d) {
        reg::KeyId deviceKey = 0;
        if (hive->OpenKey(root, device.name, reg::Access{}, deviceKey) != reg::Status::Ok) {
            continue;
        }
        reg::SubkeyEntry instance;
        for (uint32_t i = 0; hive->EnumKey(deviceKey, i, instance) == reg::Status::Ok; ++i) {
            reg::KeyId instanceKey = 0;
            const std::u16string path = u"ROOT\\" + device.name + u"\\" + instance.name;
            if (hive->OpenKey(deviceKey, instance.name, reg::Access{}, instanceKey) !=
                reg::Status::Ok) {
                continue;
            }
            if (auto node = NodeOf(*hive, instanceKey, path)) {
                nodes.push_back(std::move(*node));
            } else {
                ZEQ_TRACE(kRootDevicesTag, "root device %s: no hardware ID or class", Narrow(path).c_str());
            }
        }
    }
    return nodes;
}

// Instance paths compare as Windows compares them: without regard to case (ASCII).
bool SameText(std::u16string_view a, std::u16string_view b) {
    const auto upper = [](char16_t c) {
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char16_t x, char16_t y) { return upper(x) == upper(y); });
}

DEVICE_CAPABILITIES RootCapabilities() {
    DEVICE_CAPABILITIES capabilities = PnpNewCapabilities();
    capabilities.DeviceState[PowerSystemWorking] = PowerDeviceD0;
    for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) {
        capabilities.DeviceState[s] = PowerDeviceD3;
    }
    return capabilities;
}

// The service the PnP manager recorded for a started node.
std::u16string ServiceOf(reg::Registry& registry, const std::u16string& instancePath) {
    std::shared_ptr<reg::Hive> hive;
    reg::KeyId key = 0;
    reg::Value service;
    if (registry.Machine(hive) != reg::Status::Ok ||
        hive->OpenKey(hive->Root(), u"SYSTEM\\CurrentControlSet\\Enum\\" + instancePath,
                      reg::Access{}, key) != reg::Status::Ok ||
        hive->QueryValueOfType(key, u"Service", reg::kRegSz, service) != reg::Status::Ok) {
        return {};
    }
    return StringValue(service);
}

}  // namespace

size_t RootDevices::StartAll(reg::Registry& registry) {
    std::lock_guard hold(m_lock);
    m_registry = &registry;
    for (const DeviceNodeSpec& node : NamedRootDevices(registry)) {
        if (std::any_of(m_devices.begin(), m_devices.end(),
                        [&](const Device& d) { return SameText(d.instancePath, node.instancePath); })) {
            continue;
        }
        PDEVICE_OBJECT pdo = CreateRootDevice(RootCapabilities());
        const NTSTATUS status = pdo != nullptr ? PnpAddDevice(pdo, node) : STATUS_NO_MEMORY;
        ZEQ_TRACE(kRootDevicesTag, "root device %s: 0x%08X", Narrow(node.instancePath).c_str(),
                  static_cast<unsigned>(status));
        if (!NT_SUCCESS(status)) {
            std::fprintf(stderr, "syshost: the root device %s has no running driver: %s\n",
                         Narrow(node.instancePath).c_str(), StatusText(status).c_str());
        }
        if (NT_SUCCESS(status)) {
            m_devices.push_back(Device{pdo, node.instancePath, false});
            m_services.push_back(ServiceOf(registry, node.instancePath));
        } else if (pdo != nullptr) {
            DeleteRootDevice(pdo);
        }
    }
    return m_devices.size();
}

NTSTATUS RootDevices::Reenumerate(std::u16string_view instancePath) {
    reg::Registry* registry = nullptr;
    {
        std::lock_guard hold(m_lock);
        registry = m_registry;
    }
    const std::u16string root(syshost::kRootInstance.begin(), syshost::kRootInstance.end());
    if (registry == nullptr || !SameText(instancePath, root)) {
        return STATUS_NO_SUCH_DEVICE;
    }
    StartAll(*registry);
    return STATUS_SUCCESS;
}

void RootDevices::RemoveAll() {
    std::lock_guard hold(m_lock);
    while (!m_devices.empty()) {
        PnpRemoveDevice(m_devices.back().pdo);
        DeleteRootDevice(m_devices.back().pdo);
        m_devices.pop_back();
    }
    for (const std::u16string& service : m_services) {
        if (PDRIVER_OBJECT driver = ReferenceDriverByName(service)) {
            UnloadDriver(driver);
            ObDereferenceObject(driver);
        }
    }
    m_services.clear();
}

NTSTATUS RootDevices::ChangeState(std::u16string_view instancePath, bool start) {
    std::lock_guard hold(m_lock);
    const auto device = std::find_if(m_devices.begin(), m_devices.end(), [&](const Device& d) {
        return SameText(d.instancePath, instancePath);
    });
    if (device == m_devices.end()) {
        return STATUS_NO_SUCH_DEVICE;
    }
    if (device->stopped != start) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status =
        start ? PnpSendRequest(device->pdo, IRP_MN_START_DEVICE) : PnpStopDevice(device->pdo);
    ZEQ_TRACE(kRootDevicesTag, "root device %s %s: 0x%08X", Narrow(device->instancePath).c_str(),
              start ? "started" : "stopped", static_cast<unsigned>(status));
    if (NT_SUCCESS(status)) {
        device->stopped = !start;
    }
    return status;
}

}  // namespace zeq::syshost
