#include "setup/zeqadd32/InfInstaller.h"

#include <cstdarg>
#include <cstdio>

#include "platform/win32/cfgmgr32.h"

namespace zeq::setup {
namespace {

constexpr int kMaxNesting = 8;  // Needs and Include chains deeper than this are a loop
constexpr DWORD kShellFolderBase = 16384;
constexpr DWORD kKernelDriver = 0x1;      // SERVICE_KERNEL_DRIVER
constexpr DWORD kFileSystemDriver = 0x2;  // SERVICE_FILE_SYSTEM_DRIVER
constexpr DWORD SPSVCINST_DELETEEVENTLOGENTRY = 0x4;
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

std::string FolderOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        text.append(buffer, n);
    }
    CloseHandle(file);
    return text;
}

// Every folder of the path, made where missing.
bool MakeFolders(const std::string& path) {
    for (size_t cut = path.find('\\', 3); ; cut = path.find('\\', cut + 1)) {
        const std::string part = cut == std::string::npos ? path : path.substr(0, cut);
        if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        if (cut == std::string::npos) {
            return true;
        }
    }
}

std::string RegText(HKEY root, const char* path, const char* name) {
    char text[MAX_PATH] = {};
    DWORD size = sizeof text - 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return {};
    }
    const LONG status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(text) : std::string();
}

bool ValueExists(HKEY key, const std::string& name) {
    return RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The key and everything below it; a key that is not there counts as removed.
LONG DeleteTree(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    LONG status = RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    char name[256];
    for (;;) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        if ((status = DeleteTree(key, name)) != ERROR_SUCCESS) {
            RegCloseKey(key);
            return status;
        }
    }
    RegCloseKey(key);
    return RegDeleteKeyA(root, path.c_str());
}

LONG SetValue(HKEY root, const std::string& path, const RegLine& line) {
    HKEY key = nullptr;
    LONG status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS || line.action == RegAction::KeyOnly) {
        if (key) {
            RegCloseKey(key);
        }
        return status;
    }
    const bool exists = ValueExists(key, line.valueName);
    if (!(line.keepExisting && exists) && !(line.onlyOverwrite && !exists)) {
        status = RegSetValueExA(key, line.valueName.c_str(), 0, line.type, line.data.data(),
                                static_cast<DWORD>(line.data.size()));
    }
    RegCloseKey(key);
    return status;
}

LONG DeleteValue(HKEY root, const std::string& path, const std::string& name) {
    HKEY key = nullptr;
    LONG status = RegOpenKeyExA(root, path.c_str(), 0, KEY_SET_VALUE, &key);
    if (status == ERROR_SUCCESS) {
        status = RegDeleteValueA(key, name.c_str());
        RegCloseKey(key);
    }
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// The machine's registry, service control manager and devices.
class Machine final : public InstallTarget {
public:
    std::optional<std::string> ReadInf(const std::string& path) override { return ReadWholeFile(path); }
    bool DoesFiles() const override { return true; }

    bool Apply(HKEY root, const std::string& path, const RegLine& line, std::string& reason) override {
        LONG status = ERROR_SUCCESS;
        switch (line.action) {
        case RegAction::SetValue:
        case RegAction::KeyOnly: status = SetValue(root, path, line); break;
        case RegAction::DeleteValue: status = DeleteValue(root, path, line.valueName); break;
        case RegAction::DeleteKey: status = DeleteTree(root, path); break;
        }
        if (status != ERROR_SUCCESS) {
            reason = "'" + path + "': error " + std::to_string(status);
            return false;
        }
        return true;
    }

    DWORD CreateService(const ServiceSpec& spec) override {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
        SC_HANDLE service = manager ? CreateServiceA(manager, spec.name.c_str(), spec.displayName.c_str(),
                                                     SERVICE_ALL_ACCESS, spec.type, spec.start, spec.errorControl,
                                                     spec.binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)
                                    : nullptr;
        const DWORD error = service ? 0 : GetLastError();
        if (service) {
            CloseServiceHandle(service);
        }
        if (manager) {
            CloseServiceHandle(manager);
        }
        return error;
    }

    bool DeleteService(const std::string& name) override {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS) : nullptr;
        bool deleted = true;
        if (service) {
            SERVICE_STATUS status{};
            ControlService(service, SERVICE_CONTROL_STOP, &status);  // a stopped service refuses; it goes all the same
            deleted = ::DeleteService(service) != FALSE;
            CloseServiceHandle(service);
        }
        if (manager) {
            CloseServiceHandle(manager);
        }
        return deleted;
    }

    void DriversAdded() override {
        // The devices wait for no restart: a refusal costs only that.
        DEVINST root = 0;
        CONFIGRET result = CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL);
        if (result == CR_SUCCESS) {
            result = CM_Reenumerate_DevNode(root, CM_REENUMERATE_SYNCHRONOUS);
        }
        Log("CM_Reenumerate_DevNode of the root: 0x%02lX", static_cast<unsigned long>(result));
    }
};

