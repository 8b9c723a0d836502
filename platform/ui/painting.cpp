// Painting: update regions and their messages, window DCs on backing stores.
#include "platform/ui/painting.h"

#include <algorithm>
#include <utility>

#include "platform/ui/dc.h"
#include "platform/ui/geometry.h"
#include "platform/ui/screen.h"

namespace zeq::ui {
namespace {

// Tracks what each window still owes the screen and turns that debt into messages and device
// contexts. Invalidation walks a window tree under the user lock, changes the pending state and
// wakes queues; the handles it gathers are served by sent messages once the lock is released.
// BeginPaint takes the pending state out of the window and hands back a DC clipped to it. Window
// DCs draw into the backing surface of the top-level window, which its descendants share. Where
// both locks are held here, the user lock is taken before the GDI lock.
RECT ClientSize(const Window& w) {
    return RECT{0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top};
}

// A child's window rectangle in its parent's client coordinates is its rect.
bool ChildrenIncluded(const Window& w, UINT flags) {
    // RDW_ALLCHILDREN wins over RDW_NOCHILDREN. With neither flag, the parent's WS_CLIPCHILDREN
    // style decides.
    return (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w.style & WS_CLIPCHILDREN));
}

// Recurses from parent to child, with `area` in the client coordinates of `w`. A hidden or dying
// window ends the walk for its whole subtree.
void InvalidateTree(Window& w, const Region& area, UINT flags, bool top, std::vector<HWND>& out) {
    if (w.state != WindowState::Alive || !VisibleChain(w)) {
        return;
    }
    // The unclipped `area` is kept as well, because the frame test and the children below still
    // need it.
    const Region a = area.Intersect(ClientSize(w));
    // Below the window invalidated, the area is the part of this window's rectangle it covers:
    // where that reaches past the client area, it covers the frame.
    const bool overFrame = !top && !area.Subtract(Region(ClientSize(w))).Empty();
    // The queue is woken only when a window goes from owing nothing to owing something, so
    // repeated invalidation does not signal it again.
    const bool before = NeedsPaint(w) || w.frame;
    if (flags & RDW_INVALIDATE) {
        if (!a.Empty()) {
            w.update = w.update.Union(a);
            w.erase = w.erase || (flags & RDW_ERASE);
        }
        w.frame = w.frame || overFrame || ((flags & RDW_FRAME) && (top || !area.Empty()));
    }
    w.internalPaint = w.internalPaint || (flags & RDW_INTERNALPAINT);
    if (flags & RDW_VALIDATE) {
        w.update = w.update.Subtract(a);
        // After a partial validation the background stays owed for what is left of the update
        // region, unless RDW_NOERASE drops it.
        w.erase = w.erase && !(flags & RDW_NOERASE) && !w.update.Empty();
        w.frame = w.frame && !(flags & RDW_NOFRAME);
        w.internalPaint = w.internalPaint && !(flags & RDW_NOINTERNALPAINT);
    }
    if (!before && (NeedsPaint(w) || w.frame)) {
        w.queue->Arrived(QS_PAINT);
    }
    // Listed even when nothing changed here: UpdateWindow neither invalidates nor validates, yet
    // must reach windows with older pending paint.
    out.push_back(w.handle);
    if (!ChildrenIncluded(w, flags)) {
        return;
    }
    for (const auto& child : w.children) {
        if (!area.Intersects(child->rect)) {
            continue;
        }
        Region childArea = area.Intersect(child->rect);
        // Moves from the parent's client coordinates to the child's. With a child at x 10 whose
        // client area starts 2 further in, parent area 0..50 is cut to 10..50 and becomes -2..38;
        // the part below 0 lies on the child's frame.
        childArea.Offset(-(child->rect.left + child->client.left),
                         -(child->rect.top + child->client.top));
        InvalidateTree(*child, childArea, flags, false, out);
    }
}

// Sends WM_NCPAINT and WM_ERASEBKGND to a window that still owes them.
void EraseNow(HWND window) {
    bool frame = false;
    std::optional<Region> erase;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window, false);
        if (!w) {
            return;
        }
        // Taken before the message goes out, so the frame is not owed a second time while the
        // handler runs.
        frame = std::exchange(w->frame, false);
        if (w->erase && !w->update.Empty()) {
            erase = w->update;
            erase->Offset(w->client.left, w->client.top);
        }
    }
    if (frame) {
        SendMessageA(window, WM_NCPAINT, 1, 0);
    }
    if (!erase) {
        return;
    }
    HDC dc = WindowDc(window, true, &*erase);
    // Without a DC the result is 0, the same as a handler that did not erase, so the flag stays
    // set for a later BeginPaint.
    const LRESULT erased =
        dc ? SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) : 0;
    ReleaseDC(window, dc);
    if (erased) {
        UserGuard lk(UserLock());
        // Looked up again because the handler may have destroyed the window. Only the erase flag
        // goes; the update region stays, so WM_PAINT is still due.
        if (std::shared_ptr<Window> w = WindowOf(window, false)) {
            w->erase = false;
        }
    }
}

