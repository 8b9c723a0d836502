#include "platform/mfc/form_view.h"

#include "platform/mfc/frame.h"
#include "platform/mfc/module_state.h"

namespace {

INT_PTR CALLBACK FormProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

}  // namespace

BOOL CFormView::Create(LPCSTR, LPCSTR, DWORD style, const RECT& rect, CWnd* parent, UINT id, CCreateContext*) {
    const LPCSTR name = MAKEINTRESOURCEA(m_nIDTemplate);
    const HWND form = ::CreateDialogParamA(AfxFindResourceHandle(name, RT_DIALOG), name,
                                           parent ? parent->GetSafeHwnd() : nullptr, FormProc, 0);
    if (!form) {
        return FALSE;
    }
    // No scroll bars: the form is laid out to the view's size.
    ::SetWindowLongPtrA(form, GWL_STYLE,
                        ::GetWindowLongPtrA(form, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_HSCROLL | WS_VSCROLL));
    if (parent) {
        ::SetWindowLongPtrA(form, GWLP_ID, static_cast<LONG_PTR>(id));
    }
    if (!SubclassWindow(form)) {
        ::DestroyWindow(form);
        return FALSE;
    }
    RECT made{};
    GetWindowRect(&made);
    m_sizeTemplate = SIZE{made.right - made.left, made.bottom - made.top};
    if (rect.right > rect.left && rect.bottom > rect.top) {
        MoveWindow(&rect);
    }
    if (style & WS_VISIBLE) {
        ShowWindow(SW_SHOW);
    }
    return TRUE;
}

void CFormView::ResizeParentToFit() {
    CFrameWnd* owner = GetParentFrame();
    const HWND parent = owner ? owner->GetSafeHwnd() : nullptr;
    if (!parent || parent != ::GetParent(m_hWnd)) {
        return;  // only a frame whose pane the form is
    }
    RECT frame{}, client{};
    ::GetWindowRect(parent, &frame);
    ::GetClientRect(parent, &client);
    ::SetWindowPos(parent, nullptr, 0, 0, frame.right - frame.left - client.right + m_sizeTemplate.cx,
                   frame.bottom - frame.top - client.bottom + m_sizeTemplate.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CFormView::OnActivateFrame(UINT state, CFrameWnd*) {
    const HWND focus = ::GetFocus();
    if (state == WA_INACTIVE && focus && ::IsChild(m_hWnd, focus)) {
        m_hWndFocus = focus;
    }
}

LRESULT CFormView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETFOCUS && m_hWndFocus && ::IsChild(m_hWnd, m_hWndFocus) && ::IsWindowVisible(m_hWndFocus) &&
        ::IsWindowEnabled(m_hWndFocus)) {
        ::SetFocus(m_hWndFocus);
        return 0;
    }
    return CView::WindowProc(message, wParam, lParam);
}
