// Accelerator tables: the resource format (accel/<name>.acc), the tables of the process and the
// translation of key messages into commands.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/trace.h"
#include "platform/ui/menu_bar.h"
#include "platform/ui/menus.h"
#include "platform/ui/resources.h"
#include "platform/ui/template_text.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {
namespace {

const TraceTag kTag("ui.accel");

constexpr BYTE kModifiers = FSHIFT | FCONTROL | FALT;
constexpr BYTE kFlags = FVIRTKEY | FNOINVERT | kModifiers;

struct Tables {
    std::mutex lock;
    std::map<uintptr_t, std::vector<ACCEL>> tables;
    uintptr_t next = 0x7A000;
};

Tables& TheTables() {
    static Tables* tables = new Tables;
    return *tables;
}

// key, command[, flags]
bool ParseEntry(TemplateLine& line, ACCEL& entry) {
    std::string character;
    DWORD key = 0;
    int command = 0;
    DWORD flags = 0;
    const bool quoted = line.String(character);
    if (quoted ? character.size() != 1 : !line.Expression(key)) {
        return false;
    }
    if (!line.Comma() || !line.Number(command) || command < 0 || command > 0xFFFF) {
        return false;
    }
    if (!line.AtEnd() && (!line.Comma() || !line.Expression(flags) || (flags & ~static_cast<DWORD>(kFlags)))) {
        return false;
    }
    if (!line.AtEnd() || (quoted && (flags & FVIRTKEY)) || key > 0xFF) {
        return false;
    }
    entry.fVirt = static_cast<BYTE>(flags);
    entry.key = quoted ? static_cast<BYTE>(character[0]) : static_cast<WORD>(key);
    entry.cmd = static_cast<WORD>(command);
    return true;
}

std::vector<ACCEL>* Find(Tables& t, HACCEL table) {
    auto it = t.tables.find(reinterpret_cast<uintptr_t>(table));
    return it == t.tables.end() ? nullptr : &it->second;
}

BYTE HeldModifiers() {
    BYTE held = 0;
    held |= GetKeyState(VK_SHIFT) < 0 ? FSHIFT : 0;
    held |= GetKeyState(VK_CONTROL) < 0 ? FCONTROL : 0;
    held |= GetKeyState(VK_MENU) < 0 ? FALT : 0;
    return held;
}

bool Matches(const ACCEL& entry, const MSG& msg) {
    if (entry.fVirt & FVIRTKEY) {
        return (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && msg.wParam == entry.key &&
               (entry.fVirt & kModifiers) == HeldModifiers();
    }
    return msg.message == WM_CHAR && msg.wParam == entry.key;
}

}  // namespace

std::optional<std::vector<ACCEL>> ParseAcceleratorTable(std::string_view text) {
    std::vector<ACCEL> entries;
    TemplateLines lines(text);
    while (lines.Next()) {
        TemplateLine line = lines.Line();
        if (line.AtEnd()) {
            continue;
        }
        ACCEL entry{};
        if (!ParseEntry(line, entry)) {
            ZEQ_TRACE(kTag, "accelerator table: line %d is no entry", lines.Number());
            return std::nullopt;
        }
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace zeq::ui

using namespace zeq::ui;

HACCEL WINAPI CreateAcceleratorTableA(const ACCEL* entries, int count) {
    if (!entries || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    const uintptr_t handle = ++t.next;
    t.tables[handle].assign(entries, entries + count);
    return reinterpret_cast<HACCEL>(handle);
}

HACCEL WINAPI LoadAcceleratorsA(HINSTANCE instance, LPCSTR name) {
    const std::vector<uint8_t>* data = ResourceData(instance, name, RT_ACCELERATOR);
    if (!data) {
        return nullptr;
    }
    const std::optional<std::vector<ACCEL>> entries =
        ParseAcceleratorTable(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!entries) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return CreateAcceleratorTableA(entries->data(), static_cast<int>(entries->size()));
}

BOOL WINAPI DestroyAcceleratorTable(HACCEL table) {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    return t.tables.erase(reinterpret_cast<uintptr_t>(table)) ? TRUE : FALSE;
}

int WINAPI CopyAcceleratorTableA(HACCEL table, ACCEL* entries, int count) {
    Tables& t = TheTables();
    std::lock_guard lock(t.lock);
    const std::vector<ACCEL>* found = Find(t, table);
    if (!found) {
        return 0;
    }
    if (!entries) {
        return static_cast<int>(found->size());
    }
    const int n = std::min(count, static_cast<int>(found->size()));
    std::copy_n(found->begin(), std::max(n, 0), entries);
    return std::max(n, 0);
}

int WINAPI TranslateAcceleratorA(HWND window, HACCEL table, LPMSG msg) {
    if (!window || !msg) {
        return 0;
    }
    WORD command = 0;
    {
        Tables& t = TheTables();
        std::lock_guard lock(t.lock);
        const std::vector<ACCEL>* found = Find(t, table);
        if (!found) {
            return 0;
        }
        for (const ACCEL& entry : *found) {
            if (Matches(entry, *msg)) {
                command = entry.cmd;
                break;
            }
        }
    }
    if (command == 0) {
        return 0;
    }
    if (MenuBarAllows(window, command)) {
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(command, 1), 0);
    }
    return 1;  // the key is the table's also when its item is greyed
}
