// Stand-ins for the skin classes until the skinned painting exists: the background painter
// paints nothing, skinned buttons stay the plain push buttons of their templates (their
// WM_COMMAND reaches the dialog), and the tool tips
// record each balloon asked for.
#include "client/BalloonToolTips.h"
#include "client/SkinBackground.h"
#include "client/SkinButton.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

CSkinBackground::CSkinBackground() = default;
CSkinBackground::~CSkinBackground() = default;
BOOL CSkinBackground::LoadResourceModule(LPCSTR path) { return path != nullptr && *path != '\0'; }
BOOL CSkinBackground::LoadResources3(int, int, int) { return TRUE; }
BOOL CSkinBackground::SetRatio(int, int) { return TRUE; }
BOOL CSkinBackground::SetTargetRect(int, int, int, int) { return TRUE; }
HBITMAP CSkinBackground::Compose(HWND, int, int, COLORREF, COLORREF*) { return nullptr; }
BOOL CSkinBackground::Draw(HWND, HDC, int, BOOL) { return TRUE; }
BOOL CSkinBackground::ClearTexts() { return TRUE; }
BOOL CSkinBackground::AddTextInRect(const RECT&, LPCSTR, UINT, int, int, BOOL, BOOL, COLORREF) {
    return TRUE;
}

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
