// Drag and drop between the windows of the process: the registered drop targets and the modal
// drag loop.
#include <map>
#include <mutex>

#include "platform/ui/ole2.h"

namespace zeq::ui {
namespace {

// Counted per thread, so RegisterDragDrop works only on a thread that has called OleInitialize
// itself.
thread_local int t_oleInitialised = 0;

constexpr char kTrackerClass[] = "ZeqDragTracker";

// Each map entry owns one reference to its target, taken by RegisterDragDrop and given back by
// RevokeDragDrop; `lock` guards the map.
struct Targets {
    std::mutex lock;
    std::map<HWND, IDropTarget*> byWindow;
};
Targets& DropTargets() {
    // Allocated once and never deleted, so the table is still usable while static objects are
    // being destroyed at exit.
    static auto* targets = new Targets;
    return *targets;
}

// The drop target of the window or of its nearest ancestor that has one, with a reference for
// the caller (the window it belongs to in `owner`).
IDropTarget* TargetAt(POINT point, HWND& owner) {
    Targets& targets = DropTargets();
    std::lock_guard lk(targets.lock);
    for (HWND w = WindowFromPoint(point); w; w = GetParent(w)) {
        const auto it = targets.byWindow.find(w);
        if (it != targets.byWindow.end()) {
            owner = w;
            // The reference is taken under the lock; otherwise a RevokeDragDrop on another thread
            // could release the target between the lookup and its use.
            it->second->AddRef();
            return it->second;
        }
    }
    owner = nullptr;
    return nullptr;
}

DWORD KeyState() {
    DWORD keys = 0;
    const std::pair<int, DWORD> map[] = {{VK_LBUTTON, MK_LBUTTON}, {VK_RBUTTON, MK_RBUTTON},
                                         {VK_MBUTTON, MK_MBUTTON}, {VK_SHIFT, MK_SHIFT},
                                         {VK_CONTROL, MK_CONTROL}, {VK_MENU, MK_ALT}};
    for (const auto& [key, bit] : map) {
        keys |= (GetKeyState(key) & 0x8000) ? bit : 0;
    }
    return keys;
}

// One drag: the target the cursor is over and the effect it would take.
class Drag {
public:
    // `data` and `source` are held without a reference of their own, so the caller of DoDragDrop
    // has to keep them alive for the whole drag.
    Drag(IDataObject* data, IDropSource* source, DWORD okEffects)
        : m_data(data), m_source(source), m_ok(okEffects) {}
    // A drag that ends without a drop still has its target here, which then gets its DragLeave;
    // after a completed Drop there is none left to tell.
    ~Drag() { Leave(); }

