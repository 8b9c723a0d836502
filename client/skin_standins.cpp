// Stand-ins for the skin classes until the skinned painting exists: the static control only
// hands out brushes.
#include "client/StaticCtrl.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

// Answers a static control's colour requests by preparing the device context and returning a
// brush: the object's own solid one once SetBackground has made it, otherwise a system colour
// brush. The object owns m_background and frees it on replacement and on destruction.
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
    // The old brush goes first, as overwriting its handle would leak it. If CreateSolidBrush then
    // fails, the field is null and ColorStaticWith falls back to the system colour.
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
