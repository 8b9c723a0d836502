#include "platform/win32/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/nls.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/win_paths.h"

namespace zeq::win32 {
namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lstrcmpiA(std::string(a).c_str(), std::string(b).c_str()) == 0;
}

// One line of the file as the rules read it.
struct Line {
    std::string text;  // as in the file, without the line end
    enum class Kind { Other, Section, Entry } kind = Kind::Other;
    std::string name;   // section name or key, trimmed
    std::string value;  // trimmed, quotes not yet removed
};

Line Parse(std::string text) {
    Line line;
    line.text = std::move(text);
    const std::string_view t = Trim(line.text);
    if (t.empty() || t[0] == ';') {
        return line;
    }
    if (t[0] == '[') {
        const size_t close = t.find(']');
        line.kind = Line::Kind::Section;
        line.name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        return line;
    }
    const size_t eq = t.find('=');
    line.kind = Line::Kind::Entry;
    line.name = Trim(t.substr(0, eq));
    line.value = eq == std::string_view::npos ? std::string_view{} : Trim(t.substr(eq + 1));
    return line;
}

std::string Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
}

class IniFile {
public:
    // Finds the file; Load reads it (a missing file reads as empty).
    static std::optional<IniFile> Open(LPCSTR fileName) {
        IniFile ini;
        std::string name = fileName ? fileName : "win.ini";
        if (name.find_first_of("\\/") == std::string::npos) {
            char windows[MAX_PATH];
            name = std::string(windows, GetWindowsDirectoryA(windows, sizeof windows)) + "\\" + name;
        }
        if (ToLinuxPath(name.c_str(), ini.m_path) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return ini;
    }

    void Load() {
        m_lines.clear();
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        ::flock(fd, LOCK_SH);
        std::string data;
        char buf[8192];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
            data.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        for (size_t start = 0; start < data.size();) {
            size_t end = data.find('\n', start);
            if (end == std::string::npos) {
                end = data.size();
            }
            std::string text = data.substr(start, end - start);
            if (!text.empty() && text.back() == '\r') {
                text.pop_back();
            }
            m_lines.push_back(Parse(std::move(text)));
            start = end + 1;
        }
    }

    bool Save() const {
        std::string data;
        for (const Line& l : m_lines) {
            data += l.text + "\r\n";
        }
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        ::flock(fd, LOCK_EX);
        bool ok = ::ftruncate(fd, 0) == 0;
        for (size_t done = 0; ok && done < data.size();) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            ok = n > 0;
            done += ok ? static_cast<size_t>(n) : 0;
        }
        ::close(fd);
        return ok;
    }

    // Index of the first header of the section, or -1.
    long FindSection(std::string_view section) const {
        for (size_t i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].kind == Line::Kind::Section && SameName(m_lines[i].name, section)) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }

    // The section's lines: from after its header to the next header.
    std::pair<size_t, size_t> Body(long header) const {
        size_t end = static_cast<size_t>(header) + 1;
        while (end < m_lines.size() && m_lines[end].kind != Line::Kind::Section) {
            ++end;
        }
        return {static_cast<size_t>(header) + 1, end};
    }

    long FindKey(long header, std::string_view key) const {
        const auto [begin, end] = Body(header);
        for (size_t i = begin; i < end; ++i) {
            if (m_lines[i].kind == Line::Kind::Entry && SameName(m_lines[i].name, key)) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }

    std::vector<Line> m_lines;

private:
    std::filesystem::path m_path;
};

// Copies a NUL-separated list (each item with its NUL, then the final NUL) into the buffer.
DWORD CopyList(const std::vector<std::string>& items, LPSTR buffer, DWORD size) {
    std::string list;
    for (const std::string& item : items) {
        list += item;
        list += '\0';
    }
    list += '\0';
    if (size < 2) {
        if (size == 1) {
            buffer[0] = 0;
        }
        return 0;
    }
    if (list.size() <= size) {
        std::memcpy(buffer, list.data(), list.size());
        return static_cast<DWORD>(list.size() == 1 ? 0 : list.size() - 1);
    }
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
}

DWORD CopyValue(std::string_view value, LPSTR buffer, DWORD size) {
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

}  // namespace
}  // namespace zeq::win32

using namespace zeq::win32;