// Searches parents before children. A window of another thread is passed over but its children are
// still searched, since they may belong to this queue.
HWND FirstToPaint(const Window& w, const ThreadQueue& queue, const MessageFilter& filter) {
    if (w.state != WindowState::Alive || !(w.style & WS_VISIBLE)) {
        return nullptr;
    }
    if (w.queue.get() == &queue && NeedsPaint(w) && filter.Matches(w.handle, WM_PAINT)) {
        return w.handle;
    }
    for (const auto& child : w.children) {
        if (HWND h = FirstToPaint(*child, queue, filter)) {
            return h;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<HWND> Invalidate(Window& window, const Region* area, UINT flags) {
    std::vector<HWND> out;
    InvalidateTree(window, area ? *area : Region(ClientSize(window)), flags, true, out);
    return out;
}

void RedrawNow(const std::vector<HWND>& windows, UINT flags) {
    for (HWND h : windows) {
        bool paint = false;
        // Looked up anew for each handle, because a message sent to an earlier window may have
        // destroyed or painted this one.
        if (flags & RDW_UPDATENOW) {
            UserGuard lk(UserLock());
            std::shared_ptr<Window> w = WindowOf(h, false);
            paint = w && NeedsPaint(*w);
        }
        // WM_PAINT's BeginPaint sees to the frame and the background itself.
        if (paint) {
            SendMessageA(h, WM_PAINT, 0, 0);
        } else if (flags & (RDW_ERASENOW | RDW_UPDATENOW)) {
            EraseNow(h);
        }
    }
}

Region DrawableRegion(const Window& w, bool clientOnly) {
    if (w.state != WindowState::Alive || !VisibleChain(w)) {
        return Region();
    }
    // Both shapes are measured from the window's top-left corner, so they can be combined without
    // shifting.
    Region r = clientOnly ? Region(w.client) : WindowShape(w);
    if (clientOnly && w.region) {
        r = r.Intersect(*w.region);
    }
    if (w.style & WS_CLIPCHILDREN) {
        // A child covers only what of it lies in the client area (a maximised MDI child's frame
        // lies outside it, over the parent's own edge).
        const Region clientArea(w.client);
        for (const auto& child : w.children) {
            if (child->style & WS_VISIBLE) {
                Region shape = WindowShape(*child);
                shape.Offset(w.client.left + child->rect.left, w.client.top + child->rect.top);
                r = r.Subtract(shape.Intersect(clientArea));
            }
        }
    }
    // Up the tree: `offset` is where the current ancestor's window origin lies in w's coordinates.
    POINT offset{0, 0};
    // With the parent's client area at (4,23) and the window at (10,10) in it, `offset` becomes
    // (-14,-33) and that client area starts at (-10,-10). A top-level window has no parent, so the
    // loop does not run for it.
    for (const Window* cur = &w; cur->parent; cur = cur->parent) {
        const Window& p = *cur->parent;
        offset.x -= p.client.left + cur->rect.left;
        offset.y -= p.client.top + cur->rect.top;
        Region area(p.client);
        if (p.region) {
            area = area.Intersect(*p.region);
        }
        area.Offset(offset.x, offset.y);
        r = r.Intersect(area);
        // Skips the siblings of this level only; the climb goes on, and ancestors still clip.
        if (!(cur->style & WS_CLIPSIBLINGS)) {
            continue;
        }
        for (const auto& sibling : p.children) {
            if (sibling.get() == cur) {
                break;  // the rest lie below
            }
            if (sibling->style & WS_VISIBLE) {
                Region shape = WindowShape(*sibling);
                shape.Offset(offset.x + p.client.left + sibling->rect.left,
                             offset.y + p.client.top + sibling->rect.top);
                r = r.Subtract(shape);
            }
        }
    }
    return r;
}

HWND WindowToPaint(const ThreadQueue& queue, const MessageFilter& filter) {
    // Spares the tree walk when the filter excludes WM_PAINT for every window.
    if (!filter.InRange(WM_PAINT)) {
        return nullptr;
    }
    for (const auto& w : TopLevelWindows()) {
        if (HWND h = FirstToPaint(*w, queue, filter)) {
            return h;
        }
    }
    return nullptr;
}

void SizeBackingStore(Window& w) {
    if (w.parent) {
        return;
    }
    GdiGuard lk(GdiLock());
    if (!w.backing) {
        w.backing = std::make_shared<Surface>(WindowWidth(w), WindowHeight(w), 32);
    } else {
        // The surface is resized in place rather than replaced, because DCs already handed out
        // share ownership of it as their target.
        w.backing->Resize(WindowWidth(w), WindowHeight(w));
    }
}

HDC WindowDc(HWND window, bool clientOnly, const Region* limit) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return nullptr;
    }
    Window& top = TopLevelOf(*w);
    // The store is made when the first DC is asked for, if nothing sized it earlier.
    if (!top.backing) {
        SizeBackingStore(top);
    }
    Region visible = DrawableRegion(*w, clientOnly);
    if (limit) {
        visible = visible.Intersect(*limit);
    }
    POINT origin = BackingOrigin(*w);
    // Origin and region move in opposite directions so that (0,0) in the DC is the client corner.
    // With the client area at (4,23), the origin gains (4,23) and a region starting at (4,23) then
    // starts at (0,0). `limit` must be applied before this shift.
    if (clientOnly) {
        origin.x += w->client.left;
        origin.y += w->client.top;
        visible.Offset(-w->client.left, -w->client.top);
    }
    std::shared_ptr<DcObject> dc;
    HDC h = NewDc(DcKind::Window, &dc);
    if (h) {
        GdiGuard gk(GdiLock());
        dc->target = top.backing;
        dc->origin = origin;
        dc->visible = std::move(visible);
        dc->window = window;
        dc->ClipChanged();
    }
    return h;
}

}  // namespace zeq::ui

