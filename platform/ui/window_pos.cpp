// Window geometry: SetWindowPos and what builds on it (MoveWindow, ShowWindow with its minimised
// and maximised states), coordinates, window regions, the window under a point.
#include <algorithm>

#include "platform/ui/geometry.h"
#include "platform/ui/hooks.h"
#include "platform/ui/input.h"
#include "platform/ui/objects.h"
#include "platform/ui/painting.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_directory.h"

namespace zeq::ui {
namespace {

using WindowList = std::vector<std::shared_ptr<Window>>;

// The top-level windows `owner` owns, directly or through windows it owns.
std::vector<HWND> OwnedGroup(const WindowList& topLevel, HWND owner) {
    // The search repeats until a pass adds nothing, because a window can stand in the list before
    // the window that owns it. With C owned by B and B owned by A, listed C, B, A, the first pass
    // adds B, the second C and the third nothing. A handle already in the group is not added
    // again, so the loop ends even if owners form a circle.
    std::vector<HWND> group{owner};
    for (size_t known = 0; known != group.size();) {
        known = group.size();
        for (const auto& s : topLevel) {
            if (s->owner && std::find(group.begin(), group.end(), s->owner) != group.end() &&
                std::find(group.begin(), group.end(), s->handle) == group.end()) {
                group.push_back(s->handle);
            }
        }
    }
    // The owner was only the seed of the search; the result holds the owned windows alone and is
    // empty when there are none.
    group.erase(group.begin());
    return group;
}

// Owned windows stay above their owner: those the owner's move left below it follow it up, in
// their order, just above it.
void KeepOwnedAbove(WindowList& topLevel, const Window& owner) {
    const std::vector<HWND> group = OwnedGroup(topLevel, owner.handle);
    if (group.empty()) {
        return;
    }
    auto ownerAt = std::find_if(topLevel.begin(), topLevel.end(), [&](const auto& s) { return s.get() == &owner; });
    WindowList lifted;
    // Only owned windows below the owner are lifted; those already above it keep their place. Top
    // first, the list O, X, P1, P2 with P1 and P2 owned by O becomes P1, P2, O, X. After an erase
    // the iterator already stands on the next window, so that branch does not step forward.
    for (auto it = ownerAt + 1; it != topLevel.end();) {
        if (std::find(group.begin(), group.end(), (*it)->handle) != group.end()) {
            lifted.push_back(*it);
            it = topLevel.erase(it);
        } else {
            ++it;
        }
    }
    ownerAt = std::find_if(topLevel.begin(), topLevel.end(), [&](const auto& s) { return s.get() == &owner; });
    topLevel.insert(ownerAt, lifted.begin(), lifted.end());
}

// The top-level window's owner among the windows, or none.
const Window* OwnerAmong(const WindowList& topLevel, const Window& w) {
    const auto it = std::find_if(topLevel.begin(), topLevel.end(),
                                 [&](const auto& s) { return w.owner && s->handle == w.owner; });
    return it == topLevel.end() ? nullptr : it->get();
}

// An owned window never lies below its owner: when placed there it goes just above it.
void KeepAboveOwner(WindowList& topLevel, const Window& w) {
    const Window* owner = OwnerAmong(topLevel, w);
    const auto self = std::find_if(topLevel.begin(), topLevel.end(), [&](const auto& s) { return s.get() == &w; });
    const auto ownerAt = std::find_if(topLevel.begin(), topLevel.end(), [&](const auto& s) { return s.get() == owner; });
    // A smaller index is higher on the screen. Nothing moves for a window without an owner in the
    // list, or for one that is already above its owner.
    if (!owner || self < ownerAt) {
        return;
    }
    std::shared_ptr<Window> keep = *self;
    topLevel.erase(self);
    topLevel.insert(std::find_if(topLevel.begin(), topLevel.end(), [&](const auto& s) { return s.get() == owner; }),
                    keep);
}

}  // namespace

// The window is taken out first, so its new position is worked out among the others; it is then
// put back and corrected for ownership. A window that is not in its siblings' list is left as it
// is.
void PlaceInZOrder(Window& w, HWND after) {
    auto& siblings = SiblingsOf(w);
    auto self = std::find_if(siblings.begin(), siblings.end(),
                             [&](const auto& s) { return s.get() == &w; });
    if (self == siblings.end()) {
        return;
    }
    // Holds a reference while the window is out of the list: the list's own is dropped by the
    // erase, and `w` must stay valid until the insert.
    std::shared_ptr<Window> keep = *self;
    siblings.erase(self);
    const bool topLevel = !w.parent;
    if (topLevel && after == HWND_TOPMOST) {
        w.exStyle |= WS_EX_TOPMOST;
    } else if (topLevel && (after == HWND_NOTOPMOST || after == HWND_BOTTOM)) {
        // HWND_TOP and a sibling's handle leave the topmost bit as it was; only the special values
        // handled here change it.
        w.exStyle &= ~WS_EX_TOPMOST;
    }
    // A topmost window's owned windows are topmost too.
    if (const Window* owner = topLevel ? OwnerAmong(siblings, w) : nullptr; owner && (owner->exStyle & WS_EX_TOPMOST)) {
        // This comes after the bit was cleared and wins over it: HWND_NOTOPMOST or HWND_BOTTOM
        // cannot make a window plain while its owner is topmost.
        w.exStyle |= WS_EX_TOPMOST;
    }
    // Topmost windows stay above the others.
    auto firstPlain = std::find_if(siblings.begin(), siblings.end(), [](const auto& s) {
        return !(s->exStyle & WS_EX_TOPMOST) || s->parent;
    });
    // The default place is the top of the window's own group: the very top for a topmost window,
    // just below the last topmost one for a plain window. With T1 and T2 topmost in T1, T2, A, B,
    // a plain window goes in at index 2. Among child windows the search for a plain one stops at
    // the first sibling, so both cases mean the top.
    auto position = (w.exStyle & WS_EX_TOPMOST) ? siblings.begin() : firstPlain;
    if (after == HWND_BOTTOM) {
        position = siblings.end();
    } else if (after != HWND_TOP && after != HWND_TOPMOST && after != HWND_NOTOPMOST) {
        auto it = std::find_if(siblings.begin(), siblings.end(),
                               [&](const auto& s) { return s->handle == after; });
        // A handle that is not among the siblings leaves the default place. So does the window's
        // own handle, since it has been taken out of the list.
        if (it != siblings.end()) {
            position = it + 1;
        }
    }
    siblings.insert(position, keep);
    if (topLevel) {
        // The order matters: the window first finds its final place above its owner, then pulls
        // its own owned windows above that place. Take O, P, w, where O owns w and w owns P: the
        // first step gives w, O, P and the second P, w, O. The other way round, P would end up
        // below w.
        KeepAboveOwner(siblings, w);
        KeepOwnedAbove(siblings, w);
    }
}

namespace {

// `client` is relative to the window's corner and `rect` to the parent's client area, so a window
// at x = 100 whose client area starts at 4 gives 104.
RECT ClientInParent(const Window& w) {
    return OffsetRect(w.client, w.rect.left, w.rect.top);
}

bool SameSize(const RECT& a, const RECT& b) {
    return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

// The next window of the thread to activate when `leaving` stops being active: the topmost of its
// visible, enabled, not minimised top-level windows.
HWND NextToActivate(const ThreadQueue* q, HWND leaving) {
    // The list runs from top to bottom, so the first match is the topmost. The caller holds the
    // lock. Null when no window of the thread qualifies.
    for (const auto& w : TopLevelWindows()) {
        if (w->queue.get() == q && w->handle != leaving && w->state == WindowState::Alive &&
            (w->style & WS_VISIBLE) && !(w->style & (WS_DISABLED | WS_MINIMIZE))) {
            return w->handle;
        }
    }
    return nullptr;
}

// What Apply finds out under the lock and SetWindowPos must act on once the lock is released.
struct Placed {
    std::vector<HWND> redraw;  // to erase at once
    bool activate = false;
    // A reference of its own, so the queue can still be used after the lock is released, even if
    // the window is gone by then.
    std::shared_ptr<ThreadQueue> queue;
    HWND activateNext = nullptr;  // the window hid while it was active
    // A flag apart from `activateNext`, because giving up the activation with no window to take it
    // is a valid outcome.
    bool deactivate = false;
};

// Under the lock: what changed, what it exposes and what must repaint.
Placed Apply(Window& w, const RECT& rect, const RECT& client, WINDOWPOS& wp) {
    Placed out;
    out.queue = w.queue;
    // The old geometry and visibility must be read before anything is assigned below; each later
    // decision compares them with the new state.
    const RECT oldRect = w.rect;
    const RECT oldClientInParent = ClientInParent(w);
    const bool wasShown = VisibleChain(w);
    w.rect = rect;
    w.client = client;
    bool raised = false;
    if (!(wp.flags & SWP_NOZORDER)) {
        const auto& siblings = SiblingsOf(w);
        const size_t before =
            static_cast<size_t>(std::find_if(siblings.begin(), siblings.end(),
                                             [&](const auto& s) { return s.get() == &w; }) -
                                siblings.begin());
        PlaceInZOrder(w, wp.hwndInsertAfter);
        const auto& now = SiblingsOf(w);
        // True for any change of index, downwards as well. It counts only for child windows below.
        raised = static_cast<size_t>(std::find_if(now.begin(), now.end(),
                                                  [&](const auto& s) { return s.get() == &w; }) -
                                     now.begin()) != before;
    }
    if (wp.flags & SWP_SHOWWINDOW) {
        w.style |= WS_VISIBLE;
        w.redrawOff = false;
    }
    if (wp.flags & SWP_HIDEWINDOW) {
        w.style &= ~WS_VISIBLE;
    }
    SizeBackingStore(w);
    const RECT newClientInParent = ClientInParent(w);
    // These two flags are results, not requests: they are written into the caller's WINDOWPOS and
    // reach the window with WM_WINDOWPOSCHANGED. The comparison is in the parent's coordinates, so
    // a window that merely moves also moves its client area.
    if (SameSize(oldClientInParent, newClientInParent)) {
        wp.flags |= SWP_NOCLIENTSIZE;
    }
    if (oldClientInParent.left == newClientInParent.left &&
        oldClientInParent.top == newClientInParent.top) {
        wp.flags |= SWP_NOCLIENTMOVE;
    }
    // Looks at the ancestors too: a child with WS_VISIBLE under a hidden parent does not count as
    // shown, and nothing of it is invalidated.
    const bool shown = VisibleChain(w);
    const bool moved = oldRect.left != rect.left || oldRect.top != rect.top;
    const bool sized = !SameSize(oldRect, rect);
    constexpr UINT kAll = RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN;
    if (!(wp.flags & SWP_NOREDRAW)) {
        // A child's old place shows its parent (and the siblings there) again.
        if (w.parent && wasShown && (moved || sized || !shown)) {
            // The old rectangle can be used as it is, because a child's `rect` is already in its
            // parent's client coordinates.
            const Region exposed(oldRect);
            for (HWND h : Invalidate(*w.parent, &exposed, kAll & ~RDW_FRAME)) {
                out.redraw.push_back(h);
            }
        }
        // Everything repaints when the window appears, its frame changes, a child changes place or
        // order, or a class with a redraw style changes size. A top-level window that only moves
        // repaints nothing.
        const bool whole = (shown && !wasShown) || (wp.flags & SWP_FRAMECHANGED) ||
                           (w.parent && (moved || raised)) ||
                           (sized && (w.windowClass->style & (CS_HREDRAW | CS_VREDRAW)));
        if (shown && whole) {
            for (HWND h : Invalidate(w, nullptr, kAll)) {
                out.redraw.push_back(h);
            }
        } else if (shown && sized) {
            // What the client area gained, and the frame that moved.
            Region gained(RECT{0, 0, client.right - client.left, client.bottom - client.top});
            // A client area growing from 100x50 to 120x50 leaves just the strip from x = 100 to
            // 120; one that shrinks both ways leaves an empty region.
            gained =
                gained.Subtract(Region(RECT{0, 0, oldClientInParent.right - oldClientInParent.left,
                                            oldClientInParent.bottom - oldClientInParent.top}));
            for (HWND h :
                 Invalidate(w, &gained, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN)) {
                out.redraw.push_back(h);
            }
        }
    }
    // The window need not be newly shown: even a plain move of a visible top-level window
    // activates it unless SWP_NOACTIVATE is given.
    out.activate = !w.parent && shown && !(wp.flags & (SWP_NOACTIVATE | SWP_HIDEWINDOW));
    // A window that goes hidden gives up the activation; a hidden one may be made active (a
    // hidden window that opens a popup menu is), and moving it keeps it so.
    if (!shown && wasShown && w.queue->active == w.handle) {
        out.deactivate = true;
        out.activateNext = NextToActivate(w.queue.get(), w.handle);
    }
    return out;
}

// The rectangle is larger than the area by the border on each side, so the borders fall outside
// and the rest fills the area. With a border of 4, an area of 0, 0, 1920, 1040 gives -4, -4, 1924,
// 1044.
RECT MaximizedRect(const Window& w) {
    const int b = BorderWidth(w.style, w.exStyle);
    RECT area = WorkArea();
    if (w.parent) {
        // A child's place is relative to its parent's client area, so the area to fill starts at
        // 0, 0 whatever the parent's own position.
        area = RECT{0, 0, w.parent->client.right - w.parent->client.left,
                    w.parent->client.bottom - w.parent->client.top};
    }
    if (w.exStyle & WS_EX_MDICHILD) {
        return FrameAround(area, w.style, w.exStyle);  // caption and borders outside the client
    }
    return RECT{area.left - b, area.top - b, area.right + b, area.bottom + b};
}

}  // namespace

void SendSizeAndMove(HWND window) {
    RECT rect{};
    RECT client{};
    DWORD style = 0;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window, false);
        if (!w) {
            return;
        }
        // Cleared before the messages go out, so a ShowWindow called from their handlers does not
        // find them still owed.
        w->sizeMoveOwed = false;
        rect = w->rect;
        client = w->client;
        style = w->style;
    }
    // Minimised is tested first, so it wins if both style bits are set.
    const WPARAM kind = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                        : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                : SIZE_RESTORED;
    SendMessageA(window, WM_SIZE, kind,
                 MAKELPARAM(client.right - client.left, client.bottom - client.top));
    // WM_MOVE gives the corner of the client area, not of the window: a window at 100, 50 with its
    // client area at 4, 23 reports 104, 73. Both messages use the values copied above, even if the
    // WM_SIZE handler moves the window.
    SendMessageA(window, WM_MOVE, 0, MAKELPARAM(rect.left + client.left, rect.top + client.top));
}

}  // namespace zeq::ui

