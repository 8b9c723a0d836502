// Module resources from the module's resource folder, and the resource calls on them.
#include "platform/ui/resources.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/base/trace.h"
#include "platform/win32/dll.h"
#include "platform/win32/nls.h"

namespace zeq::ui {
namespace {

const TraceTag kResourcesTag("ui.resources");

constexpr uintmax_t kMaxResourceFile = 64u << 20;  // no resource of the suite comes near

struct Resource {
    std::vector<uint8_t> bytes;
};

struct Folder {
    std::map<std::string, std::unique_ptr<Resource>> resources;  // "<type>/<name>"
    std::optional<std::map<UINT, std::string>> strings;
};

struct Store {
    std::mutex lock;
    std::map<std::filesystem::path, Folder> folders;
    std::set<const void*>
        handles;  // the bytes of every resource given out, so handles can be checked
};

Store& TheStore() {
    static auto* store = new Store;
    return *store;
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The entry of a folder whose name is `name` ignoring case (a directory when asked).
std::optional<std::filesystem::path> FindEntry(const std::filesystem::path& folder,
                                               const std::string& name, bool directory) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_directory(ec) == directory &&
            Upper(entry.path().filename().string()) == Upper(name)) {
            return entry.path();
        }
    }
    return std::nullopt;
}

// The folder a resource type lives in.
std::string TypeFolder(LPCSTR type) {
    if (!IS_INTRESOURCE(type)) {
        return type;
    }
    switch (LOWORD(type)) {
        case 2:  // RT_BITMAP
            return "bitmap";
        case 1:   // RT_CURSOR
        case 12:  // RT_GROUP_CURSOR
            return "cursor";
        case 3:   // RT_ICON
        case 14:  // RT_GROUP_ICON
            return "icon";
        case 4:  // RT_MENU
            return "menu";
        case 5:  // RT_DIALOG
            return "dialog";
        case 9:  // RT_ACCELERATOR
            return "accel";
        case 10:  // RT_RCDATA
            return "rcdata";
        case 241:  // RT_TOOLBAR
            return "toolbar";
        default:
            return std::to_string(LOWORD(type));
    }
}

std::optional<std::vector<uint8_t>> ReadFile(const std::filesystem::path& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxResourceFile) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    return bytes;
}

// The resource file's bytes as the resource holds them.
std::optional<std::vector<uint8_t>> Load(const std::filesystem::path& file,
                                         const std::string& typeFolder) {
    std::optional<std::vector<uint8_t>> bytes = ReadFile(file);
    if (!bytes) {
        return std::nullopt;
    }
    const std::string ext = Upper(file.extension().string());
    if (ext == ".HEX") {
        return ParseHexBytes(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    constexpr size_t kFileHeader = 14;
    if (typeFolder == "bitmap") {
        if (bytes->size() < kFileHeader || (*bytes)[0] != 'B' || (*bytes)[1] != 'M') {
            return std::nullopt;
        }
        bytes->erase(bytes->begin(), bytes->begin() + kFileHeader);
    }
    return bytes;
}

// Under the store's lock: the resource, loaded on first use; null with the last error.
Resource* Find(Folder& folder, const std::filesystem::path& root, LPCSTR name, LPCSTR type) {
    const std::string typeFolder = TypeFolder(type);
    const std::string key = Upper(typeFolder) + "/" + ResourceKey(name);
    auto it = folder.resources.find(key);
    if (it != folder.resources.end()) {
        return it->second.get();
    }
    std::optional<std::filesystem::path> dir = FindEntry(root, typeFolder, true);
    if (!dir) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
        if (entry.is_directory(ec) || Upper(entry.path().stem().string()) != ResourceKey(name)) {
            continue;
        }
        std::optional<std::vector<uint8_t>> bytes = Load(entry.path(), typeFolder);
        if (!bytes) {
            ZEQ_TRACE(kResourcesTag, "%s does not read", entry.path().c_str());
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return nullptr;
        }
        auto resource = std::make_unique<Resource>(Resource{std::move(*bytes)});
        Resource* r = resource.get();
        folder.resources.emplace(key, std::move(resource));
        TheStore().handles.insert(&r->bytes);
        return r;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

Folder* FolderOf(HMODULE module, std::filesystem::path& root) {
    root = ResourceFolder(module);
    if (root.empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return &TheStore().folders[root];
}


int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

}  // namespace

// UTF-8 text in the process's ANSI code page.
std::string AnsiOfUtf8(const std::string& utf8) {
    if (utf8.empty()) {
        return utf8;
    }
    const int wide =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::u16string w(static_cast<size_t>(wide), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), wide);
    const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), wide, out.data(), n, nullptr, nullptr);
    return out;
}

