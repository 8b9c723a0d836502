#include "platform/ui/gdi_object.h"

#include <unordered_map>

#include "platform/base/handle_table.h"

namespace zeq::ui {
namespace {

// Room for far more objects than a program of the suite makes; Windows stops at 10000.
constexpr uint32_t kMaxObjects = 0xFFFF;
// Slots held for good, so no handle's value falls in the range of system colours given as
// brushes (COLOR_x + 1) or other small values callers pass in handle parameters.
constexpr int kReservedSlots = 64;

struct Objects {
    HandleTable table{kMaxObjects};
    std::unordered_map<uint32_t, std::shared_ptr<GdiObject>> live;
    char reserved = 0;

    Objects() {
        for (int i = 0; i < kReservedSlots; ++i) {
            table.Register(&reserved);
        }
    }
};

Objects& Table() {
    static auto* objects = new Objects;
    return *objects;
}

}  // namespace

std::recursive_mutex& GdiLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

uint32_t AddObject(const std::shared_ptr<GdiObject>& object) {
    const uint32_t value = Table().table.Register(object.get());
    if (value == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    object->handle = value;
    Table().live.emplace(value, object);
    return value;
}

std::shared_ptr<GdiObject> FindObject(const void* handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value > UINT32_MAX) {
        return nullptr;
    }
    auto it = Table().live.find(static_cast<uint32_t>(value));
    return it == Table().live.end() ? nullptr : it->second;
}

void RemoveObject(GdiObject& object) {
    if (object.deleted) {
        return;
    }
    object.deleted = true;
    Table().table.Release(object.handle);
    Table().live.erase(object.handle);
}

}  // namespace zeq::ui