using namespace zeq::ui;

// Takes the lock twice, to read the old geometry and to apply the new one, and sends messages
// between and after. A handler may destroy the window meanwhile, so it is looked up again by its
// handle before it is changed.
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height,
                         UINT flags) {
    WINDOWPOS wp{
        window, insertAfter, x, y, width, height, flags & ~(SWP_NOCLIENTSIZE | SWP_NOCLIENTMOVE)};
    RECT oldRect{};
    RECT oldClientInParent{};
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return FALSE;
        }
        // Showing a visible window or hiding a hidden one is no change, so the flag is dropped
        // before the window sees it.
        wp.flags &= (w->style & WS_VISIBLE) ? ~SWP_SHOWWINDOW : ~SWP_HIDEWINDOW;
        oldRect = w->rect;
        oldClientInParent = OffsetRect(w->client, w->rect.left, w->rect.top);
    }
    if (!(wp.flags & SWP_NOSENDCHANGING)) {
        // The window may rewrite place, size, order and flags here; what follows must read them
        // from `wp`, not from the parameters.
        SendMessageA(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    }
    RECT rect = oldRect;
    if (!(wp.flags & SWP_NOMOVE)) {
        rect = OffsetRect(rect, wp.x - rect.left, wp.y - rect.top);
    }
    if (!(wp.flags & SWP_NOSIZE)) {
        // The size is laid off from the corner just moved, and a negative width or height counts
        // as 0.
        rect.right = rect.left + std::max(wp.cx, 0);
        rect.bottom = rect.top + std::max(wp.cy, 0);
    }
    RECT client{};
    if (!SameSize(rect, oldRect) || (wp.flags & SWP_FRAMECHANGED)) {
        // The window gets its new rectangle in the parent's coordinates and answers in the same
        // place with its client area, which is then made relative to the window. For a window at
        // 100, 50, an answer of 104, 73, 496, 346 is stored as 4, 23, 396, 296.
        NCCALCSIZE_PARAMS p{{rect, oldRect, oldClientInParent}, &wp};
        SendMessageA(window, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p));
        client = OffsetRect(p.rgrc[0], -rect.left, -rect.top);
    }
    Placed placed;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return FALSE;
        }
        // No WM_NCCALCSIZE was sent in this case. The client area is relative to the window, so a
        // pure move leaves it valid.
        if (SameSize(rect, oldRect) && !(wp.flags & SWP_FRAMECHANGED)) {
            client = w->client;
        }
        placed = Apply(*w, rect, client, wp);
    }
    if (placed.activate) {
        Activate(*placed.queue, window, WA_ACTIVE, false);
    } else if (placed.deactivate) {
        Activate(*placed.queue, placed.activateNext, WA_ACTIVE);
    }
    RedrawNow(placed.redraw, RDW_ERASENOW);
    SendMessageA(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    // SWP_NOZORDER makes the null handle harmless; without it, null would mean HWND_TOP and raise
    // the window.
    return SetWindowPos(window, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// The result tells whether the window was visible before, not whether the call succeeded. The
// command is turned into SetWindowPos flags and a minimised or maximised state, and SetWindowPos
// does the placing.
BOOL WINAPI ShowWindow(HWND window, int command) {
    if (IsForeignWindow(window)) {
        return AskAbout(window, PortOp::Show, 0, static_cast<WPARAM>(command)).value_or(0) != 0;
    }
    bool wasVisible = false;
    bool child = false;
    DWORD style = 0;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return FALSE;
        }
        style = w->style;
        wasVisible = (style & WS_VISIBLE) != 0;
        child = w->parent != nullptr;
    }
    constexpr UINT kInPlace = SWP_NOSIZE | SWP_NOMOVE;
    UINT flags = SWP_SHOWWINDOW;
    // SW_HIDE, SW_SHOW and SW_SHOWNA keep this value, so they never change the minimised or
    // maximised state.
    DWORD sizeState = style & (WS_MINIMIZE | WS_MAXIMIZE);  // the state asked for
    switch (command) {
        case SW_HIDE:
            if (!wasVisible) {
                return FALSE;
            }
            flags = SWP_HIDEWINDOW | kInPlace | SWP_NOZORDER | SWP_NOACTIVATE;
            break;
        case SW_SHOW:
            flags |= kInPlace;
            break;
        case SW_SHOWNA:
            flags |= kInPlace | SWP_NOACTIVATE | SWP_NOZORDER;
            break;
        case SW_SHOWNOACTIVATE:
            flags |= SWP_NOACTIVATE;
            sizeState = 0;
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
            sizeState = 0;
            break;
        case SW_SHOWMINIMIZED:
            sizeState = WS_MINIMIZE;
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            sizeState = WS_MINIMIZE;
            flags |= SWP_NOACTIVATE;
            break;
        case SW_SHOWMAXIMIZED:
            sizeState = WS_MAXIMIZE;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    if (child) {
        flags |= SWP_NOACTIVATE | SWP_NOZORDER;
    }
    RECT rect{};
    const bool sizeChange =
        command != SW_HIDE && sizeState != (style & (WS_MINIMIZE | WS_MAXIMIZE));
    if (sizeChange) {
        // A hook that returns nonzero forbids the change; nothing of the window has been touched
        // at this point. Hooks run without the lock, so the window is looked up again afterwards.
        if (CallHooks(WH_CBT, HCBT_MINMAX, reinterpret_cast<WPARAM>(window), command)) {
            return wasVisible;
        }
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return FALSE;
        }
        // Saved only when leaving the normal state. A maximised window that is then minimised
        // keeps the rectangle from before it was maximised, instead of storing the maximised one.
        if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) {
            w->normal = w->rect;
        }
        // The bits change before SetWindowPos runs, so handlers of its messages already find the
        // new state in the style.
        w->style = (w->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | sizeState;
        if (sizeState == WS_MINIMIZE) {
            rect = RECT{-32000, -32000, -32000 + GetSystemMetrics(SM_CXMINIMIZED),
                        -32000 + GetSystemMetrics(SM_CYMINIMIZED)};
        } else {
            rect = sizeState == WS_MAXIMIZE ? MaximizedRect(*w) : w->normal;
        }
        // The new rectangle must take effect, so the flags that keep place and size go.
        // SWP_FRAMECHANGED has the client area worked out again even if the size stays the same.
        flags = (flags & ~kInPlace) | SWP_FRAMECHANGED;
    } else if (command != SW_HIDE && command != SW_SHOW && command != SW_SHOWNA) {
        // The state stays as it is and `rect` is still all zeros; without these flags SetWindowPos
        // would move the window to 0, 0 and shrink it to nothing.
        flags |= kInPlace;
    }
    const bool visible = (flags & SWP_SHOWWINDOW) != 0;
    // Sent before the change takes effect, and only when the visibility really changes.
    if (visible != wasVisible) {
        SendMessageA(window, WM_SHOWWINDOW, visible, 0);
    }
    SetWindowPos(window, HWND_TOP, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, flags);
    bool owed = false;
    bool minimizedActive = false;
    ThreadQueue* q = nullptr;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window, false);
        owed = w && visible && w->sizeMoveOwed;
        q = w ? w->queue.get() : nullptr;
        // SetWindowPos takes the activation away only from a window that goes hidden. One
        // minimised by SW_MINIMIZE or SW_SHOWMINNOACTIVE stays visible, so its activation is
        // passed on here; SW_SHOWMINIMIZED leaves it active.
        minimizedActive =
            w && sizeState == WS_MINIMIZE && (flags & SWP_NOACTIVATE) && q->active == window;
    }
    if (owed) {
        SendSizeAndMove(window);
    }
    if (minimizedActive) {
        HWND next = nullptr;
        {
            UserGuard lk(UserLock());
            next = NextToActivate(q, window);
        }
        Activate(*q, next, WA_ACTIVE);
    }
    return wasVisible;
}

