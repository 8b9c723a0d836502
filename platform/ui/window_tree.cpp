// The window tree seen from outside: parents, owners, siblings and the search by class and
// title.
#include <algorithm>

#include "platform/ui/window_class.h"
#include "platform/ui/window_directory.h"

namespace zeq::ui {
namespace {

// Walks the window tree to answer who a window's parent, owner, siblings and children are, and to
// find or enumerate windows. Handles are turned into windows with WindowOf and the lists are read
// under the user lock; callers get handles back, not pointers. Searches compare through this test,
// where a null class or title matches any window, except that top-level searches are handed to
// FindTopLevelWindow. Enumeration alone calls out to the program, and does so after releasing the
// lock.
bool Matches(const Window& w, LPCSTR className, LPCSTR title) {
    return (!className || ClassIs(*w.windowClass, className)) &&
           (!title || EqualNames(w.title, title));
}

HWND HandleOf(const std::shared_ptr<Window>& w) {
    return w ? w->handle : nullptr;
}

// The window's descendants, depth first.
void CollectDescendants(const Window& w, std::vector<HWND>& out) {
    for (const auto& child : w.children) {
        // A child that is not alive is skipped together with its whole subtree.
        if (child->state == WindowState::Alive) {
            out.push_back(child->handle);
            CollectDescendants(*child, out);
        }
    }
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

HWND WINAPI GetParent(HWND window) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return nullptr;
    }
    // The parent is held as a window but the owner as a handle, so a window with neither answers
    // null.
    return w->parent ? w->parent->handle : w->owner;
}

HWND WINAPI GetWindow(HWND window, UINT command) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return nullptr;
    }
    const auto& siblings = SiblingsOf(*w);
    const auto self = std::find(siblings.begin(), siblings.end(), w);
    switch (command) {
        case GW_HWNDFIRST:
            return HandleOf(siblings.front());
        case GW_HWNDLAST:
            return HandleOf(siblings.back());
        case GW_HWNDNEXT:
            // With three siblings, the last one's next position equals end, so the answer is null
            // and no error is set.
            return self + 1 < siblings.end() ? HandleOf(*(self + 1)) : nullptr;
        case GW_HWNDPREV:
            return self > siblings.begin() ? HandleOf(*(self - 1)) : nullptr;
        case GW_OWNER:
            return w->owner;
        case GW_CHILD:
            return w->children.empty() ? nullptr : HandleOf(w->children.front());
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

BOOL WINAPI IsChild(HWND parent, HWND window) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> p = WindowOf(parent, false);
    std::shared_ptr<Window> w = WindowOf(window, false);
    return p && w && IsDescendant(*p, *w);
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
    return FindWindowExA(nullptr, nullptr, className, windowName);
}

HWND WINAPI FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName) {
    // Top-level windows hang under no parent window, so their search is passed on before the lock
    // is taken here.
    if (!parent) {
        return FindTopLevelWindow(childAfter, className, windowName);
    }
    UserGuard lk(UserLock());
    std::shared_ptr<Window> p = WindowOf(parent);
    if (!p) {
        return nullptr;
    }
    const auto& list = p->children;
    auto it = list.begin();
    // childAfter must be a direct child of the parent; a deeper descendant fails as an invalid
    // handle.
    if (childAfter) {
        it = std::find_if(list.begin(), list.end(),
                          [&](const auto& w) { return w->handle == childAfter; });
        if (it == list.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Starts past childAfter, so passing each result back in walks through all matches: with
        // children 10, 20, 30 and childAfter 20, only 30 is tested.
        ++it;
    }
    it = std::find_if(it, list.end(),
                      [&](const auto& w) { return Matches(*w, className, windowName); });
    if (it == list.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return (*it)->handle;
}

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    // Filled under the lock and walked after it is released, so callbacks may change the tree
    // without disturbing the loop; windows they create are not visited.
    std::vector<HWND> windows;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> p = WindowOf(parent);
        if (!p || !proc) {
            if (!proc) {
                SetLastError(ERROR_INVALID_PARAMETER);
            }
            return FALSE;
        }
        CollectDescendants(*p, windows);
    }
    for (HWND w : windows) {
        // A window destroyed by an earlier callback is passed over.
        if (IsWindow(w) && !proc(w, lParam)) {
            return FALSE;
        }
    }
    return TRUE;
}
