#pragma once
// The window manager's own state: windows and their tree, under the one lock of the window
// manager. Window procedures are never called with the lock held.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/winuser.h"

namespace zeq::ui {

// The one lock that guards classes, windows, queues and timers of the process.
std::mutex& UserLock();
using UserGuard = std::unique_lock<std::mutex>;

struct WindowClass;
class ThreadQueue;

enum class WindowState { Alive, Destroying, Dead };

struct Window : std::enable_shared_from_this<Window> {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    std::shared_ptr<ThreadQueue> queue;  // of the thread the window belongs to
    WindowState state = WindowState::Alive;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0;  // child windows: the id given as menu
    LONG_PTR userData = 0;
    WNDPROC proc = nullptr;
    std::vector<uint8_t> extra;
    RECT rect{};
    Window* parent = nullptr;  // WS_CHILD windows only; the parent outlives its children
    HWND owner = nullptr;      // top-level windows only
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

// Names compared as Windows compares class names, titles and message names: each character
// upper-cased on its own (the process's ANSI code page read as Unicode).
bool EqualNames(std::string_view a, std::string_view b);

// Calls the window's current procedure without the lock (the caller must not hold it); 0 when
// the window is gone.
LRESULT CallProcedure(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam,
                      LPARAM lParam);

}  // namespace zeq::ui
