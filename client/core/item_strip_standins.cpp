// Stand-in for the display strip until its composer exists: it keeps its state, name and flags
// and follows no mouse.
#include "client/core/ItemStrip.h"

CItemStrip::CItemStrip(const CStateImages*) : m_caption(""), m_resourcePath(""), m_name("") {}
CItemStrip::~CItemStrip() = default;
BOOL CItemStrip::Init(const CStateImages&) { return TRUE; }
BOOL CItemStrip::Draw(HDC) { return TRUE; }
BOOL CItemStrip::SetOffset(int offset) {
    m_offset = offset;
    return TRUE;
}
BOOL CItemStrip::ResetComposer() { return TRUE; }
BOOL CItemStrip::AddTextInRect(const RECT&, LPCSTR, UINT, int, int, BOOL, BOOL, COLORREF) {
    return TRUE;
}
BOOL CItemStrip::AddTextAt(int, int, LPCSTR, UINT, int, int, BOOL, BOOL, COLORREF) { return TRUE; }
BOOL CItemStrip::GetRect(RECT* rect) const {
    *rect = m_itemRect;
    return TRUE;
}
BOOL CItemStrip::SetStateTextColour(COLORREF colour, int state) {
    if (state < 0 || state >= kStateCount) {
        return FALSE;
    }
    m_textColours[state] = colour;
    return TRUE;
}
BOOL CItemStrip::HitTest(POINT) const { return FALSE; }
BOOL CItemStrip::SetFocusFlag(BOOL flag) {
    m_focus = flag;
    return TRUE;
}
BOOL CItemStrip::SetItemRect(const RECT& rect) {
    m_itemRect = rect;
    return TRUE;
}
BOOL CItemStrip::SetState(int state) {
    if (state == m_state) {
        return FALSE;
    }
    m_state = state;
    return TRUE;
}
int CItemStrip::GetState() const { return m_state; }
BOOL CItemStrip::OnLButtonDown(POINT, BOOL*) { return FALSE; }
BOOL CItemStrip::OnLButtonUp(POINT, BOOL*) { return FALSE; }
BOOL CItemStrip::OnRButtonDown(POINT, BOOL*) { return FALSE; }
BOOL CItemStrip::OnRButtonUp(POINT, BOOL*) { return FALSE; }
BOOL CItemStrip::OnMouseMove(BOOL, POINT, BOOL*) { return FALSE; }
BOOL CItemStrip::SetResourcePath(LPCSTR path) {
    m_resourcePath = path != nullptr ? path : "";
    return TRUE;
}
BOOL CItemStrip::SetCaption(LPCSTR text) {
    m_caption = text != nullptr ? text : "";
    return TRUE;
}
HWND CItemStrip::GetItemWindow() const { return m_itemWindow; }
BOOL CItemStrip::SetChecked(BOOL checked) {
    m_checked = checked;
    return TRUE;
}
int CItemStrip::AddImages(const CStatePicture*, int) { return 0; }
BOOL CItemStrip::SetName(LPCSTR name) {
    m_name = name != nullptr ? name : "";
    return TRUE;
}
LPCSTR CItemStrip::GetName() const { return m_name.GetBuffer(); }
