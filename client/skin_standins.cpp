// Stand-ins for the skin classes until the skinned painting exists: skinned buttons stay the
// plain push buttons of their templates (their WM_COMMAND reaches the dialog), the static control
// only hands out brushes, and the tool tips record each balloon asked for.
#include "client/BalloonToolTips.h"
#include "client/SkinButton.h"
#include "client/StaticCtrl.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

CSkinButton::CSkinButton() = default;
CSkinButton::~CSkinButton() = default;

BOOL CSkinButton::InitWith(HWND parent, int controlId, int, int, int, int, int, BOOL, LPCSTR caption,
                           UINT) {
    m_window = GetDlgItem(parent, controlId);
    if (m_window == nullptr) {
        return FALSE;
    }
    if (caption != nullptr) {
        SetWindowTextA(m_window, caption);
    }
    return TRUE;
}

BOOL CSkinButton::InitDefault(HWND parent, int controlId, LPCSTR caption, UINT clickMessage) {
    return InitWith(parent, controlId, 0, 0, 0, 0, 0, FALSE, caption, clickMessage);
}

BOOL CSkinButton::EndHover() { return TRUE; }

BOOL CSkinButton::SetCaption(LPCSTR text) {
    return m_window != nullptr && SetWindowTextA(m_window, text);
}

BOOL CSkinButton::SetResourcePath(LPCSTR) { return TRUE; }

BOOL CSkinButton::SetChecked(BOOL checked) {
    m_checked = checked;
    return TRUE;
}

BOOL CSkinButton::Enable(BOOL enable) {
    return m_window != nullptr && EnableWindow(m_window, enable);
}

BOOL CSkinButton::Redraw() {
    return m_window != nullptr && InvalidateRect(m_window, nullptr, FALSE);
}

BOOL CPageButton::InitPage(HWND parent, int controlId, LPCSTR caption, UINT clickMessage, UINT,
                           const RECT*, BOOL) {
    return InitWith(parent, controlId, 0, 0, 0, 0, 0, FALSE, caption, clickMessage);
}

CStaticCtrl::CStaticCtrl() = default;

CStaticCtrl::~CStaticCtrl() {
    DeleteBackground();
}

BOOL CStaticCtrl::Create(HWND parent, int controlId, BOOL) {
    return parent != nullptr && controlId != 0;
}

HBRUSH CStaticCtrl::ColorStatic(HDC dc, HWND window) {
    return ColorStaticWith(dc, window, COLOR_BTNFACE, 0);
}

HBRUSH CStaticCtrl::ColorStaticWith(HDC dc, HWND, int systemColour, COLORREF textColour) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, textColour);
    return m_background != nullptr ? m_background : GetSysColorBrush(systemColour);
}

HBRUSH CStaticCtrl::ColorStaticTransparent(HDC dc, HWND) {
    SetBkMode(dc, TRANSPARENT);
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

BOOL CStaticCtrl::SetBackground(COLORREF colour) {
    DeleteBackground();
    m_background = CreateSolidBrush(colour);
    return m_background != nullptr;
}

BOOL CStaticCtrl::DeleteBackground() {
    if (m_background != nullptr) {
        DeleteObject(m_background);
        m_background = nullptr;
    }
    return TRUE;
}

CBalloonToolTips::CBalloonToolTips() = default;
CBalloonToolTips::~CBalloonToolTips() = default;

BOOL CBalloonToolTips::Create(HWND owner, int, int, int) {
    m_owner = owner;
    return owner != nullptr;
}

BOOL CBalloonToolTips::ShowTool(HWND window, LPCSTR text, DWORD options, const POINT* point, LPCSTR,
                                int iconCode, int, DWORD) {
    if (text == nullptr) {
        return FALSE;
    }
    m_shown.push_back(Shown{window, text, options, point != nullptr ? *point : POINT{},
                            point != nullptr, iconCode});
    return TRUE;
}

BOOL CBalloonToolTips::RelayEvent(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