std::FILE* g_logStream = nullptr;  // LogTo's; null: the Windows folder's log file

}  // namespace

InstallTarget& MachineTarget() {
    static Machine machine;
    return machine;
}

void LogTo(std::FILE* stream) { g_logStream = stream; }

void Log(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line - 2, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    size_t length = std::min(static_cast<size_t>(n), sizeof line - 3);
    if (g_logStream != nullptr) {
        line[length] = '\n';
        std::fwrite(line, 1, length + 1, g_logStream);
        return;
    }
    line[length++] = '\r';
    line[length++] = '\n';
    char windows[MAX_PATH];
    const std::string path = std::string(windows, GetWindowsDirectoryA(windows, sizeof windows)) + "\\zeqadd32.log";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;  // a missing log never stops an install
    }
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

std::string ShellFolder(int csidl) {
    char buffer[MAX_PATH];
    switch (csidl) {
    case 0x24:  // CSIDL_WINDOWS
        return std::string(buffer, GetWindowsDirectoryA(buffer, sizeof buffer));
    case 0x25:  // CSIDL_SYSTEM
        return std::string(buffer, GetSystemDirectoryA(buffer, sizeof buffer));
    case 0x26: {  // CSIDL_PROGRAM_FILES
        const std::string folder =
            RegText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
        return folder.empty() ? "C:\\Program Files" : folder;
    }
    case 0x2B:  // CSIDL_PROGRAM_FILES_COMMON
        return ShellFolder(0x26) + "\\Common Files";
    case 0x23:  // CSIDL_COMMON_APPDATA
        return "C:\\Documents and Settings\\All Users\\Application Data";
    default:
        return {};
    }
}

