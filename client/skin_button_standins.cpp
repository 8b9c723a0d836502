// Stand-ins for the skinned buttons, bitmap controls and balloons until they are drawn:
// skinned buttons stay the plain push buttons of their templates (their WM_COMMAND reaches the
// dialog), bitmap and spin controls show nothing, balloons make no window and the tool tips
// record each balloon asked for.
#include "client/BalloonHelp.h"
#include "client/BalloonToolTips.h"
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

CBalloonHelp::CBalloonHelp() = default;
CBalloonHelp::~CBalloonHelp() = default;
BOOL CBalloonHelp::Reserved() { return TRUE; }
LRESULT CBalloonHelp::OnShowWindow(BOOL) { return 0; }
LRESULT CBalloonHelp::OnPrint(HDC, DWORD) { return 0; }
LRESULT CBalloonHelp::OnPrintClient(HDC, DWORD) { return 0; }
LRESULT CBalloonHelp::OnEraseBackground(HDC) { return 1; }
LRESULT CBalloonHelp::OnPaint() { return 0; }
LRESULT CBalloonHelp::OnNcPaint() { return 0; }
LRESULT CBalloonHelp::OnLButtonDown(WPARAM, int, int) { return 0; }
LRESULT CBalloonHelp::OnLButtonUp(WPARAM, int, int) { return 0; }
LRESULT CBalloonHelp::OnNcCalcSize(BOOL, RECT*) { return 0; }
LRESULT CBalloonHelp::OnTimer(UINT_PTR) { return 0; }
LRESULT CBalloonHelp::OnMouseMove(WPARAM, int, int) { return 0; }
LRESULT CBalloonHelp::OnNcHitTest() { return HTCLIENT; }
LRESULT CBalloonHelp::OnClose() { return Hide(); }
LRESULT CBalloonHelp::OnDestroy() { return 0; }
LRESULT CBalloonHelp::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
}
HWND CBalloonHelp::CreateBalloon(LPCSTR, LPCSTR, POINT, DWORD, HWND, BOOL, LPCSTR, DWORD, HICON) {
    return nullptr;
}
BOOL CBalloonHelp::SetTitleFont(HFONT) { return TRUE; }
BOOL CBalloonHelp::SetContentFont(HFONT) { return TRUE; }
BOOL CBalloonHelp::SetIconBitmap(HBITMAP, COLORREF) { return TRUE; }
BOOL CBalloonHelp::SetIconBitmaps(HBITMAP, HBITMAP) { return TRUE; }
BOOL CBalloonHelp::SetIconFromList(HIMAGELIST, int) { return TRUE; }
BOOL CBalloonHelp::SetBalloonicon(HICON) { return TRUE; }
BOOL CBalloonHelp::SetBalloonIconScaled(HICON, int, int) { return TRUE; }
BOOL CBalloonHelp::SetBalloonHelp(LPCSTR, LPCSTR, POINT, LPCSTR, DWORD, HICON) { return TRUE; }
BOOL CBalloonHelp::SetLink(LPCSTR) { return TRUE; }
BOOL CBalloonHelp::SetTimeout(DWORD) { return TRUE; }
BOOL CBalloonHelp::SetHoverTolerance(int pixels) { m_hoverTolerance = pixels; return TRUE; }
BOOL CBalloonHelp::SetBalloonAnchorPoint(int, int, BOOL) { return TRUE; }
BOOL CBalloonHelp::SetTitle(LPCSTR) { return TRUE; }
BOOL CBalloonHelp::SetBalloonContent(LPCSTR text) { return text != nullptr; }
BOOL CBalloonHelp::SetTextColour(COLORREF) { return TRUE; }
BOOL CBalloonHelp::SetBackgroundColour(COLORREF) { return TRUE; }
BOOL CBalloonHelp::SetMaxWidth(int) { return TRUE; }
int CBalloonHelp::GetMaxWidth() const { return 0; }
BOOL CBalloonHelp::IsShown() const { return m_window != nullptr; }
BOOL CBalloonHelp::Hide() { return TRUE; }
int CBalloonHelp::GetQuadrant() { return kTailTopRight; }
POINT CBalloonHelp::GetAnchorOnScreen() const { return POINT{}; }
RECT CBalloonHelp::GetWorkArea() { return RECT{}; }
BOOL CBalloonHelp::DrawNonClient(HDC) { return TRUE; }
BOOL CBalloonHelp::DrawClient(HDC) { return TRUE; }
BOOL CBalloonHelp::MeasureHeader(SIZE* size, HDC, BOOL) { *size = SIZE{}; return TRUE; }
BOOL CBalloonHelp::MeasureContent(SIZE* size, HDC, POINT, BOOL, BOOL) { *size = SIZE{}; return TRUE; }
SIZE CBalloonHelp::GetClientSize(HDC) { return SIZE{}; }
SIZE CBalloonHelp::GetClientSize(HDC, SIZE*) { return SIZE{}; }
SIZE CBalloonHelp::GetWindowSize() { return SIZE{}; }
SIZE CBalloonHelp::GetClientSizeRaw() { return SIZE{}; }
BOOL CBalloonHelp::Layout() { return TRUE; }
BOOL CBalloonHelp::Show() { return TRUE; }
BOOL CBalloonHelp::InstallKeyboardHook() { return TRUE; }
BOOL CBalloonHelp::RemoveKeyboardHook() { return TRUE; }
BOOL CBalloonHelp::InstallMouseHook() { return TRUE; }
BOOL CBalloonHelp::RemoveMouseHook() { return TRUE; }
BOOL CBalloonHelp::InstallParentMoveHook() { return TRUE; }
BOOL CBalloonHelp::RemoveParentMoveHook() { return TRUE; }
HWND LaunchBalloon(LPCSTR, LPCSTR, POINT, HWND, int, DWORD, BOOL, LPCSTR, DWORD) { return nullptr; }

