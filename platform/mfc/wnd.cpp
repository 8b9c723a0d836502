#include "platform/mfc/wnd.h"

#include <memory>
#include <unordered_map>

#include "platform/mfc/module_state.h"
#include "platform/win32/threads.h"

namespace {

// What a thread keeps: its windows' objects, the temporary ones, the object waiting for its
// window in Create, and the message being handled (for Default).
struct ThreadState {
    std::unordered_map<HWND, CWnd*> permanent;
    std::unordered_map<HWND, std::unique_ptr<CWnd>> temporary;
    CWnd* wndInit = nullptr;
    HHOOK cbtHook = nullptr;
    MSG current{};
    ~ThreadState() {
        for (auto& [window, object] : temporary) {
            object->m_hWnd = nullptr;  // a temporary object never owns its window
        }
        if (cbtHook) {
            UnhookWindowsHookEx(cbtHook);
        }
    }
};

ThreadState& State() {
    thread_local ThreadState state;
    return state;
}

}  // namespace

const CWnd CWnd::wndTop(HWND_TOP);

CWnd::~CWnd() {
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
        ::DestroyWindow(m_hWnd);  // WM_NCDESTROY detaches it
    }
    if (m_hWnd) {
        Detach();
    }
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
    auto& map = State().permanent;
    const auto it = map.find(window);
    return it == map.end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND window) {
    if (!window) {
        return nullptr;
    }
    if (CWnd* bound = FromHandlePermanent(window)) {
        return bound;
    }
    auto& temp = State().temporary[window];
    if (!temp) {
        temp.reset(new CWnd(window));
    }
    return temp.get();
}

void AfxDeleteTempMap() {
    for (auto& [window, object] : State().temporary) {
        object->m_hWnd = nullptr;  // a temporary object never owns its window
    }
    State().temporary.clear();
}

BOOL CWnd::Attach(HWND window) {
    if (!window || m_hWnd || FromHandlePermanent(window)) {
        return FALSE;
    }
    auto& temp = State().temporary;
    if (const auto it = temp.find(window); it != temp.end()) {
        it->second->m_hWnd = nullptr;
        temp.erase(it);  // the window has an object of its own now
    }
    State().permanent[window] = this;
    m_hWnd = window;
    return TRUE;
}

HWND CWnd::Detach() {
    const HWND window = m_hWnd;
    if (window) {
        auto& map = State().permanent;
        if (const auto it = map.find(window); it != map.end() && it->second == this) {
            map.erase(it);
        }
    }
    m_hWnd = nullptr;
    return window;
}

BOOL CWnd::SubclassWindow(HWND window) {
    if (!Attach(window)) {
        return FALSE;
    }
    const auto previous =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    if (!previous) {
        Detach();
        return FALSE;
    }
    if (previous != &AfxWndProc) {
        m_pfnSuper = previous;
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    const HWND item = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
    return item && SubclassWindow(item);
}

HWND CWnd::UnsubclassWindow() {
    if (m_hWnd && m_pfnSuper) {
        SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    }
    m_pfnSuper = nullptr;
    return Detach();
}

// The creation hook: the window being created is bound to the object waiting in Create before
// its procedure sees any message.
LRESULT CALLBACK AfxCbtHook(int code, WPARAM wParam, LPARAM lParam) {
    ThreadState& state = State();
    if (code == HCBT_CREATEWND && state.wndInit) {
        CWnd* object = state.wndInit;
        state.wndInit = nullptr;
        object->BindCreated(reinterpret_cast<HWND>(wParam));
    }
    return CallNextHookEx(state.cbtHook, code, wParam, lParam);
}

void CWnd::BindCreated(HWND window) {
    if (Attach(window)) {
        const auto previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
        m_pfnSuper = previous != &AfxWndProc ? previous : nullptr;
    }
}

CWnd* CWnd::BeginBindingCreated() {
    ThreadState& state = State();
    if (!state.cbtHook) {
        state.cbtHook = SetWindowsHookExA(WH_CBT, &AfxCbtHook, nullptr, GetCurrentThreadId());
    }
    CWnd* const outer = state.wndInit;  // a window made while another one is being created
    state.wndInit = this;
    return outer;
}

void CWnd::EndBindingCreated(CWnd* outer) { State().wndInit = outer; }

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menuOrId, LPVOID param) {
    if (m_hWnd) {
        return FALSE;
    }
    const HWND window = WhileBindingCreated([&] {
        return CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent, menuOrId,
                               AfxGetInstanceHandle(), param);
    });
    if (!window) {
        Detach();  // bound by the hook, then refused by WM_NCCREATE or WM_CREATE
        m_pfnSuper = nullptr;
        return FALSE;
    }
    return m_hWnd == window;
}

BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  LPVOID param) {
    return CreateEx(0, className, windowName, style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::DestroyWindow() { return m_hWnd && ::DestroyWindow(m_hWnd); }

LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* object = CWnd::FromHandlePermanent(window);
    if (!object) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    ThreadState& state = State();
    const MSG outer = state.current;
    state.current = MSG{window, message, wParam, lParam, 0, {}};
    const LRESULT result = object->WindowProc(message, wParam, lParam);
    state.current = outer;
    if (message == WM_NCDESTROY) {
        object->m_pfnSuper = nullptr;
        object->Detach();
        object->PostNcDestroy();
    }
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_NOTIFY) {
        return OnNotify(wParam, lParam, result);
    }
    if (message == WM_COMMAND && OnCommand(wParam, lParam)) {
        *result = 0;
        return TRUE;
    }
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(GetMessageMap(), message, 0, 0);
    return entry && entry->pfn(this, 0, wParam, lParam, result);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header) {
        return FALSE;
    }
    AFX_NOTIFY notify{result, header};
    // Routed by the control id of the window that tells: a tool tip's idFrom may be a window
    // handle (TTF_IDISHWND), which no id range of a message map holds.
    const UINT id = header->hwndFrom != nullptr ? static_cast<UINT>(::GetDlgCtrlID(header->hwndFrom))
                                                : static_cast<UINT>(header->idFrom);
    return OnCmdMsg(id, static_cast<int>(MAKELONG(0, WM_NOTIFY)), &notify, nullptr);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    // A menu item's, an accelerator's (code 1) or a button's command; other codes as they are.
    const int code = lParam == 0 ? CN_COMMAND : HIWORD(wParam);
    return OnCmdMsg(LOWORD(wParam), code, nullptr, nullptr);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_pfnSuper ? CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam)
                      : DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    const MSG& m = State().current;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }

void CWnd::ScreenToClient(LPRECT rect) const {
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(rect), 2);
}

void CWnd::ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }

void CWnd::ClientToScreen(LPRECT rect) const {
    MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(rect), 2);
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}

CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
void CWnd::Invalidate(BOOL erase) { InvalidateRect(m_hWnd, nullptr, erase); }
