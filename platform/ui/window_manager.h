#pragma once
// The window manager's own state: windows and their tree, under the one lock of the window
// manager. Window procedures are never called with the lock held.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/region.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {

// The one lock that guards classes, windows, queues and timers of the process.
std::mutex& UserLock();
using UserGuard = std::unique_lock<std::mutex>;

struct WindowClass;
class ThreadQueue;

enum class WindowState { Alive, Destroying, Dead };
class Surface;

struct Window : std::enable_shared_from_this<Window> {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    std::shared_ptr<ThreadQueue> queue;  // of the thread the window belongs to
    WindowState state = WindowState::Alive;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0;       // child windows: the id given as menu
    HMENU menu = nullptr;  // top-level windows: the menu bar
    HWND barChild = nullptr;  // MDI frames: the maximised child whose icon and buttons the bar carries
    LONG_PTR userData = 0;
    WNDPROC proc = nullptr;
    std::vector<uint8_t> extra;
    RECT rect{};    // in the parent's client coordinates (the screen's for top-level windows)
    RECT client{};  // the client area in window coordinates
    RECT normal{};  // where a minimised or maximised window goes back to
    std::optional<Region> region;  // window coordinates
    // Painting: what of the client area needs painting (client coordinates), and whether the
    // background must be erased, the frame painted, or WM_PAINT sent without an update region.
    Region update;
    bool erase = false;
    bool frame = false;
    bool internalPaint = false;
    bool redrawOff = false;            // WM_SETREDRAW FALSE took WS_VISIBLE away
    bool activeCaption = false;        // WM_NCACTIVATE's state
    bool sizeMoveOwed = true;          // WM_SIZE and WM_MOVE not sent yet
    std::shared_ptr<Surface> backing;  // top-level windows: what the window and its children draw
    Window* parent = nullptr;          // WS_CHILD windows only; the parent outlives its children
    HWND owner = nullptr;              // top-level windows only
    std::vector<std::shared_ptr<Window>> children;  // z-order, top first
};

// All under the lock.

// The live window behind a handle, or null (with ERROR_INVALID_WINDOW_HANDLE as last error when
// `setError`).
std::shared_ptr<Window> WindowOf(HWND handle, bool setError = true);
// Gives the window a handle and links it at the top of the top-level windows or at the bottom
// of its parent's children. False (ERROR_NO_MORE_USER_HANDLES) when no handle is left.
bool LinkWindow(const std::shared_ptr<Window>& window);
// The list a window is linked in: its parent's children or the top-level windows.
std::vector<std::shared_ptr<Window>>& SiblingsOf(const Window& window);
std::vector<std::shared_ptr<Window>>& TopLevelWindows();
// True when `window` lies below `ancestor` in the child tree.
bool IsDescendant(const Window& ancestor, const Window& window);
// Ends the window and every window below it without sending anything: handles dead, unlinked,
// timers killed, posted messages dropped, pending sends answered with 0.
void FreeWindow(Window& window);
// Frees every window that belongs to the queue (its thread has ended).
void FreeWindowsOf(const ThreadQueue& queue);

// The window, its children and their descendants, parents first.
template <class F>
void ForEachInTree(Window& window, F f) {
    f(window);
    for (const auto& child : window.children) {
        ForEachInTree(*child, f);
    }
}
// The window's top-level ancestor (itself for a top-level window).
Window& TopLevelOf(Window& window);
// WS_VISIBLE on the window and its ancestors.
bool VisibleChain(const Window& window);

// Under the lock. Moves the window in its siblings' z-order: HWND_TOP, HWND_BOTTOM, HWND_TOPMOST,
// HWND_NOTOPMOST or below a sibling; topmost top-level windows stay above the others.
void PlaceInZOrder(Window& window, HWND after);
// Without the lock. Sends a message to a window of another thread without waiting for its answer
// (the thread handles it when it next looks at its queue); to a window of the calling thread it is
// an ordinary send.
void SendWithoutWaiting(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Without the lock. SendMessageTimeoutA whose lParam points into `block`: a send to another
// thread owns the block until the receiver has handled it, whenever the sender stops waiting.
BOOL SendKeeping(HWND window, UINT message, WPARAM wParam, std::shared_ptr<const void> block,
                 LPARAM lParam, UINT flags, UINT timeout, PDWORD_PTR result);
// The first registered message (RegisterWindowMessageA): 0xC000..0xFFFF.
inline constexpr UINT kFirstRegisteredMessage = 0xC000;
// Without the lock. WM_SIZE and WM_MOVE with the window's state, size and place.
void SendSizeAndMove(HWND window);

// Names compared as Windows compares class names, titles and message names: each character
// upper-cased on its own (the process's ANSI code page read as Unicode).
bool EqualNames(std::string_view a, std::string_view b);

// A message of the window manager's own: EnableWindow for a window of another thread sends it,
// and the window's thread carries the change out (the window's procedure never sees it).
inline constexpr UINT kEnableWindowMessage = 0x03FE;

// Calls the window's current procedure without the lock (the caller must not hold it); 0 when
// the window is gone. A sent message (`sent`) is followed by the thread's WH_CALLWNDPROCRET hooks.
LRESULT CallProcedure(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam,
                      LPARAM lParam, bool sent = false);

}  // namespace zeq::ui