namespace {

// A rectangle of the window, read under the lock; FALSE for a bad window or no rectangle.
template <class F>
BOOL ReadRect(HWND window, LPRECT rect, F of) {
    // `of` runs with the lock held, so it may only read the window and must not send messages.
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w || !rect) {
        return FALSE;
    }
    *rect = of(*w);
    return TRUE;
}

// True when at least one of the bits is set. An invalid handle gives false and leaves the last
// error alone.
bool HasStyle(HWND window, DWORD bits) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window, false);
    return w && (w->style & bits);
}

}  // namespace

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect) {
    return ReadRect(window, rect, [](const Window& w) { return WindowScreenRect(w); });
}

BOOL WINAPI GetClientRect(HWND window, LPRECT rect) {
    return ReadRect(window, rect, [](const Window& w) {
        return RECT{0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top};
    });
}

int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    UserGuard lk(UserLock());
    POINT a{};
    POINT b{};
    // A null window stands for the screen, whose origin stays 0, 0. An invalid handle on either
    // side returns 0 before a point is changed.
    for (auto [window, origin] : {std::pair{from, &a}, std::pair{to, &b}}) {
        if (!window) {
            continue;
        }
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return 0;
        }
        *origin = ClientScreenOrigin(*w);
    }
    // Points go from one origin to the screen and from there to the other: with origins 104, 73
    // and 10, 20, each point moves by 94, 53.
    const int dx = a.x - b.x;
    const int dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // An offset of 0, 0 also returns 0, so the cleared last error is what tells that apart from an
    // invalid window.
    SetLastError(ERROR_SUCCESS);
    return MAKELONG(dx, dy);
}

