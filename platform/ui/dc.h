#pragma once
// Device contexts: where drawing goes (a target surface and the DC's origin on it), what may be
// drawn (the system's visible region and the caller's clip region) and the selected objects and
// colours.
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/objects.h"

namespace zeq::ui {

struct FontObject;

struct DcState {
    std::shared_ptr<BrushObject> brush;
    std::shared_ptr<PenObject> pen;
    std::shared_ptr<FontObject> font;
    std::shared_ptr<BitmapObject> bitmap;  // memory DCs
    COLORREF text = RGB(0, 0, 0);
    COLORREF bk = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    POINT position{};
    std::optional<Region> clip;  // device coordinates
};

enum class DcKind { Memory, Window, Screen };

struct DcObject : GdiObject {
    explicit DcObject(DcKind k);
    ~DcObject() override;

    DcKind dcKind;
    DcState state;
    std::vector<DcState> saved;
    // Window and screen DCs: the surface drawn into, where device (0, 0) lies on it, and what
    // the system lets the DC draw (device coordinates).
    std::shared_ptr<Surface> target;
    POINT origin{};
    std::optional<Region> visible;
    HWND window = nullptr;

    // The surface drawing goes to (null for a memory DC's missing bitmap).
    Surface* Target() const;
    // What may be drawn, in target coordinates.
    const Region& Clip();
    // The clip changed (selection, clip region, visible region).
    void ClipChanged() { m_clipValid = false; }

    // Selection bookkeeping: takes the new object, releases the old one.
    template <class T>
    void Select(std::shared_ptr<T>& slot, std::shared_ptr<T> next) {
        if (next) {
            ++next->selections;
        }
        if (slot) {
            --slot->selections;
        }
        slot = std::move(next);
    }
    void ReleaseState(DcState& s);

    // Colours for blits into this DC from a DC whose background colour is `sourceBk`.
    BlitColours ColoursFrom(COLORREF sourceBk) const;

private:
    Region m_clip;
    bool m_clipValid = false;
};

// Under the lock. The DC behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<DcObject> DcOf(HDC dc);
// Makes a DC with the default objects selected; null handle on failure.
HDC NewDc(DcKind kind, std::shared_ptr<DcObject>* made = nullptr);
// Device coordinates to target coordinates.
inline RECT ToTarget(const DcObject& dc, const RECT& r) {
    return OffsetRect(r, dc.origin.x, dc.origin.y);
}

}  // namespace zeq::ui