std::vector<std::filesystem::path> ResourceFrames(HMODULE module, LPCSTR name, const char* type) {
    const std::filesystem::path root = ResourceFolder(module);
    std::optional<std::filesystem::path> kind = root.empty() ? std::nullopt : FindEntry(root, type, true);
    std::optional<std::filesystem::path> folder =
        kind ? FindEntry(*kind, ResourceKey(name), true) : std::nullopt;
    if (!folder) {
        return {};
    }
    std::map<unsigned long, std::filesystem::path> frames;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
        const std::string stem = entry.path().stem().string();
        if (!entry.is_directory(ec) && !stem.empty() && stem.size() <= 6 &&
            std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            frames.emplace(std::stoul(stem), entry.path());
        }
    }
    std::vector<std::filesystem::path> out;
    for (auto& [number, path] : frames) {
        out.push_back(std::move(path));
    }
    return out;
}

std::string ResourceKey(LPCSTR name) {
    if (IS_INTRESOURCE(name)) {
        return std::to_string(LOWORD(name));
    }
    std::string key = name ? name : "";
    if (key.size() > 1 && key[0] == '#' &&
        std::all_of(key.begin() + 1, key.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::to_string(std::stoul(key.substr(1)) & 0xFFFF);
    }
    return Upper(key);
}

std::filesystem::path ResourceFolder(HMODULE module) {
    const std::filesystem::path binary = win32::ModuleBinaryPath(module);
    if (binary.empty()) {
        return {};
    }
    std::string stem = binary.stem().string();
    if (binary.extension() == ".so" && stem.rfind("lib", 0) == 0) {
        stem = stem.substr(3);
    }
    return FindEntry(binary.parent_path(), stem + ".res", true).value_or(std::filesystem::path());
}

const std::vector<uint8_t>* ResourceData(HMODULE module, LPCSTR name, LPCSTR type) {
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lk(TheStore().lock);
    std::filesystem::path root;
    Folder* folder = FolderOf(module, root);
    Resource* r = folder ? Find(*folder, root, name, type) : nullptr;
    return r ? &r->bytes : nullptr;
}

std::optional<std::string> ResourceString(HMODULE module, UINT id) {
    std::lock_guard lk(TheStore().lock);
    std::filesystem::path root;
    Folder* folder = FolderOf(module, root);
    if (!folder) {
        return std::nullopt;
    }
    if (!folder->strings) {
        folder->strings.emplace();
        std::optional<std::filesystem::path> file = FindEntry(root, "strings.txt", false);
        std::optional<std::vector<uint8_t>> bytes = file ? ReadFile(*file) : std::nullopt;
        std::map<UINT, std::string> table;
        if (bytes && ParseStringTable(std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                       bytes->size()),
                                      table)) {
            for (auto& [key, text] : table) {
                (*folder->strings)[key] = AnsiOfUtf8(text);
            }
        } else if (file) {
            ZEQ_TRACE(kResourcesTag, "%s does not read", file->c_str());
        }
    }
    auto it = folder->strings->find(id);
    if (it == folder->strings->end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return std::nullopt;
    }
    return it->second;
}

bool ParseStringTable(std::string_view text, std::map<UINT, std::string>& out) {
    std::map<UINT, std::string> table;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') {
            continue;
        }
        line.remove_prefix(first);
        size_t digits = 0;
        uint64_t id = 0;
        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])) &&
               id <= 0xFFFF) {
            id = id * 10 + static_cast<uint64_t>(line[digits++] - '0');
        }
        if (digits == 0 || id > 0xFFFF || digits == line.size() ||
            (line[digits] != ' ' && line[digits] != '\t')) {
            return false;
        }
        std::string value;
        if (!UnescapeResourceText(line.substr(digits + 1), value) ||
            !table.emplace(static_cast<UINT>(id), value).second) {
            return false;
        }
    }
    out = std::move(table);
    return true;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) {
            return std::nullopt;
        }
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        const bool separated = i + 2 == text.size() ||
                               std::isspace(static_cast<unsigned char>(text[i + 2])) ||
                               text[i + 2] == '#';
        if (hi < 0 || lo < 0 || !separated) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace zeq::ui

using namespace zeq::ui;

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    // A resource handle is its bytes' address (LoadResource hands the same on).
    return reinterpret_cast<HRSRC>(
        const_cast<std::vector<uint8_t>*>(ResourceData(module, name, type)));
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC resource) {
    std::lock_guard lk(TheStore().lock);
    if (!resource || !TheStore().handles.count(resource)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return resource;
}

LPVOID WINAPI LockResource(HGLOBAL data) {
    std::lock_guard lk(TheStore().lock);
    if (!data || !TheStore().handles.count(data)) {
        return nullptr;
    }
    return static_cast<std::vector<uint8_t>*>(data)->data();
}

DWORD WINAPI SizeofResource(HMODULE, HRSRC resource) {
    std::lock_guard lk(TheStore().lock);
    if (!resource || !TheStore().handles.count(resource)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(reinterpret_cast<std::vector<uint8_t>*>(resource)->size());
}

BOOL WINAPI FreeResource(HGLOBAL) {
    return FALSE;  // resources stay loaded; FALSE is what Windows answers, too
}

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    buffer[0] = 0;
    std::optional<std::string> text = ResourceString(instance, id);
    if (!text) {
        return 0;
    }
    const size_t n = std::min(text->size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text->data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}