std::unique_ptr<InfInstaller> InfInstaller::Open(const std::string& path, const std::string& folder,
                                                  InstallTarget& target) {
    const std::optional<std::string> text = target.ReadInf(path);
    if (!text) {
        Log("OpenInfFile '%s': cannot be read (error %lu)", path.c_str(), static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    std::string infFolder = FolderOf(path);
    std::string source = folder.empty() ? infFolder : folder;
    while (source.size() > 3 && source.back() == '\\') {
        source.pop_back();
    }
    return std::unique_ptr<InfInstaller>(new InfInstaller(InfFile::Parse(*text), infFolder, source, target));
}

InfInstaller::InfInstaller(InfFile inf, std::string infFolder, std::string sourceFolder, InstallTarget& target)
    : m_inf(std::move(inf)),
      m_target(target),
      m_infFolder(std::move(infFolder)),
      m_sourceFolder(std::move(sourceFolder)) {}

std::string InfInstaller::DirIdFolder(DWORD id) const {
    if (const auto it = m_dirIds.find(id); it != m_dirIds.end()) {
        return it->second;
    }
    switch (id) {
    case 1: return m_sourceFolder;
    case 10: return ShellFolder(0x24);
    case 11: return ShellFolder(0x25);
    case 12: return ShellFolder(0x25) + "\\drivers";
    case 17: return ShellFolder(0x24) + "\\inf";
    default: return id >= kShellFolderBase ? ShellFolder(static_cast<int>(id - kShellFolderBase)) : std::string();
    }
}

std::string InfInstaller::WithDirIds(const std::string& text) const {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
        const std::optional<DWORD> id =
            close == std::string::npos ? std::nullopt : ParseNumber(text.substr(i + 1, close - i - 1));
        const std::string folder = id ? DirIdFolder(*id) : std::string();
        if (folder.empty()) {
            out += text[i];
            continue;
        }
        out += folder;
        i = close;
    }
    return out;
}

bool InfInstaller::Install(const std::string& section) {
    m_addedDriver = false;
    const bool ok = InstallSection(m_inf, section, 0);
    Log("InstallFromInfFile [%s]: %s", section.c_str(), ok ? "done" : "failed");
    if (m_addedDriver) {
        m_target.DriversAdded();
    }
    return ok;
}

bool InfInstaller::InstallSection(const InfFile& inf, const std::string& section, int depth) {
    if (!inf.HasSection(section)) {
        Log("[%s]: no such section", section.c_str());
        return false;
    }
    return Needs(inf, section, depth) && FileLists(inf, section, false) && FileLists(inf, section, true) &&
           RegLists(inf, section, "DelReg", nullptr, {}) && RegLists(inf, section, "AddReg", nullptr, {}) &&
           (!inf.HasSection(section + ".Services") || Services(inf, section + ".Services"));
}

const InfFile* InfInstaller::IncludedWith(const std::string& section, const InfFile& inf) {
    if (inf.HasSection(section)) {
        return &inf;
    }
    for (const std::unique_ptr<InfFile>& included : m_included) {
        if (included->HasSection(section)) {
            return included.get();
        }
    }
    return nullptr;
}

bool InfInstaller::Needs(const InfFile& inf, const std::string& section, int depth) {
    if (depth >= kMaxNesting) {
        Log("[%s]: Needs nested deeper than %d", section.c_str(), kMaxNesting);
        return false;
    }
    for (const std::string& name : inf.Values(section, "Include")) {
        // An included INF lies beside this one, else in the Windows folder's inf folder.
        std::optional<std::string> text = m_target.ReadInf(Joined(m_infFolder, name));
        if (!text) {
            text = m_target.ReadInf(Joined(DirIdFolder(17), name));
        }
        if (!text) {
            Log("[%s]: Include '%s' not found", section.c_str(), name.c_str());
            return false;
        }
        m_included.push_back(std::make_unique<InfFile>(InfFile::Parse(*text)));
    }
    for (const std::string& name : inf.Values(section, "Needs")) {
        const InfFile* holder = IncludedWith(name, inf);
        if (holder == nullptr) {
            Log("[%s]: Needs '%s', which no INF has", section.c_str(), name.c_str());
            return false;
        }
        if (!InstallSection(*holder, name, depth + 1)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> InfInstaller::Destination(const InfFile& inf, const std::string& list) {
    std::vector<std::string> entry = inf.Values("DestinationDirs", list);
    if (entry.empty()) {
        entry = inf.Values("DestinationDirs", "DefaultDestDir");
    }
    const std::optional<DWORD> id = entry.empty() ? DWORD{11} : ParseNumber(entry.front());
    const std::string folder = id ? DirIdFolder(*id) : std::string();
    if (folder.empty()) {
        Log("[DestinationDirs] %s: no folder for '%s'", list.c_str(), entry.empty() ? "" : entry.front().c_str());
        return std::nullopt;
    }
    return entry.size() > 1 && !entry[1].empty() ? Joined(folder, entry[1]) : folder;
}

bool InfInstaller::FileLists(const InfFile& inf, const std::string& section, bool copy) {
    if (!m_target.DoesFiles()) {
        return true;
    }
    for (const std::string& list : inf.Values(section, copy ? "CopyFiles" : "DelFiles")) {
        const bool single = !list.empty() && list.front() == '@';
        const std::optional<std::string> destination = Destination(inf, single ? section : list);
        if (!destination) {
            return false;
        }
        if (copy ? !CopyList(inf, list, *destination) : !DeleteList(inf, list, *destination)) {
            return false;
        }
    }
    return true;
}

bool InfInstaller::CopyList(const InfFile& inf, const std::string& list, const std::string& destination) {
    std::vector<std::pair<std::string, std::string>> files;  // target, source
    if (!list.empty() && list.front() == '@') {
        files.emplace_back(list.substr(1), list.substr(1));
    } else {
        for (const InfLine& line : inf.Lines(list)) {
            const std::string target = inf.Expand(line.fields.front());
            const std::string source = line.fields.size() > 1 ? inf.Expand(line.fields[1]) : std::string();
            files.emplace_back(target, source.empty() ? target : source);
        }
    }
    if (!files.empty() && !MakeFolders(destination)) {
        Log("CopyFiles: folder '%s' cannot be made (error %lu)", destination.c_str(),
            static_cast<unsigned long>(GetLastError()));
        return false;
    }
    for (const auto& [target, source] : files) {
        const std::string from = Joined(m_sourceFolder, source);
        const std::string to = Joined(destination, target);
        if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) {
            Log("CopyFiles: '%s' -> '%s' failed (error %lu)", from.c_str(), to.c_str(),
                static_cast<unsigned long>(GetLastError()));
            return false;
        }
    }
    return true;
}

bool InfInstaller::DeleteList(const InfFile& inf, const std::string& list, const std::string& destination) {
    std::vector<std::string> names;
    if (!list.empty() && list.front() == '@') {
        names.push_back(list.substr(1));
    } else {
        for (const InfLine& line : inf.Lines(list)) {
            names.push_back(inf.Expand(line.fields.front()));
        }
    }
    for (const std::string& name : names) {
        const std::string path = Joined(destination, name);
        if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
            GetLastError() != ERROR_PATH_NOT_FOUND) {
            Log("DelFiles: '%s' failed (error %lu)", path.c_str(), static_cast<unsigned long>(GetLastError()));
            return false;
        }
    }
    return true;
}

bool InfInstaller::ApplyRegLine(const RegLine& line, HKEY relative, const std::string& relativePath,
                                std::string& reason) {
    if (line.relative && relative == nullptr) {
        reason = "HKR outside a service or event-log section";
        return false;
    }
    const HKEY root = line.relative ? relative : line.root;
    const std::string path = !line.relative     ? line.subKey
                             : line.subKey.empty() ? relativePath
                                                   : Joined(relativePath, line.subKey);
    if (line.action == RegAction::DeleteKey && path.empty()) {
        reason = "the whole root would go";
        return false;
    }
    return m_target.Apply(root, path, line, reason);
}

bool InfInstaller::RegLists(const InfFile& inf, const std::string& section, const char* key, HKEY relative,
                            const std::string& relativePath) {
    const bool adding = lstrcmpiA(key, "AddReg") == 0;
    for (const std::string& list : inf.Values(section, key)) {
        for (const InfLine& raw : inf.Lines(list)) {
            std::vector<std::string> fields;
            for (const std::string& field : raw.fields) {
                fields.push_back(WithDirIds(inf.Expand(field)));
            }
            std::string reason;
            const std::optional<RegLine> line = adding ? ParseAddReg(fields, reason) : ParseDelReg(fields, reason);
            if (!line || !ApplyRegLine(*line, relative, relativePath, reason)) {
                Log("%s [%s]: %s", key, list.c_str(), reason.c_str());
                return false;
            }
        }
    }
    return true;
}

bool InfInstaller::Services(const InfFile& inf, const std::string& section) {
    for (const InfLine& line : inf.Lines(section)) {
        std::vector<std::string> fields;
        for (const std::string& field : line.fields) {
            fields.push_back(inf.Expand(field));
        }
        if (lstrcmpiA(line.key.c_str(), "DelService") == 0 && !DelService(fields)) {
            return false;
        }
    }
    for (const InfLine& line : inf.Lines(section)) {
        std::vector<std::string> fields;
        for (const std::string& field : line.fields) {
            fields.push_back(inf.Expand(field));
        }
        if (lstrcmpiA(line.key.c_str(), "AddService") == 0 && !AddService(inf, fields)) {
            return false;
        }
    }
    return true;
}

bool InfInstaller::AddService(const InfFile& inf, const std::vector<std::string>& fields) {
    if (fields.size() < 3 || fields[0].empty() || fields[2].empty()) {
        Log("AddService: wants a name, flags and an install section");
        return false;
    }
    const std::string& name = fields[0];
    const std::string& install = fields[2];
    auto number = [&](const char* key) { return ParseNumber(inf.Value(install, key).value_or("")); };
    const std::optional<DWORD> type = number("ServiceType");
    const std::optional<DWORD> start = number("StartType");
    const std::optional<DWORD> errorControl = number("ErrorControl");
    const std::string binary = WithDirIds(inf.Value(install, "ServiceBinary").value_or(""));
    const std::string display = inf.Value(install, "DisplayName").value_or(name);
    if (!type || !start || !errorControl || binary.empty()) {
        Log("AddService %s: [%s] wants ServiceType, StartType, ErrorControl and ServiceBinary", name.c_str(),
            install.c_str());
        return false;
    }
    // Drivers too are the service control manager's: a driver's service loads with its devices.
    const DWORD error = m_target.CreateService({name, display, *type, *start, *errorControl, binary});
    if (error != 0 && error != ERROR_SERVICE_EXISTS) {
        Log("AddService %s: the service control manager refused it (error %lu)", name.c_str(),
            static_cast<unsigned long>(error));
        return false;
    }
    m_addedDriver |= *type == kKernelDriver || *type == kFileSystemDriver;
    const std::string key = Joined(kServicesKey, name);
    if (!RegLists(inf, install, "AddReg", HKEY_LOCAL_MACHINE, key)) {
        return false;
    }
    if (fields.size() > 3 && !fields[3].empty()) {
        const std::string log = fields.size() > 4 && !fields[4].empty() ? fields[4] : "Application";
        const std::string source = fields.size() > 5 && !fields[5].empty() ? fields[5] : name;
        const std::string eventKey = std::string(kServicesKey) + "\\EventLog\\" + log + "\\" + source;
        return RegLists(inf, fields[3], "AddReg", HKEY_LOCAL_MACHINE, eventKey);
    }
    return true;
}

bool InfInstaller::DelService(const std::vector<std::string>& fields) {
    if (fields.empty() || fields[0].empty() || fields[0].find('\\') != std::string::npos) {
        Log("DelService: wants a service name");
        return false;
    }
    const std::string& name = fields[0];
    const std::optional<DWORD> flags = fields.size() > 1 && !fields[1].empty() ? ParseNumber(fields[1]) : DWORD{0};
    if (!m_target.DeleteService(name)) {
        Log("DelService %s: the service control manager refused it", name.c_str());
        return false;
    }
    std::string reason;
    RegLine key;
    key.root = HKEY_LOCAL_MACHINE;
    key.action = RegAction::DeleteKey;
    if (flags && (*flags & SPSVCINST_DELETEEVENTLOGENTRY)) {
        key.subKey = std::string(kServicesKey) + "\\EventLog\\Application\\" + name;
        return ApplyRegLine(key, nullptr, {}, reason);
    }
    return true;
}

}  // namespace zeq::setup
