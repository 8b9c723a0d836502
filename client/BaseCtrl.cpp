/*
 * Ties a C++ object to a control through two window slots: the user data holds the object and the
 * window procedure becomes CtrlProc. Each message then runs from CtrlProc to WindowProc to a
 * virtual handler, and from the base handlers on to DefaultProc. Attach has to find the control
 * before Subclass can take it over, and OnDestroy undoes what Subclass did. The handler's result
 * steers the end of the path: CtrlProc answers 0 with the system's default processing and returns
 * any other value as it is.
 */
#include "client/BaseCtrl.h"

#include "platform/ui/wingdi.h"

CBaseCtrl::CBaseCtrl(HWND parent, int controlId) {
    // During construction virtual calls stay in this class, so the OnAttach that Attach calls here
    // is the base one. A derived class whose OnAttach must run has to call it, or Attach, from its
    // own constructor.
    CBaseCtrl::Attach(parent, controlId);
}

CBaseCtrl::~CBaseCtrl() {
    // The derived part is already gone here, so messages that DestroyWindow sends to this object
    // reach the base handlers only.
    if (m_ownedWindow != nullptr) {
        DestroyWindow(m_ownedWindow);
    }
    CBaseCtrl::OnDestroy();
}

BOOL CBaseCtrl::Subclass() {
    // The user data goes in before the procedure, so that CtrlProc finds the object from its first
    // message on. Call this once per attached control: a second call would save CtrlProc itself as
    // the old procedure.
    SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_savedProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CtrlProc)));
    return TRUE;
}

BOOL CBaseCtrl::Attach(HWND parent, int controlId) {
    // Parent and id stay stored when the lookup fails. The null m_hwnd then marks the object as
    // unattached, and PostToCtrl, SendToCtrl and OnDestroy do nothing.
    m_parent = parent;
    m_controlId = controlId;
    m_hwnd = GetDlgItem(parent, controlId);
    if (m_hwnd == nullptr) {
        return FALSE;
    }
    OnAttach();
    return TRUE;
}

HWND CBaseCtrl::GetParentHwnd() const {
    return m_parent;
}

LRESULT CBaseCtrl::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_MOUSEMOVE) {
        // Mouse moves are ignored while another application is in front.
        const HWND front = GetForegroundWindow();
        // The control, its dialog and the dialog's parent count as being in front. The 0 below
        // makes CtrlProc pass the move to DefWindowProcA, so only OnMouseMove misses it.
        if (front != hwnd && front != m_parent && front != GetParent(m_parent)) {
            return 0;
        }
    }
    switch (message) {
        case WM_DESTROY:
            return OnDestroy();
        case WM_PAINT:
            // The handler's result is dropped for a fixed 1, which keeps CtrlProc from running the
            // default painting after a derived control has painted.
            OnPaint(wParam, lParam);
            return 1;
        case WM_ERASEBKGND:
            return OnEraseBkgnd(wParam, lParam);
        case WM_KEYDOWN:
            return OnKeyDown(wParam, lParam);
        case WM_KEYUP:
            return OnKeyUp(wParam, lParam);
        case WM_COMMAND:
            return OnCommand(wParam, lParam);
        case WM_TIMER:
            return OnTimer(wParam, lParam);
        case WM_MOUSEMOVE:
            return OnMouseMove(wParam, lParam);
        case WM_LBUTTONDOWN:
            return OnLButtonDown(wParam, lParam);
        case WM_LBUTTONUP:
            return OnLButtonUp(wParam, lParam);
        case WM_LBUTTONDBLCLK:
            return OnLButtonDblClk(wParam, lParam);
        case WM_RBUTTONDOWN:
            return OnRButtonDown(wParam, lParam);
        case WM_RBUTTONUP:
            return OnRButtonUp(wParam, lParam);
        case WM_RBUTTONDBLCLK:
            return OnRButtonDblClk(wParam, lParam);
        case WM_MOUSEWHEEL:
            return OnMouseWheel(wParam, lParam);
        default:
            return DefaultProc(message, wParam, lParam);
    }
}

LRESULT CBaseCtrl::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(m_hwnd, message, wParam, lParam);
}

