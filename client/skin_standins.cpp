// Stand-ins for the skin classes until the skinned painting exists: the background painter
// paints nothing and the static control only hands out brushes.
#include "client/SkinBackground.h"
#include "client/StaticCtrl.h"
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
