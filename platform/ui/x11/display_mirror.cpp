// The mirror of the shown top-level windows a display backend draws from.
#include "platform/ui/x11/display_mirror.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/ui/gdi_object.h"
#include "platform/ui/geometry.h"
#include "platform/ui/screen.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_manager.h"

namespace zeq::ui {
namespace {

// Windows that a desktop shows without a frame of its own and never gives the keyboard: popup
// menus, drop-down lists, tool tips and balloons (topmost or tool popups without a caption).
bool IsPopup(const Window& w) {
    const bool caption = (w.style & WS_CAPTION) == WS_CAPTION;
    return (w.style & WS_POPUP) && !caption && (w.exStyle & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW));
}

RECT Extend(const RECT& r, int left, int top, int right, int bottom) {
    if (RectEmpty(r)) {
        return RECT{left, top, right, bottom};
    }
    return RECT{std::min(r.left, left), std::min(r.top, top), std::max(r.right, right),
                std::max(r.bottom, bottom)};
}

// Copies the backing store's pixels into the mirror's copy and widens its dirty rectangle by
// what differed.
void TakePixels(MirroredWindow& m, const Surface& backing) {
    const int width = m.rect.right - m.rect.left;
    const int height = m.rect.bottom - m.rect.top;
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (m.pixels.size() != size) {
        m.pixels.assign(size, kBlack);
        m.dirty = RECT{0, 0, width, height};
    }
    const int rowWidth = std::min(width, backing.Width());
    for (int y = 0; y < std::min(height, backing.Height()); ++y) {
        Pixel* copy = m.pixels.data() + static_cast<size_t>(y) * width;
        const Pixel* row = backing.Row(y);
        if (std::memcmp(copy, row, static_cast<size_t>(rowWidth) * sizeof(Pixel)) == 0) {
            continue;
        }
        int first = 0;
        while (copy[first] == row[first]) {
            ++first;
        }
        int last = rowWidth - 1;
        while (copy[last] == row[last]) {
            --last;
        }
        std::copy(row + first, row + last + 1, copy + first);
        m.dirty = Extend(m.dirty, first, y, last + 1, y + 1);
    }
}

}  // namespace

void DisplayMirror::Refresh() {
    std::set<HWND> shown;
    UserGuard lk(UserLock());
    GdiGuard gk(GdiLock());
    int order = 0;
    ForEachShownWindow([&](HWND handle, const RECT& rect, const Surface& backing,
                           const Region& shape) {
        std::shared_ptr<Window> w = WindowOf(handle, false);
        if (!w || rect.right <= rect.left || rect.bottom <= rect.top) {
            return;
        }
        shown.insert(handle);
        MirroredWindow& m = m_windows[handle];
        m.rect = rect;
        m.shape = shape;
        m.popup = IsPopup(*w);
        m.panel = EqualNames(w->windowClass->name, "Shell_TrayWnd");
        m.title = w->title;
        m.order = order++;
        TakePixels(m, backing);
    });
    std::erase_if(m_windows, [&](const auto& entry) { return !shown.contains(entry.first); });
}

void DisplayMirror::Invalidate(HWND window) {
    auto it = m_windows.find(window);
    if (it != m_windows.end()) {
        const RECT& r = it->second.rect;
        it->second.dirty = RECT{0, 0, r.right - r.left, r.bottom - r.top};
    }
}

}  // namespace zeq::ui
