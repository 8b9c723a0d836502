// The window calls that see the top-level windows of every process of the machine.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/ui/input_idle.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_directory.h"
#include "platform/win32/process.h"
#include "platform/win32/synch.h"

namespace zeq::ui {
namespace {

// The machine's top-level windows this process may see, its own first, as the directory lists
// them.
std::vector<DirectoryEntry> MachineWindows() {
    std::vector<DirectoryEntry> all;
    {
        UserGuard lk(UserLock());
        for (const auto& w : TopLevelWindows()) {
            if (w->state == WindowState::Alive) {
                all.push_back(DirectoryEntry{w->handle, static_cast<DWORD>(::getpid()),
                                             w->queue->ThreadId(), w->owner, w->style,
                                             w->windowClass->name, w->title});
            }
        }
    }
    std::vector<DirectoryEntry> foreign = ForeignWindows();
    std::move(foreign.begin(), foreign.end(), std::back_inserter(all));
    return all;
}

bool Matches(const DirectoryEntry& e, LPCSTR className, LPCSTR title) {
    if (className && IS_INTRESOURCE(className)) {
        // An atom names a class of this process only.
        if (IsForeignWindow(e.window)) {
            return false;
        }
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(e.window, false);
        if (!w || !ClassIs(*w->windowClass, className)) {
            return false;
        }
    } else if (className && !EqualNames(e.className, className)) {
        return false;
    }
    return !title || EqualNames(e.title, title);
}

}  // namespace

HWND FindTopLevelWindow(HWND after, LPCSTR className, LPCSTR title) {
    const std::vector<DirectoryEntry> all = MachineWindows();
    auto it = all.begin();
    if (after) {
        it = std::find_if(all.begin(), all.end(),
                          [&](const DirectoryEntry& e) { return e.window == after; });
        if (it == all.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        ++it;
    }
    it = std::find_if(it, all.end(),
                      [&](const DirectoryEntry& e) { return Matches(e, className, title); });
    if (it == all.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return it->window;
}

}  // namespace zeq::ui

using namespace zeq::ui;

BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const DirectoryEntry& e : MachineWindows()) {
        // A window destroyed by an earlier callback is passed over.
        if (IsWindow(e.window) && !proc(e.window, lParam)) {
            return FALSE;
        }
    }
    return TRUE;
}

HWND WINAPI GetLastActivePopup(HWND window) {
    if (IsForeignWindow(window)) {
        std::optional<uint64_t> popup = AskAbout(window, PortOp::LastPopup);
        return popup ? reinterpret_cast<HWND>(static_cast<uintptr_t>(*popup)) : nullptr;
    }
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return nullptr;
    }
    // The thread's active window when the window owns it and it is shown.
    std::shared_ptr<Window> active = WindowOf(w->queue->active, false);
    if (active && active->owner == window && (active->style & WS_VISIBLE)) {
        return active->handle;
    }
    return window;
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    if (IsForeignWindow(window)) {
        std::optional<uint64_t> ids = AskAbout(window, PortOp::ThreadProcess);
        if (processId) {
            *processId = ids ? static_cast<DWORD>(*ids >> 32) : 0;
        }
        return ids ? static_cast<DWORD>(*ids) : 0;
    }
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (processId) {
        *processId = w ? static_cast<DWORD>(::getpid()) : 0;
    }
    return w ? w->queue->ThreadId() : 0;
}

namespace {

BOOL CALLBACK FindWindowOfProcess(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<std::pair<DWORD, bool>*>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    search->second = processId == search->first;
    return !search->second;
}

}  // namespace

DWORD WINAPI WaitForInputIdle(HANDLE process, DWORD milliseconds) {
    const pid_t pid = zeq::win32::ProcessIdOf(process);
    if (pid == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // The steady clock, not the tick count: a tick count read in the middle of its millisecond
    // would end the wait up to a millisecond before the caller's bound.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::pair<DWORD, bool> search{static_cast<DWORD>(pid), false};
        EnumWindows(FindWindowOfProcess, reinterpret_cast<LPARAM>(&search));
        if (search.second) {
            return 0;
        }
        if (milliseconds != INFINITE &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds)) {
            return WAIT_TIMEOUT;
        }
        if (WaitForSingleObject(process, 20) == WAIT_OBJECT_0) {
            return WAIT_FAILED;  // it ended without a window
        }
    }
}
