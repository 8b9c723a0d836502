#pragma once
// Painting state of windows: update regions, what a window's DC may draw, backing stores, and the
// synchronous part of redrawing (WM_NCPAINT, WM_ERASEBKGND and WM_PAINT sent at once).
#include <vector>

#include "platform/ui/thread_queue.h"

namespace zeq::ui {

// Under the lock. Adds to or takes from update regions as RedrawWindow does; `area` in the window's
// client coordinates (null: the whole client area). Windows that need painting afterwards wake
// their threads. Answers the windows whose frame, background or paint RDW_ERASENOW/UPDATENOW must
// see to (in the order to handle them).
std::vector<HWND> Invalidate(Window& window, const Region* area, UINT flags);
// After the lock: sends what the flags ask for at once to the windows Invalidate answered.
void RedrawNow(const std::vector<HWND>& windows, UINT flags);

// Under the lock. The part of the window drawing may touch, in window coordinates: the window
// (or its client area) within its region and its ancestors' client areas and regions, less its
// visible children with WS_CLIPCHILDREN and the visible siblings above it with WS_CLIPSIBLINGS.
Region DrawableRegion(const Window& window, bool clientOnly);
// Whether the window needs WM_PAINT.
inline bool NeedsPaint(const Window& w) {
    return !w.update.Empty() || w.internalPaint;
}
// The first window of the queue's thread that needs WM_PAINT and passes the filter (parents before
// children, top-level windows in z-order).
HWND WindowToPaint(const ThreadQueue& queue, const MessageFilter& filter);

// Under the lock. Gives a top-level window a backing store of its size (keeping what it shares
// with the old one).
void SizeBackingStore(Window& window);

// A DC of the window (client area or whole window) limited to `limit` (window coordinates) when
// given; null when the window is gone. Without the lock.
HDC WindowDc(HWND window, bool clientOnly, const Region* limit = nullptr);

}  // namespace zeq::ui