using namespace zeq::ui;

namespace {

BOOL Redraw(HWND window, const Region* area, UINT flags) {
    std::vector<HWND> now;
    {
        UserGuard lk(UserLock());
        // No window means every top-level window with its children; `area` is ignored then.
        if (!window) {
            for (const auto& top : TopLevelWindows()) {
                std::vector<HWND> part = Invalidate(*top, nullptr, flags | RDW_ALLCHILDREN);
                now.insert(now.end(), part.begin(), part.end());
            }
        } else {
            std::shared_ptr<Window> w = WindowOf(window);
            if (!w) {
                return FALSE;
            }
            now = Invalidate(*w, area, flags);
        }
    }
    // Runs after the lock's scope, since it sends messages whose handlers may call back into this
    // code.
    RedrawNow(now, flags);
    return TRUE;
}

// No rectangle gives no value, which later stands for the whole client area; an empty region would
// instead cover nothing.
std::optional<Region> AreaOf(const RECT* rect) {
    if (!rect) {
        return std::nullopt;
    }
    return Region(NormalRect(rect->left, rect->top, rect->right, rect->bottom));
}

}  // namespace

BOOL WINAPI RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags) {
    std::optional<Region> area = AreaOf(rect);
    // A rectangle takes precedence over a region. The region is copied so that the GDI lock is
    // released before Redraw takes the user lock.
    if (!area && region) {
        GdiGuard lk(GdiLock());
        RegionObject* r = RegionOf(region);
        if (!r) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        area = r->region;
    }
    return Redraw(window, area ? &*area : nullptr, flags);
}

// Only marks the area; with no flag asking for immediate work, painting waits for the message
// loop.
BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    return RedrawWindow(window, rect, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL WINAPI InvalidateRgn(HWND window, HRGN region, BOOL erase) {
    return RedrawWindow(window, nullptr, region, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL WINAPI ValidateRect(HWND window, const RECT* rect) {
    return RedrawWindow(window, rect, nullptr, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL WINAPI UpdateWindow(HWND window) {
    // Null is refused here because RedrawWindow would take it as all top-level windows.
    return window ? RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN) : FALSE;
}

HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    if (!paint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool frame = false;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return nullptr;
        }
        frame = std::exchange(w->frame, false);
    }
    if (frame) {
        SendMessageA(window, WM_NCPAINT, 1, 0);
    }
    Region update;
    Region limit;  // the update region in window coordinates
    bool erase = false;
    {
        UserGuard lk(UserLock());
        // Fetched a second time, as the WM_NCPAINT handler ran without the lock and may have
        // destroyed the window.
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return nullptr;
        }
        // Emptied before any drawing, so whatever is invalidated during painting stays pending for
        // the next WM_PAINT instead of being lost.
        update = std::exchange(w->update, Region());
        erase = std::exchange(w->erase, false);
        w->internalPaint = false;
        limit = update;
        limit.Offset(w->client.left, w->client.top);
    }
    // `limit` is passed even when empty: a window with only an internal paint pending gets a DC
    // that can draw nothing.
    HDC dc = WindowDc(window, true, &limit);
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->rcPaint = update.Bounds();
    if (dc && erase) {
        // fErase is true only when an erase was owed and the handler answered 0, which leaves the
        // background to the painter.
        paint->fErase = SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
    }
    return dc;
}

BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint) {
    // Only the DC is left to release, since BeginPaint has already cleared the pending state.
    return paint && ReleaseDC(window, paint->hdc);
}

HDC WINAPI GetDC(HWND window) {
    return window ? WindowDc(window, true) : ScreenDc();
}

HDC WINAPI GetWindowDC(HWND window) {
    return window ? WindowDc(window, false) : ScreenDc();
}

int WINAPI ReleaseDC(HWND, HDC dc) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = FindObject<DcObject>(dc, GdiKind::Dc);
    // Memory DCs are refused; they do not come from GetDC or BeginPaint. The window argument plays
    // no part.
    if (!d || d->dcKind == DcKind::Memory) {
        return 0;
    }
    RemoveObject(*d);
    return 1;
}