BOOL WINAPI ClientToScreen(HWND window, LPPOINT point) {
    // The result of MapWindowPoints is dropped by the comma operator: it is an offset, and 0 is a
    // valid one.
    return IsWindow(window) && point && (MapWindowPoints(window, nullptr, point, 1), TRUE);
}

BOOL WINAPI ScreenToClient(HWND window, LPPOINT point) {
    return IsWindow(window) && point && (MapWindowPoints(nullptr, window, point, 1), TRUE);
}

HWND WINAPI WindowFromPoint(POINT point) {
    UserGuard lk(UserLock());
    // The plain pointer is used only while the lock is held; what leaves the function is the
    // handle.
    Window* w = WindowAt(point, true);
    return w ? w->handle : nullptr;
}

BOOL WINAPI IsIconic(HWND window) {
    if (IsForeignWindow(window)) {
        // No answer from the other process counts as not minimised.
        return AskAbout(window, PortOp::IsIconic).value_or(0) != 0;
    }
    return HasStyle(window, WS_MINIMIZE);
}

BOOL WINAPI IsZoomed(HWND window) {
    return HasStyle(window, WS_MAXIMIZE);
}

int WINAPI SetWindowRgn(HWND window, HRGN region, BOOL redraw) {
    std::optional<Region> shape;
    // The shape is copied under the GDI lock, which is released before the window lock is taken,
    // so the two are not held together. A null region leaves `shape` empty and so removes the
    // window's region.
    if (region) {
        GdiGuard lk(GdiLock());
        RegionObject* r = RegionOf(region);
        if (!r) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        shape = r->region;
    }
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return 0;
        }
        w->region = std::move(shape);
    }
    // Reached only once the window has taken the shape. On the failures above, the region object
    // is left untouched with the caller.
    if (region) {
        // The window owns the region now: its handle is no one else's to use.
        GdiGuard lk(GdiLock());
        if (RegionObject* r = RegionOf(region)) {
            RemoveObject(*r);
        }
    }
    if (redraw) {
        // Place, size and order stay; SWP_FRAMECHANGED is there to make a visible window repaint
        // as a whole.
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    return 1;
}

int WINAPI GetWindowRgn(HWND window, HRGN region) {
    std::optional<Region> shape;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return ERROR;
        }
        // Copied so that the window lock is free again before the GDI lock is taken.
        shape = w->region;
    }
    GdiGuard lk(GdiLock());
    RegionObject* r = RegionOf(region);
    // A window without a region gives ERROR just like an invalid region handle, and the caller's
    // region keeps its content.
    if (!shape || !r) {
        return ERROR;
    }
    r->region = *shape;
    return r->region.Complexity();
}