    // The cursor is at `point` with the keys: enter, leave or move over the target there.
    void Track(POINT point, DWORD keys) {
        m_point = POINTL{point.x, point.y};
        HWND window = nullptr;
        IDropTarget* target = TargetAt(point, window);
        DWORD effect = m_ok;
        // Windows are compared, not targets, so one target registered for two windows sees a leave
        // and a new enter. The old target is left before the new one is entered, and the reference
        // from TargetAt passes to m_target.
        if (window != m_window) {
            Leave();
            m_window = window;
            m_target = target;
            if (m_target && FAILED(m_target->DragEnter(m_data, keys, m_point, &effect))) {
                effect = DROPEFFECT_NONE;
            }
        } else {
            if (target) {
                target->Release();  // the one held already
            }
            if (m_target && FAILED(m_target->DragOver(keys, m_point, &effect))) {
                effect = DROPEFFECT_NONE;
            }
        }
        // The target's answer is cut down to the effects the source allows, so a target cannot
        // choose a move when only a copy was offered.
        m_effect = m_target ? effect & m_ok : DROPEFFECT_NONE;
        m_source->GiveFeedback(m_effect);
    }
    HRESULT Drop(DWORD keys, DWORD* effect) {
        *effect = DROPEFFECT_NONE;
        // Returning with m_target still set is intended: the destructor then sends the DragLeave
        // that a refused drop needs.
        if (!m_target || m_effect == DROPEFFECT_NONE) {
            return DRAGDROP_S_CANCEL;
        }
        DWORD taken = m_ok;
        if (FAILED(m_target->Drop(m_data, keys, m_point, &taken))) {
            taken = DROPEFFECT_NONE;
        }
        // Cleared after Drop so that Leave does nothing later: a target gets either Drop or
        // DragLeave to end its visit, not both.
        m_target->Release();
        m_target = nullptr;
        m_window = nullptr;
        *effect = taken & m_ok;
        return DRAGDROP_S_DROP;
    }
    void Leave() {
        if (m_target) {
            m_target->DragLeave();
            m_target->Release();
        }
        m_target = nullptr;
        m_window = nullptr;
    }

private:
    IDataObject* m_data;
    IDropSource* m_source;
    DWORD m_ok;
    HWND m_window = nullptr;
    IDropTarget* m_target = nullptr;
    DWORD m_effect = DROPEFFECT_NONE;
    POINTL m_point{};
};

// A hidden window of the drag that holds the mouse capture.
HWND MakeTracker() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = kTrackerClass;
        RegisterClassA(&wc);
    });
    return CreateWindowExA(0, kTrackerClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// The loop of the drag, until the source drops or cancels (or the capture is lost, or the
// thread is told to quit).
HRESULT RunDrag(Drag& drag, IDropSource* source, HWND tracker, DWORD* effect) {
    bool escape = false;
    for (;;) {
        // The source is asked before each message is fetched, so a button release or Escape
        // handled in one round ends the drag at the start of the next.
        const HRESULT go = source->QueryContinueDrag(escape, KeyState());
        if (go == DRAGDROP_S_DROP) {
            return drag.Drop(KeyState(), effect);
        }
        if (go != S_OK || GetCapture() != tracker) {
            return DRAGDROP_S_CANCEL;
        }
        MSG msg;
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
            // GetMessageA has taken WM_QUIT off the queue; it is posted again with its exit code
            // so that the message loop outside the drag ends too.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return DRAGDROP_S_CANCEL;
        }
        const bool mouse = msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST;
        const bool key = msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST;
        // Mouse and keyboard input steers the drag and is not dispatched to windows; other
        // messages are, so that windows keep painting and timers keep running.
        if (mouse || key) {
            escape = escape || (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE);
            drag.Track(msg.pt, KeyState());
        } else {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

HRESULT WINAPI OleInitialize(LPVOID reserved) {
    const HRESULT hr = CoInitialize(reserved);
    if (SUCCEEDED(hr)) {
        ++t_oleInitialised;
    }
    return hr;
}

void WINAPI OleUninitialize() {
    // A surplus call is ignored, so CoUninitialize is not called more often than OleInitialize
    // succeeded on this thread.
    if (t_oleInitialised > 0) {
        --t_oleInitialised;
        CoUninitialize();
    }
}

void WINAPI ReleaseStgMedium(STGMEDIUM* medium) {
    if (!medium) {
        return;
    }
    // When a release object is given, it is responsible for the storage, and freeing the handle
    // here as well would free it twice.
    if (medium->pUnkForRelease) {
        medium->pUnkForRelease->Release();
    } else if (medium->tymed == TYMED_HGLOBAL) {
        GlobalFree(medium->hGlobal);
    }
    *medium = STGMEDIUM{};
}

HRESULT WINAPI RegisterDragDrop(HWND window, IDropTarget* target) {
    if (t_oleInitialised == 0) {
        return CO_E_NOTINITIALIZED;
    }
    if (!target) {
        return E_INVALIDARG;
    }
    if (!IsWindow(window)) {
        return DRAGDROP_E_INVALIDHWND;
    }
    Targets& targets = DropTargets();
    std::lock_guard lk(targets.lock);
    if (!targets.byWindow.emplace(window, target).second) {
        return DRAGDROP_E_ALREADYREGISTERED;
    }
    // Only reached once the entry is in the map, so a refused registration leaves the target's
    // reference count alone.
    target->AddRef();
    return S_OK;
}

HRESULT WINAPI RevokeDragDrop(HWND window) {
    IDropTarget* target = nullptr;
    {
        Targets& targets = DropTargets();
        std::lock_guard lk(targets.lock);
        const auto it = targets.byWindow.find(window);
        if (it == targets.byWindow.end()) {
            return DRAGDROP_E_NOTREGISTERED;
        }
        target = it->second;
        targets.byWindow.erase(it);
    }
    // Released outside the lock, since this may destroy the target and its destructor may call
    // back into these functions, while std::mutex cannot be locked again by the same thread.
    target->Release();
    return S_OK;
}

HRESULT WINAPI DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect) {
    if (!data || !source || !effect) {
        return E_INVALIDARG;
    }
    *effect = DROPEFFECT_NONE;
    const HWND tracker = MakeTracker();
    if (!tracker) {
        return E_OUTOFMEMORY;
    }
    SetCapture(tracker);
    HRESULT result = DRAGDROP_S_CANCEL;
    {
        Drag drag(data, source, okEffects);
        POINT at{};
        GetCursorPos(&at);
        // Enters the target already under the cursor, so that a drop without any mouse movement
        // still finds it.
        drag.Track(at, KeyState());
        result = RunDrag(drag, source, tracker, effect);
    }
    // If another window has taken the capture, which also ends RunDrag, it must keep it.
    if (GetCapture() == tracker) {
        ReleaseCapture();
    }
    DestroyWindow(tracker);
    return result;
}
