// Stand-ins for the skinned buttons until they are drawn: they stay the plain push buttons of
// their templates (their WM_COMMAND reaches the dialog).
#include "client/SkinButton.h"

// The base gets a null and a zero here because the control is bound later, when Init passes the
// parent and id to Attach.
CBitmapButton::CBitmapButton() : CBaseCtrl(nullptr, 0) {}
CBitmapButton::~CBitmapButton() = default;
// Binds to a control through Attach and gives up with FALSE before touching the caption if that
// fails. The unnamed parameters, among them the position and the click message, are ignored, so
// callers may pass zeros for them.
BOOL CBitmapButton::Init(HWND parent, int controlId, int, int, int, int, int, BOOL, LPCSTR caption,
                         UINT, UINT, const RECT*, BOOL) {
    if (!Attach(parent, controlId)) {
        return FALSE;
    }
    // A null caption keeps the text the control already has. The result of setting the text is not
    // checked, so Init still returns TRUE once attached.
    if (caption != nullptr) {
        SetWindowTextA(m_hwnd, caption);
    }
    return TRUE;
}
BOOL CBitmapButton::InitDefault(HWND parent, int controlId, LPCSTR caption, UINT clickMessage) {
    return Init(parent, controlId, 0, 0, 0, 0, 0, FALSE, caption, clickMessage, 0, nullptr, TRUE);
}
BOOL CBitmapButton::EndHover() { return TRUE; }
BOOL CBitmapButton::SetCaption(LPCSTR text) {
    return m_hwnd != nullptr && SetWindowTextA(m_hwnd, text);
}
BOOL CBitmapButton::SetResourcePath(LPCSTR) { return TRUE; }
// Only records the flag: nothing is repainted, and GetState does not consult it.
BOOL CBitmapButton::SetChecked(BOOL checked) {
    m_checked = checked;
    return TRUE;
}
// Stores the value without creating a font or sending one to the control.
BOOL CBitmapButton::SetFontWeight(int weight) {
    m_fontWeight = weight;
    return TRUE;
}
BOOL CBitmapButton::SetFontHeight(int height) {
    m_fontHeight = height;
    return TRUE;
}
// The result is not a success flag: EnableWindow returns nonzero if the window was disabled
// before. Enable(FALSE) on an enabled button therefore returns FALSE although it worked; a null
// m_hwnd also gives FALSE.
BOOL CBitmapButton::Enable(BOOL enable) {
    return m_hwnd != nullptr && EnableWindow(m_hwnd, enable);
}
BOOL CBitmapButton::SetStateTextColour(COLORREF, int) { return TRUE; }
// Marks the whole client area for a later WM_PAINT rather than painting at once; the FALSE leaves
// the background unerased.
BOOL CBitmapButton::Redraw() {
    return m_hwnd != nullptr && InvalidateRect(m_hwnd, nullptr, FALSE);
}
LRESULT CBitmapButton::OnPaint(WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::OnPaint(wParam, lParam);
}
LRESULT CBitmapButton::OnLButtonDown(WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::OnLButtonDown(wParam, lParam);
}
LRESULT CBitmapButton::OnLButtonUp(WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::OnLButtonUp(wParam, lParam);
}
LRESULT CBitmapButton::OnRButtonDown(WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::OnRButtonDown(wParam, lParam);
}
LRESULT CBitmapButton::OnRButtonUp(WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::OnRButtonUp(wParam, lParam);
}
LRESULT CBitmapButton::OnMouseMove(WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::OnMouseMove(wParam, lParam);
}
// Stays at kStateNormal even after SetChecked(TRUE) or Enable(FALSE).
int CBitmapButton::GetState() const { return kStateNormal; }

CSkinButton::CSkinButton() = default;
CSkinButton::~CSkinButton() = default;
BOOL CSkinButton::InitDefault(HWND parent, int controlId, LPCSTR caption, UINT clickMessage) {
    return InitWith(parent, controlId, 0, 0, 0, 0, 0, FALSE, caption, clickMessage);
}
// Shared step for InitDefault and CPageButton::InitPage. It replaces the unnamed arguments with
// zeros and FALSE before calling Init.
BOOL CSkinButton::InitWith(HWND parent, int controlId, int, int, int, int, int, BOOL,
                           LPCSTR caption, UINT clickMessage) {
    return Init(parent, controlId, 0, 0, 0, 0, 0, FALSE, caption, clickMessage, 0, nullptr, TRUE);
}
LRESULT CSkinButton::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::DefaultProc(message, wParam, lParam);
}
// Calls CBaseCtrl directly, as do the mouse handlers below, so logic added to
// CBitmapButton::OnLButtonDown would not run from here.
LRESULT CSkinButton::OnLButtonDown(WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::OnLButtonDown(wParam, lParam);
}
LRESULT CSkinButton::OnLButtonUp(WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::OnLButtonUp(wParam, lParam);
}
LRESULT CSkinButton::OnRButtonDown(WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::OnRButtonDown(wParam, lParam);
}
LRESULT CSkinButton::OnRButtonUp(WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::OnRButtonUp(wParam, lParam);
}
LRESULT CSkinButton::OnMouseMove(WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::OnMouseMove(wParam, lParam);
}
// The last three arguments are dropped; the rest reach Init by way of InitWith, whose result is
// returned.
BOOL CPageButton::InitPage(HWND parent, int controlId, LPCSTR caption, UINT clickMessage, UINT,
                           const RECT*, BOOL) {
    return InitWith(parent, controlId, 0, 0, 0, 0, 0, FALSE, caption, clickMessage);
}