LRESULT CBaseCtrl::OnDestroy() {
    if (m_hwnd == nullptr) {
        return 0;
    }
    // Only what this object changed goes back: a control never subclassed keeps its user data
    // and its procedure.
    if (GetWindowLongPtrA(m_hwnd, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this)) {
        SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, 0);
    }
    // This runs at WM_DESTROY and again from the destructor. Clearing the saved procedure makes
    // the second run leave the window's procedure alone.
    if (m_savedProc != nullptr) {
        SetWindowLongPtrA(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_savedProc));
        m_savedProc = nullptr;
    }
    return 0;
}

LRESULT CBaseCtrl::OnCommand(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_COMMAND, wParam, lParam);
}

LRESULT CBaseCtrl::OnPaint(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_PAINT, wParam, lParam);
}

LRESULT CBaseCtrl::OnEraseBkgnd(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_ERASEBKGND, wParam, lParam);
}

LRESULT CBaseCtrl::OnKeyDown(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_KEYDOWN, wParam, lParam);
}

LRESULT CBaseCtrl::OnKeyUp(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_KEYUP, wParam, lParam);
}

LRESULT CBaseCtrl::OnLButtonDown(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_LBUTTONDOWN, wParam, lParam);
}

LRESULT CBaseCtrl::OnLButtonUp(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_LBUTTONUP, wParam, lParam);
}

LRESULT CBaseCtrl::OnLButtonDblClk(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_LBUTTONDBLCLK, wParam, lParam);
}

LRESULT CBaseCtrl::OnRButtonDown(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_RBUTTONDOWN, wParam, lParam);
}

LRESULT CBaseCtrl::OnRButtonUp(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_RBUTTONUP, wParam, lParam);
}

LRESULT CBaseCtrl::OnRButtonDblClk(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_RBUTTONDBLCLK, wParam, lParam);
}

LRESULT CBaseCtrl::OnMouseMove(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_MOUSEMOVE, wParam, lParam);
}

LRESULT CBaseCtrl::OnTimer(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_TIMER, wParam, lParam);
}

LRESULT CBaseCtrl::OnMouseWheel(WPARAM wParam, LPARAM lParam) {
    return DefaultProc(WM_MOUSEWHEEL, wParam, lParam);
}

BOOL CBaseCtrl::Reserved(DWORD /*value*/) {
    return TRUE;
}

LRESULT CBaseCtrl::PostToCtrl(UINT message, WPARAM wParam, LPARAM lParam) {
    // A 0 has two meanings here: there is no control, or PostMessageA could not queue the message.
    if (m_hwnd == nullptr) {
        return 0;
    }
    return PostMessageA(m_hwnd, message, wParam, lParam);
}

LRESULT CBaseCtrl::SendToCtrl(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hwnd == nullptr) {
        return 0;
    }
    return SendMessageA(m_hwnd, message, wParam, lParam);
}

BOOL CBaseCtrl::AddRectToRegion(HRGN region, const RECT* rect) {
    HRGN piece = CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
    // The region is both source and target, and CombineRgn copies the shape, so the piece can be
    // deleted at once. Right and bottom edges are exclusive: a rectangle 0, 0, 10, 5 adds 10 by 5
    // pixels.
    const int combined = CombineRgn(region, region, piece, RGN_OR);
    DeleteObject(piece);
    return combined == ERROR ? FALSE : TRUE;
}

BOOL CBaseCtrl::OnAttach() {
    return TRUE;
}

LRESULT CALLBACK CtrlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* control = reinterpret_cast<CBaseCtrl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (control == nullptr) {
        // Windows sends messages such as WM_NCCREATE before WM_CREATE. They find no object yet and
        // need the default answer, or the window would not be created.
        if (message != WM_CREATE) {
            return DefWindowProcA(hwnd, message, wParam, lParam);
        }
        // A window a control class made with its object as creation parameter.
        control = static_cast<CBaseCtrl*>(reinterpret_cast<const CREATESTRUCTA*>(lParam)->lpCreateParams);
        if (control == nullptr) {
            return DefWindowProcA(hwnd, message, wParam, lParam);
        }
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
        // The handle must be bound before WM_CREATE is dispatched, because DefaultProc works on
        // m_hwnd and not on the handle passed in.
        control->BindWindow(hwnd);
    }
    const LRESULT result = control->WindowProc(hwnd, message, wParam, lParam);
    // A handler that wants to suppress the default processing must return something other than 0.
    if (result == 0) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    return result;
}
