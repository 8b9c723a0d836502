#include "setup/zeqadd32/RegistryRecord.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace zeq::setup {
namespace {

constexpr const char* kRegistryRecordServicesKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";
constexpr DWORD kRegistryRecordKernelDriver = 0x1;      // SERVICE_KERNEL_DRIVER
constexpr DWORD kRegistryRecordFileSystemDriver = 0x2;  // SERVICE_FILE_SYSTEM_DRIVER

std::u16string Wide(const std::string& text) {
    std::u16string wide(text.size(), u'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      reinterpret_cast<LPWSTR>(wide.data()), static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return wide;
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The data as the store keeps it: texts in UTF-16LE.
std::vector<uint8_t> StoredData(DWORD type, const std::vector<BYTE>& data) {
    if (!IsText(type)) {
        return {data.begin(), data.end()};
    }
    const std::u16string wide = Wide(std::string(data.begin(), data.end()));
    std::vector<uint8_t> bytes;
    bytes.reserve(wide.size() * 2);
    for (const char16_t unit : wide) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::vector<BYTE> WithNul(const std::string& text) {
    std::vector<BYTE> data(text.begin(), text.end());
    data.push_back(0);
    return data;
}

std::vector<BYTE> DwordData(DWORD value) {
    return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
            static_cast<BYTE>(value >> 24)};
}

std::string Folded(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string RootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) {
        return "HKEY_LOCAL_MACHINE";
    }
    if (root == HKEY_CURRENT_USER) {
        return "HKEY_CURRENT_USER";
    }
    if (root == HKEY_USERS) {
        return "HKEY_USERS";
    }
    return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";  // HKCR: the machine's classes
}

}  // namespace

std::optional<std::string> RegistryRecord::ReadInf(const std::string& path) {
    std::string unixPath = path;
    std::replace(unixPath.begin(), unixPath.end(), '\\', '/');
    std::ifstream file(unixPath, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

reg::RegFileKey& RegistryRecord::KeyToFill(const std::string& key) {
    const std::u16string name = Wide(key);
    if (m_file.keys.empty() || m_file.keys.back().remove || m_file.keys.back().name != name) {
        m_file.keys.push_back({name, false, {}});
    }
    return m_file.keys.back();
}

void RegistryRecord::SetValue(const std::string& key, const std::string& name, DWORD type,
                              const std::vector<BYTE>& data) {
    KeyToFill(key).values.push_back({Wide(name), false, type, StoredData(type, data)});
    m_values[Folded(key + "\\" + name)] = true;
}

void RegistryRecord::DeleteValue(const std::string& key, const std::string& name) {
    KeyToFill(key).values.push_back({Wide(name), true, REG_NONE, {}});
    m_values[Folded(key + "\\" + name)] = false;
}

void RegistryRecord::DeleteKey(const std::string& key) {
    m_file.keys.push_back({Wide(key), true, {}});
    const std::string below = Folded(key + "\\");
    std::erase_if(m_values, [&](const auto& value) { return value.first.starts_with(below); });
}

bool RegistryRecord::Apply(HKEY root, const std::string& path, const RegLine& line, std::string&) {
    const std::string key = path.empty() ? RootName(root) : RootName(root) + "\\" + path;
    const auto held = m_values.find(Folded(key + "\\" + line.valueName));
    const bool holds = held != m_values.end() && held->second;
    switch (line.action) {
    case RegAction::KeyOnly: KeyToFill(key); break;
    case RegAction::SetValue:
        if (!(line.keepExisting && holds) && !(line.onlyOverwrite && !holds)) {
            SetValue(key, line.valueName, line.type, line.data);
        }
        break;
    case RegAction::DeleteValue: DeleteValue(key, line.valueName); break;
    case RegAction::DeleteKey: DeleteKey(key); break;
    }
    return true;
}

// The keys the service control manager makes for a new service.
DWORD RegistryRecord::CreateService(const ServiceSpec& service) {
    const std::string key = kRegistryRecordServicesKey + service.name;
    SetValue(key, "Type", REG_DWORD, DwordData(service.type));
    SetValue(key, "Start", REG_DWORD, DwordData(service.start));
    SetValue(key, "ErrorControl", REG_DWORD, DwordData(service.errorControl));
    SetValue(key, "ImagePath", REG_EXPAND_SZ, WithNul(service.binary));
    SetValue(key, "DisplayName", REG_SZ, WithNul(service.displayName.empty() ? service.name : service.displayName));
    if (service.type != kRegistryRecordKernelDriver && service.type != kRegistryRecordFileSystemDriver) {
        SetValue(key, "ObjectName", REG_SZ, WithNul("LocalSystem"));
    }
    return 0;
}

bool RegistryRecord::DeleteService(const std::string& name) {
    DeleteKey(kRegistryRecordServicesKey + name);
    return true;
}

std::string RegistryRecord::Text() const { return reg::WriteRegedit4(m_file, GetACP()); }

}  // namespace zeq::setup
