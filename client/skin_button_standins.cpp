// Stand-ins for the skinned buttons and bitmap controls until they are drawn: skinned buttons
// stay the plain push buttons of their templates (their WM_COMMAND reaches the dialog), bitmap
// and spin controls show nothing.
#include "client/SkinButton.h"
#include "client/SpinCtrl.h"

CBitmapButton::CBitmapButton() : CBaseCtrl(nullptr, 0) {}
CBitmapButton::~CBitmapButton() = default;
BOOL CBitmapButton::Init(HWND parent, int controlId, int, int, int, int, int, BOOL, LPCSTR caption,
                         UINT, UINT, const RECT*, BOOL) {
    if (!Attach(parent, controlId)) {
        return FALSE;
    }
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
BOOL CBitmapButton::SetChecked(BOOL checked) {
    m_checked = checked;
    return TRUE;
}
BOOL CBitmapButton::SetFontWeight(int weight) {
    m_fontWeight = weight;
    return TRUE;
}
BOOL CBitmapButton::SetFontHeight(int height) {
    m_fontHeight = height;
    return TRUE;
}
BOOL CBitmapButton::Enable(BOOL enable) {
    return m_hwnd != nullptr && EnableWindow(m_hwnd, enable);
}
BOOL CBitmapButton::SetStateTextColour(COLORREF, int) { return TRUE; }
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
int CBitmapButton::GetState() const { return kStateNormal; }

CSkinButton::CSkinButton() = default;
CSkinButton::~CSkinButton() = default;
BOOL CSkinButton::InitDefault(HWND parent, int controlId, LPCSTR caption, UINT clickMessage) {
    return InitWith(parent, controlId, 0, 0, 0, 0, 0, FALSE, caption, clickMessage);
}
BOOL CSkinButton::InitWith(HWND parent, int controlId, int, int, int, int, int, BOOL,
                           LPCSTR caption, UINT clickMessage) {
    return Init(parent, controlId, 0, 0, 0, 0, 0, FALSE, caption, clickMessage, 0, nullptr, TRUE);
}
LRESULT CSkinButton::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return CBaseCtrl::DefaultProc(message, wParam, lParam);
}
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
BOOL CPageButton::InitPage(HWND parent, int controlId, LPCSTR caption, UINT clickMessage, UINT,
                           const RECT*, BOOL) {
    return InitWith(parent, controlId, 0, 0, 0, 0, 0, FALSE, caption, clickMessage);
}

CBitmapCtrl::CBitmapCtrl() = default;
CBitmapCtrl::CBitmapCtrl(HWND parent, int controlId, int bitmapId, BOOL centred, BOOL transparent,
                         BOOL doubleClick)
    : m_centred(centred), m_transparent(transparent), m_doubleClick(doubleClick) {
    Create(parent, controlId, bitmapId);
}
CBitmapCtrl::~CBitmapCtrl() = default;
BOOL CBitmapCtrl::Reserved() { return TRUE; }
BOOL CBitmapCtrl::CreateFromFile(HWND, int, LPCSTR) { return FALSE; }
BOOL CBitmapCtrl::Create(HWND, int, int) { return FALSE; }
BOOL CBitmapCtrl::SetBitmap(int) { return FALSE; }
BOOL CBitmapCtrl::SetCentred(BOOL centred) { m_centred = centred; return TRUE; }
BOOL CBitmapCtrl::SetTransparent(BOOL transparent) { m_transparent = transparent; return TRUE; }
BOOL CBitmapCtrl::SetOffset(int x, int y) { m_offsetX = x; m_offsetY = y; return TRUE; }
BOOL CBitmapCtrl::GetDoubleClickFlag() const { return m_doubleClick; }
BOOL CBitmapCtrl::SetDoubleClickFlag(BOOL value) { m_doubleClick = value; return TRUE; }
HWND CBitmapCtrl::GetParent() const { return m_parent; }
BOOL CBitmapCtrl::Detach() { return TRUE; }
LRESULT CBitmapCtrl::OnPaint() { return 0; }
LRESULT CBitmapCtrl::OnMouseMove(WPARAM, LPARAM) { return 0; }
LRESULT CBitmapCtrl::OnLButtonDown(WPARAM, LPARAM) { return 0; }
LRESULT CBitmapCtrl::OnLButtonUp(WPARAM, LPARAM) { return 0; }
LRESULT CBitmapCtrl::OnSetText(WPARAM, LPARAM) { return 1; }
LRESULT CBitmapCtrl::OnLButtonDblClk(WPARAM, LPARAM) { return 0; }
BOOL CBitmapCtrl::GetSize(int* height, int* width) const { *height = m_height; *width = m_width; return TRUE; }
BOOL CBitmapCtrl::LoadResourceModule(LPCSTR) { return FALSE; }
BOOL CBitmapCtrl::LoadFromFile(LPCSTR) { return FALSE; }
BOOL CBitmapCtrl::LoadFromResource() { return FALSE; }
BOOL CBitmapCtrl::Draw(HDC) { return FALSE; }

CSpinCtrl::CSpinCtrl(HWND parent, int bitmapCtrlId, int upDownId, const DWORD* table, int count,
                     int startIndex, BOOL transparent, LPCSTR resourcePath)
    : m_index(startIndex) {
    Init(parent, bitmapCtrlId, upDownId, table, count, transparent, resourcePath);
}
CSpinCtrl::~CSpinCtrl() = default;
BOOL CSpinCtrl::Init(HWND parent, int bitmapCtrlId, int upDownId, const DWORD* table, int count,
                     BOOL, LPCSTR) {
    m_parent = parent;
    m_bitmapCtrlId = bitmapCtrlId;
    m_upDownId = upDownId;
    m_table = table;
    m_count = count;
    return TRUE;
}
LRESULT CSpinCtrl::OnNotify(WPARAM, const NMHDR*) { return 0; }
int CSpinCtrl::GetCurrentBitmap() const { return m_index < m_count ? static_cast<int>(m_table[2 * m_index + 1]) : 0; }
int CSpinCtrl::GetCurrentIndex() const { return m_index; }
BOOL CSpinCtrl::SetTransparent(BOOL transparent) { return m_bitmap.SetTransparent(transparent); }
