#include "platform/ui/system_objects.h"

#include <algorithm>
#include <array>

#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {
namespace {

constexpr std::array<uint16_t, 6> kSystemIcons{32512, 32513, 32514, 32515, 32516, 32517};
constexpr std::array<uint16_t, 17> kSystemCursors{32512, 32513, 32514, 32515, 32516, 32640,
                                                  32641, 32642, 32643, 32644, 32645, 32646,
                                                  32648, 32649, 32650, 32651, 32631};

template <size_t N>
void* LoadSystem(HINSTANCE instance, LPCSTR name, const std::array<uint16_t, N>& ids,
                 SystemObjectKind kind) {
    // Resources of modules come with the resource loader; until then only the system's own.
    if (instance || !IS_INTRESOURCE(name) ||
        std::find(ids.begin(), ids.end(), LOWORD(name)) == ids.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return SystemObjectHandle(kind, LOWORD(name));
}

}  // namespace

void* SystemObjectHandle(SystemObjectKind kind, uint32_t id) {
    return reinterpret_cast<void*>((static_cast<uintptr_t>(kind) << 32) | id);
}

std::optional<uint32_t> SystemObjectId(const void* handle, SystemObjectKind kind) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    if ((value >> 32) != static_cast<uintptr_t>(kind)) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace zeq::ui

using namespace zeq::ui;

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
    return static_cast<HICON>(LoadSystem(instance, name, kSystemIcons, SystemObjectKind::Icon));
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
    return static_cast<HCURSOR>(
        LoadSystem(instance, name, kSystemCursors, SystemObjectKind::Cursor));
}

HGDIOBJ WINAPI GetStockObject(int index) {
    if (index < WHITE_BRUSH || index > DC_PEN || index == 9) {  // 9 has never been a stock object
        return nullptr;
    }
    return SystemObjectHandle(SystemObjectKind::Stock, static_cast<uint32_t>(index));
}
