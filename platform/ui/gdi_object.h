#pragma once
// Drawing objects and their handles. Every object (DC, bitmap, brush, pen, font, region, icon)
// is a 32-bit handle of one table of the process, like window handles: values in the low range
// used for system colours as brushes ((HBRUSH)(COLOR_x + 1)) are never given out.
//
// Lock: one recursive lock guards the table and every object; it may be taken while the window
// manager's lock is held, never the other way round.
#include <memory>
#include <mutex>

#include "platform/ui/wingdi.h"

namespace zeq::ui {

enum class GdiKind : uint8_t { Dc, Bitmap, Brush, Pen, Font, Region, Icon };

struct GdiObject : std::enable_shared_from_this<GdiObject> {
    explicit GdiObject(GdiKind k) : kind(k) {}
    virtual ~GdiObject() = default;
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;

    const GdiKind kind;
    uint32_t handle = 0;   // its value, kept after deletion (SelectObject hands it back)
    bool deleted = false;  // the handle is dead; a DC may still hold the object
    bool stock = false;    // never deleted
    int selections = 0;    // DCs that hold it selected
};

std::recursive_mutex& GdiLock();
using GdiGuard = std::lock_guard<std::recursive_mutex>;

// Under the lock. Gives the object a handle and keeps it; 0 (ERROR_NOT_ENOUGH_MEMORY) when
// none is left.
uint32_t AddObject(const std::shared_ptr<GdiObject>& object);
// The live object behind a handle, or null.
std::shared_ptr<GdiObject> FindObject(const void* handle);
template <class T>
std::shared_ptr<T> FindObject(const void* handle, GdiKind kind) {
    std::shared_ptr<GdiObject> o = FindObject(handle);
    return o && o->kind == kind ? std::static_pointer_cast<T>(o) : nullptr;
}
// Ends the object's handle; the object lives on while something else holds it.
void RemoveObject(GdiObject& object);

template <class H>
H HandleOf(const GdiObject& object) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(object.handle));
}
template <class H, class T>
H HandleOf(const std::shared_ptr<T>& object) {
    return object ? HandleOf<H>(*object) : nullptr;
}

// Makes a new object of type T, gives it a handle and answers the handle (null on failure).
template <class H, class T, class... Args>
H NewObject(Args&&... args) {
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    GdiGuard lk(GdiLock());
    return AddObject(object) ? HandleOf<H>(*object) : nullptr;
}

}  // namespace zeq::ui