CBalloonToolTips::CBalloonToolTips() = default;
CBalloonToolTips::~CBalloonToolTips() = default;
BOOL CBalloonToolTips::Reserved() { return TRUE; }
int CBalloonToolTips::GetHoverMode() const { return 1; }
BOOL CBalloonToolTips::SetHoverMode(int) { return TRUE; }
BOOL CBalloonToolTips::Init(HWND owner, HWND, int) {
    m_owner = owner;
    return owner != nullptr;
}
BOOL CBalloonToolTips::Create(HWND owner, int, int, int) { return Init(owner, owner, 1); }
BOOL CBalloonToolTips::ShowToolOf(int, DWORD, DWORD) { return FALSE; }
BOOL CBalloonToolTips::ShowTool(HWND window, LPCSTR text, DWORD options, const POINT* point, LPCSTR,
                                int iconCode, int, DWORD) {
    if (text == nullptr) {
        return FALSE;
    }
    m_shown.push_back(Shown{window, text, options, point != nullptr ? *point : POINT{},
                            point != nullptr, iconCode});
    return TRUE;
}
BOOL CBalloonToolTips::ShowTool(int controlId, LPCSTR text, DWORD options, LPCSTR title,
                                int iconCode, int iconId, DWORD timeout) {
    return ShowTool(GetDlgItem(m_owner, controlId), text, options, nullptr, title, iconCode, iconId,
                    timeout);
}
BOOL CBalloonToolTips::SetUseSystemStyle(BOOL) { return TRUE; }
BOOL CBalloonToolTips::AddOrModifyTool(int, LPCSTR text, LPCSTR, int, int, DWORD, DWORD, BOOL) {
    return text != nullptr;
}
BOOL CBalloonToolTips::AddTools(const BalloonToolText*, int) { return TRUE; }
BOOL CBalloonToolTips::SetToolText(int, LPCSTR, BOOL) { return TRUE; }
BOOL CBalloonToolTips::SetTTActiveState(int, BOOL) { return FALSE; }
BOOL CBalloonToolTips::SetAllActive(BOOL) { return TRUE; }
BOOL CBalloonToolTips::SetAllActive2(BOOL) { return TRUE; }
BOOL CBalloonToolTips::SetMaxWidth(int) { return TRUE; }
int CBalloonToolTips::GetMaxWidth() const { return 0; }
BOOL CBalloonToolTips::DeleteTool(int) { return FALSE; }
BOOL CBalloonToolTips::Delete(const BalloonToolText*, int) { return TRUE; }
BOOL CBalloonToolTips::DeleteToolById(int) { return FALSE; }
BOOL CBalloonToolTips::DeleteAllTools() { return TRUE; }
BOOL CBalloonToolTips::SetDefaultTimes(DWORD, DWORD) { return TRUE; }
BOOL CBalloonToolTips::RelayEvent(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
BOOL CBalloonToolTips::InitMemberDefault() { return TRUE; }
CBalloonTool* CBalloonToolTips::FindToolByWindow(HWND) { return nullptr; }
CBalloonTool* CBalloonToolTips::FindTool(HWND) { return nullptr; }
BOOL CBalloonToolTips::OnTimer(UINT_PTR) { return TRUE; }
BOOL CBalloonToolTips::StartHover(CBalloonTool*) { return TRUE; }
void CBalloonToolTips::IconOfCode(int, int*) {}
DWORD CBalloonToolTips::FilterOptions(DWORD options) { return options & 0x200FF; }
