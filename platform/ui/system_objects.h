#pragma once
// Handles of the objects the system itself owns (system cursors and icons, stock drawing
// objects): fixed values that name the object's kind and id, the same in every process, and
// outside the range of window handles (which fit in 32 bits). Drawing reads them back here.
#include <cstdint>
#include <optional>

namespace zeq::ui {

enum class SystemObjectKind : uint32_t { Cursor = 1, Icon = 2, Stock = 3 };

void* SystemObjectHandle(SystemObjectKind kind, uint32_t id);
// The id behind a handle of that kind; nullopt for any other handle.
std::optional<uint32_t> SystemObjectId(const void* handle, SystemObjectKind kind);

}  // namespace zeq::ui