DWORD WINAPI GetPrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returnedString,
                                      DWORD size, LPCSTR fileName) {
    if (!returnedString || size == 0) {
        return 0;
    }
    auto ini = IniFile::Open(fileName);
    if (ini) {
        ini->Load();
    }
    std::vector<std::string> items;
    if (!appName) {
        if (ini) {
            for (const Line& l : ini->m_lines) {
                if (l.kind == Line::Kind::Section) {
                    items.emplace_back(l.name);
                }
            }
        }
        return CopyList(items, returnedString, size);
    }
    const long section = ini ? ini->FindSection(appName) : -1;
    if (!keyName) {
        if (section >= 0) {
            const auto [begin, end] = ini->Body(section);
            for (size_t i = begin; i < end; ++i) {
                if (ini->m_lines[i].kind == Line::Kind::Entry) {
                    items.emplace_back(ini->m_lines[i].name);
                }
            }
        }
        return CopyList(items, returnedString, size);
    }
    const long key = section >= 0 ? ini->FindKey(section, keyName) : -1;
    if (key >= 0) {
        return CopyValue(Unquote(ini->m_lines[static_cast<size_t>(key)].value), returnedString, size);
    }
    std::string_view fallback = defaultValue ? defaultValue : "";
    fallback = fallback.substr(0, fallback.find_last_not_of(' ') + 1);  // trailing blanks dropped
    return CopyValue(fallback, returnedString, size);
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR appName, LPCSTR keyName, INT defaultValue, LPCSTR fileName) {
    char value[64];
    if (!appName || !keyName ||
        GetPrivateProfileStringA(appName, keyName, "\x01", value, sizeof value, fileName) == 0 ||
        std::strcmp(value, "\x01") == 0) {
        return static_cast<UINT>(defaultValue);
    }
    // Leading digits as the system's integer reader takes them: a sign, then 0x, 0o or 0b for
    // another base; digits stop at the first that does not belong.
    const char* p = value;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X' || p[1] == 'o' || p[1] == 'O' || p[1] == 'b' || p[1] == 'B')) {
        base = (p[1] | 0x20) == 'x' ? 16 : ((p[1] | 0x20) == 'o' ? 8 : 2);
        p += 2;
    }
    UINT result = 0;
    for (;; ++p) {
        const int c = *p | 0x20;
        const int digit = (*p >= '0' && *p <= '9') ? *p - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99);
        if (digit >= base) {
            break;
        }
        result = result * static_cast<UINT>(base) + static_cast<UINT>(digit);
    }
    return negative ? 0u - result : result;
}

DWORD WINAPI GetPrivateProfileSectionA(LPCSTR appName, LPSTR returnedString, DWORD size, LPCSTR fileName) {
    if (!returnedString || size == 0 || !appName) {
        return 0;
    }
    std::vector<std::string> items;
    if (auto ini = IniFile::Open(fileName)) {
        ini->Load();
        if (const long section = ini->FindSection(appName); section >= 0) {
            const auto [begin, end] = ini->Body(section);
            for (size_t i = begin; i < end; ++i) {
                if (ini->m_lines[i].kind == Line::Kind::Entry) {
                    items.emplace_back(Trim(ini->m_lines[i].text));
                }
            }
        }
    }
    return CopyList(items, returnedString, size);
}

DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR returnedBuffer, DWORD size, LPCSTR fileName) {
    return GetPrivateProfileStringA(nullptr, nullptr, nullptr, returnedBuffer, size, fileName);
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR string, LPCSTR fileName) {
    auto ini = IniFile::Open(fileName);
    if (!appName || !ini) {
        SetLastError(appName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ini->Load();
    auto& lines = ini->m_lines;
    const long section = ini->FindSection(appName);
    if (!keyName) {
        if (section >= 0) {
            const auto [begin, end] = ini->Body(section);
            lines.erase(lines.begin() + section, lines.begin() + static_cast<long>(end));
        }
        return ini->Save();
    }
    const long key = section >= 0 ? ini->FindKey(section, keyName) : -1;
    if (!string) {
        if (key >= 0) {
            lines.erase(lines.begin() + key);
        }
        return ini->Save();
    }
    Line entry = Parse(std::string(keyName) + "=" + string);
    if (key >= 0) {
        lines[static_cast<size_t>(key)] = std::move(entry);
    } else if (section >= 0) {
        // After the section's last entry, before the blank lines that separate it from the next.
        auto [begin, end] = ini->Body(section);
        size_t at = end;
        while (at > begin && lines[at - 1].kind == Line::Kind::Other && Trim(lines[at - 1].text).empty()) {
            --at;
        }
        lines.insert(lines.begin() + static_cast<long>(at), std::move(entry));
    } else {
        lines.push_back(Parse(std::string("[") + appName + "]"));
        lines.push_back(std::move(entry));
    }
    return ini->Save();
}

DWORD WINAPI GetProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returnedString,
                               DWORD size) {
    return GetPrivateProfileStringA(appName, keyName, defaultValue, returnedString, size, "win.ini");
}

UINT WINAPI GetProfileIntA(LPCSTR appName, LPCSTR keyName, INT defaultValue) {
    return GetPrivateProfileIntA(appName, keyName, defaultValue, "win.ini");
}

BOOL WINAPI WriteProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR string) {
    return WritePrivateProfileStringA(appName, keyName, string, "win.ini");
}
