/*
 * Composes the client window's face in memory and copies it to the screen in one blit, and turns
 * mouse events and control messages into changes of its pictures. An update first stores its data
 * in m_rows or m_localItem, then rebuilds the matching picture from what is stored and invalidates
 * its rectangle; the pixels change with the next paint. Row updates depend on the count and
 * geometry that SetVisibleRows sets, so it must run before rows are filled. A mouse event is
 * offered to the scroll buttons, the local device, the access-point parts and the connection parts
 * in that order, and stops at the first one that changes.
 */
#include "client/DisplayCtrl.h"

#include <algorithm>

#include "client/StateImages.h"
#include "client/core/Rects.h"
#include "client/core/DataPool.h"
#include "platform/ui/wingdi.h"

namespace {

// DT_NOPREFIX keeps an ampersand inside a name as a plain character instead of an underline mark.
constexpr UINT kHeadingFormat = DT_NOPREFIX | DT_SINGLELINE | DT_CENTER;  // 0x821
constexpr UINT kMessageFormat = DT_NOPREFIX | DT_WORDBREAK;               // 0x810
constexpr int kDisplayCtrlTextHeight = 12;
// Spans all three heading rectangles set in SetHeadings (x 20 to 670), so one invalidation covers
// them.
constexpr RECT kHeadingArea = {20, 10, 690, 26};
constexpr UiTextId kDeviceHeading = 225;
constexpr UiTextId kConnectionHeading = 226;
constexpr RECT kScrollRect = {0, 0, 63, 22};
// The local device: its strip, its pictures per state (pressed, normal, highlighted, disabled)
// and its three text lines.
constexpr int kLocalX = 30;
constexpr int kLocalY = 55;
constexpr RECT kLocalRect = {0, 0, 180, 280};
// Indexed by strip state; highlighted and disabled share bitmap 234.
constexpr int kLocalFrames[CItemStrip::kStateCount] = {235, 236, 234, 234};
constexpr int kLocalFrameGuide = 233;
constexpr int kLocalPanel = 239;
constexpr int kLocalPanelGuide = 238;
constexpr RECT kLocalPanelRect = {0, 0, 120, 85};
// Against the normal place the panel moves one pixel down and right when pressed, and one up and
// left when highlighted.
constexpr POINT kLocalPanelAt[CItemStrip::kStateCount] = {{31, 31}, {30, 30}, {29, 29}, {30, 30}};
constexpr RECT kDevicePictureRect = {0, 0, 103, 68};
constexpr POINT kDevicePictureAt[CItemStrip::kStateCount] = {{38, 40}, {38, 40}, {36, 38}, {38, 40}};
constexpr RECT kLocalLines[3] = {{55, 200, 185, 216}, {55, 217, 185, 234}, {55, 234, 185, 252}};

struct RowGeometry {
    int top;
    int height;
};
// Fewer rows start lower in the window. Two rows begin at y 105 and 200, three at 85, 155 and 225,
// four at 55, 125, 195 and 265. No rows at all also takes the default.
RowGeometry GeometryOf(int visibleRows) {
    switch (visibleRows) {
        case 1:
            return {155, 70};
        case 2:
            return {105, 95};
        case 3:
            return {85, 70};
        default:
            return {55, 70};
    }
}

// Turns a null buffer into an empty text. Otherwise the result is the string's own pointer and not
// a copy, so it must be used before that string changes or goes away.
LPCSTR TextOf(const CStr& text) { return text.GetBuffer() != nullptr ? text.GetBuffer() : ""; }

}  // namespace

CDisplayCtrl::CDisplayCtrl(HWND parent, int controlId) : CBaseCtrl(parent, controlId) {
    m_scrollUp.SetName("ScrollUp");
    m_scrollDown.SetName("ScrollDown");
}

CDisplayCtrl::~CDisplayCtrl() = default;

BOOL CDisplayCtrl::Attach(HWND parent, int controlId) {
    // The base has to succeed first, since the memory bitmap and the skin below are created for
    // m_hwnd.
    if (!CBaseCtrl::Attach(parent, controlId)) {
        return FALSE;
    }
    m_memory.Create(m_hwnd);

    LPCSTR resources = DataPool().GetResourceDllPath();
    m_apArea.SetResourcePath(resources);
    m_apArea.Attach(parent, controlId);
    m_connectionArea.SetResourcePath(resources);
    m_connectionArea.Attach(parent, controlId);
    SkinSetup();
    // The y positions are worked out once, from the geometry in force now: with top 55 and height
    // 70 the buttons sit at 30 and 335, just above and below four rows. SetVisibleRows does not
    // move them later.
    MakeScrollButton(parent, controlId, kScrollX, m_top - 25, 203, 206, 205, 204, kScrollUp,
                     &m_scrollUp);
    MakeScrollButton(parent, controlId, kScrollX, m_top + kMaxRows * m_height, 207, 210, 209,
                     208, kScrollDown, &m_scrollDown);
    // With more than four rows the buttons appear but stay disabled until EnableScrollUp or
    // EnableScrollDown turns them on; otherwise they are hidden.
    const int scrollState = m_scrollable ? CItemStrip::kDisabled : CItemStrip::kHidden;
    m_scrollUp.SetState(scrollState);
    m_scrollDown.SetState(scrollState);
    // A null item changes no data and only builds the pictures from the stored values, so what
    // SetLocalTexts and SetRowItem stored before this call shows up here.
    UpdateLocal(0, nullptr);
    for (int row = 0; row < m_visibleRows; ++row) {
        UpdateRow(row, nullptr);
    }
    return Subclass();
}

BOOL CDisplayCtrl::SkinSetup() {
    m_background.LoadResourceModule(DataPool().GetResourceDllPath());
    m_background.LoadResources3(200, 201, 202);
    m_background.SetRatio(8, 92);
    m_background.SetFillPixel(17, 6);
    m_background.Compose(m_hwnd, 0, 0, 0, nullptr);
    return SetHeadings(FALSE);
}

BOOL CDisplayCtrl::SetHeadings(BOOL repaint) {
    // This drops a message's text as well: headings and message share the background's text list,
    // and whichever is set last replaces the other.
    m_background.ClearTexts();
    LPCSTR location = DataPool().GetCurrentHabitatName();
    const struct {
        LPCSTR text;
        RECT rect;
    } headings[] = {{DataPool().GetText(kDeviceHeading), {20, 10, 220, 26}},
                    {DataPool().GetText(kConnectionHeading), {250, 10, 440, 26}},
                    {location != nullptr ? location : "", {470, 10, 670, 26}}};
    // A missing location name gives an empty third heading, so three entries are added in either
    // case.
    for (const auto& heading : headings) {
        m_background.AddTextInRect(heading.rect, heading.text, kHeadingFormat, kDisplayCtrlTextHeight,
                                   FW_BOLD, FALSE, FALSE, 0);
    }
    if (repaint) {
        InvalidateRectOf(kHeadingArea);
    }
    return TRUE;
}

BOOL CDisplayCtrl::MakeScrollButton(HWND parent, int controlId, int x, int y, int pressed,
                                    int normal, int highlighted, int disabled,
                                    UINT clickMessage, CItemStrip* strip) {
    CStateImages description;
    description.controlId = controlId;
    description.parent = parent;
    description.SetPosition(x, y);
    description.SetRect(kScrollRect);
    // The array is indexed by state, so the bitmap arguments must arrive in the order pressed,
    // normal, highlighted, disabled.
    const int pictures[CItemStrip::kStateCount] = {pressed, normal, highlighted, disabled};
    for (int state = 0; state < CItemStrip::kStateCount; ++state) {
        description.states[state][0].bitmapId = pictures[state];
        description.states[state][0].SetRect(kScrollRect);
        description.states[state][0].makeMask = TRUE;
    }
    // The button starts hidden; Attach sets its real state once both buttons exist.
    description.initialState = CItemStrip::kHidden;
    description.clickMessage = clickMessage;
    strip->SetOffset(1);
    strip->SetResourcePath(DataPool().GetResourceDllPath());
    return strip->Init(description);
}

BOOL CDisplayCtrl::MakeLocalStrip(HWND parent, int controlId, int, int x, int y, LPCSTR text1,
                                  LPCSTR text2, LPCSTR text3, UINT clickMessage,
                                  int devicePicture) {
    // The previous strip is destroyed here, so a pointer obtained earlier from GetLocalStrip is no
    // longer valid after an update. The new strip also starts in the normal state, whatever the
    // old one showed.
    m_local = std::make_unique<CItemStrip>();
    m_local->SetOffset(1);
    m_local->SetResourcePath(DataPool().GetResourceDllPath());
    CStateImages description;
    description.controlId = controlId;
    description.parent = parent;
    description.SetPosition(x, y);
    description.SetRect(kLocalRect);
    for (int state = 0; state < CItemStrip::kStateCount; ++state) {
        CStatePicture* layers = description.states[state];
        // Three layers make up each state: the frame, the panel on it, and the device picture on
        // the panel. Only the device picture differs from one device to another.
        layers[0].bitmapId = kLocalFrames[state];
        layers[0].markerId = kLocalFrameGuide;
        layers[0].SetRect(kLocalRect);
        layers[0].makeMask = TRUE;
        layers[1].bitmapId = kLocalPanel;
        layers[1].markerId = kLocalPanelGuide;
        layers[1].SetPosition(kLocalPanelAt[state].x, kLocalPanelAt[state].y);
        layers[1].SetRect(kLocalPanelRect);
        layers[1].makeMask = TRUE;
        layers[2].bitmapId = devicePicture;
        layers[2].SetPosition(kDevicePictureAt[state].x, kDevicePictureAt[state].y);
        layers[2].SetRect(kDevicePictureRect);
        layers[2].makeMask = TRUE;
        layers[2].offsetRelative =
            state == CItemStrip::kPressed || state == CItemStrip::kHighlighted;
    }
    description.initialState = CItemStrip::kNormal;
    description.clickMessage = clickMessage;
    m_local->Init(description);
    const LPCSTR lines[3] = {text1, text2, text3};
    for (int line = 0; line < 3; ++line) {
        m_local->AddTextInRect(kLocalLines[line], lines[line] != nullptr ? lines[line] : "",
                               DT_NOPREFIX | DT_SINGLELINE, kDisplayCtrlTextHeight, FW_BOLD, FALSE, FALSE,
                               0);
    }
    return m_local->SetName("m_Client");
}

BOOL CDisplayCtrl::UpdateLocal(int, CDisplayItem* item) {
    // Ownership is taken at once, so the item must come from new and the sender must not use it
    // afterwards. Null is allowed and means a rebuild from the stored parts.
    const std::unique_ptr<CDisplayItem> owned(item);
    if (owned != nullptr) {
        // Only the parts flagged in the item are copied; the others keep their stored values, so
        // an item may carry a single changed text.
        m_localItem.CopyParts(*owned, owned->m_flags & CDisplayItem::kPartsMask);
    }
    // The conversion works on a copy. m_localItem keeps the UTF-8 text, because converting the
    // stored text would convert it again with the next update.
    CStr name(TextOf(m_localItem.m_text1));
    name.Utf8ToAnsi();
    MakeLocalStrip(m_parent, m_controlId, 0, kLocalX, kLocalY, name.GetBuffer(),
                   TextOf(m_localItem.m_text2), TextOf(m_localItem.m_text3), kLocalClicked,
                   m_localItem.m_value);
    RECT rect;
    m_local->GetRect(&rect);
    InvalidateRectOf(rect);
    return TRUE;
}

BOOL CDisplayCtrl::UpdateRow(int row, CDisplayItem* item) {
    // Taken before the range check so that the early return below deletes the item too.
    const std::unique_ptr<CDisplayItem> owned(item);
    if (row < 0 || row >= m_visibleRows) {
        return FALSE;
    }
    CDisplayItemEx& shown = m_rows[row];
    if (owned != nullptr) {
        shown.CopyParts(*owned, owned->m_flags);
    }
    SetAccessPointRow(row, kApX, m_top + row * m_height, shown.m_value, TextOf(shown.m_text1),
                      TextOf(shown.m_text2), TextOf(shown.m_text3));
    // -1 forces the connection part to be rebuilt with its stored state. Passing the stored state
    // itself would count as unchanged and return early, leaving a new connection text or second
    // value off the screen. The call also invalidates the connection part, so only the
    // access-point rectangle is left to do here.
    SetRowState(-1, row);
    RECT rect;
    m_apArea.GetRowRect(row, &rect);
    InvalidateRectOf(rect);
    return TRUE;
}

BOOL CDisplayCtrl::SetRowState(int state, int row) {
    if (row < 0 || row >= m_visibleRows) {
        return FALSE;
    }
    CDisplayItemEx& shown = m_rows[row];
    if (state != CDisplayItemEx::kStateUnknown) {
        // An unchanged state ends the call before anything is rebuilt or repainted.
        if (state == shown.m_connectionState) {
            return FALSE;
        }
        shown.m_connectionState = state;
    }
    // The connection part is placed from m_textY, 14 pixels below the row's top: in the four-row
    // layout row 2 gets y 69 + 2 * 70 = 209.
    SetConnectionRow(row, kConnectionX, m_textY + row * m_height, shown.m_connectionState,
                     TextOf(shown.m_connectionText), shown.m_secondValue,
                     shown.m_connectionText.GetLength() == 0);
    // Starts as an empty region to which the part rectangles are added, so the parts are
    // invalidated together. InvalidateRgn does not take the region over, so it has to be deleted
    // here.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    AddConnectionParts(region, row, {CConnectionArea::kLeftLabel, CConnectionArea::kFrame,
                                     CConnectionArea::kRightLabel});
    InvalidateRgn(m_hwnd, region, TRUE);
    DeleteObject(region);
    return TRUE;
}

BOOL CDisplayCtrl::SetAccessPointRow(int row, int x, int y, int value, LPCSTR text1,
                                     LPCSTR text2, LPCSTR text3) {
    return m_apArea.SetRow(row, x, y, value, text1, text2, text3);
}

BOOL CDisplayCtrl::SetConnectionRow(int row, int x, int y, int state, LPCSTR connectionText,
                                    int secondValue, BOOL connectionTextEmpty) {
    return m_connectionArea.SetRow(row, x, y, state, connectionText, secondValue,
                                   connectionTextEmpty);
}

BOOL CDisplayCtrl::SetRowItem(int row, LPCSTR text1, LPCSTR text2, LPCSTR text3, LONG value,
                              LPCSTR connectionText, LONG secondValue) {
    if (row < 0 || row >= m_visibleRows) {
        return FALSE;
    }
    // Only the data is stored. It becomes visible through UpdateRow with a null item, or through
    // Attach if that is still to come.
    m_rows[row].SetRow(text1, text2, text3, value, connectionText, secondValue);
    return TRUE;
}

BOOL CDisplayCtrl::SetLocalTexts(LPCSTR text1, LPCSTR text2, LPCSTR text3, LONG value) {
    // Stored only, as in SetRowItem; UpdateLocal with a null item brings it to the screen.
    m_localItem.Set(CDisplayItem::kPartsMask, text1, text2, text3, value);
    return TRUE;
}

// Stores the full count but shows at most four rows: 6 gives m_total 6, four visible rows and
// m_scrollable set. The scroll buttons' own states are not touched here.
BOOL CDisplayCtrl::SetVisibleRows(int count) {
    const int previousTotal = m_total;
    m_total = count;
    m_scrollable = count > kMaxRows;
    const int visible = std::clamp(count, 0, kMaxRows);
    if (visible == m_visibleRows) {
        // Going from 5 to 6 rows changes the total but not the layout, so it returns 1 without
        // repainting. As m_total starts at -1, a first call with 0 counts as a change too.
        return count != previousTotal;
    }
    // The old rectangles must be collected before m_visibleRows and the geometry change, or the
    // rows' former places would not be repainted.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (int row = 0; row < m_visibleRows; ++row) {
        RECT rect;
        m_apArea.GetRowRect(row, &rect);
        AddRectToRegion(region, &rect);
        AddConnectionParts(region, row, {CConnectionArea::kLeftLabel, CConnectionArea::kFrame,
                                         CConnectionArea::kRightLabel});
        // Forgetting the state lets the next SetRowState pass its unchanged test, so the row is
        // rebuilt at its new position even if the connection state is the same as before.
        m_rows[row].m_connectionState = CDisplayItemEx::kStateUnknown;
    }
    m_visibleRows = visible;
    // New coordinates reach the areas only when a row is set again, so a change of layout has to
    // be followed by UpdateRow for the visible rows.
    const RowGeometry geometry = GeometryOf(visible);
    m_top = geometry.top;
    m_height = geometry.height;
    m_textY = m_top + 14;
    InvalidateRgn(m_hwnd, region, TRUE);
    DeleteObject(region);
    return TRUE;
}

int CDisplayCtrl::GetVisibleRows() const { return m_visibleRows; }

BOOL CDisplayCtrl::IsScrollable() const { return m_scrollable; }

BOOL CDisplayCtrl::EnableScroll(CItemStrip& strip, BOOL enable, BOOL hide) {
    if (hide) {
        strip.SetState(CItemStrip::kHidden);
        // m_scrollable is shared by both buttons: hiding either one also stops the mouse wheel.
        // Enabling a button does not set it again; SetVisibleRows does.
        m_scrollable = FALSE;
    } else {
        strip.SetState(enable ? CItemStrip::kNormal : CItemStrip::kDisabled);
    }
    RECT rect;
    strip.GetRect(&rect);
    InvalidateRectOf(rect);
    return TRUE;
}

BOOL CDisplayCtrl::EnableScrollUp(BOOL enable, BOOL hide) {
    return EnableScroll(m_scrollUp, enable, hide);
}

BOOL CDisplayCtrl::EnableScrollDown(BOOL enable, BOOL hide) {
    return EnableScroll(m_scrollDown, enable, hide);
}

BOOL CDisplayCtrl::StartAnimation(int row, int kind) {
    // Passes the first row's y and the row height along with the row number, unlike
    // SetConnectionRow, which gets the row's finished y. The result is 0 in any case and says
    // nothing about success.
    m_connectionArea.StartAnimation(row, kind, kConnectionX, m_textY, m_height);
    return FALSE;
}

BOOL CDisplayCtrl::StopAnimation(int row) {
    m_connectionArea.StopAnimation(row);
    return FALSE;
}

BOOL CDisplayCtrl::ShowMessage(LPCSTR text) {
    // An empty text leaves the current mode and texts as they are; ClearMessage is the way back to
    // the rows.
    if (text == nullptr || *text == '\0') {
        return FALSE;
    }
    m_messageMode = TRUE;
    // The headings go as well, so only the message is written on the background until ClearMessage
    // restores them.
    m_background.ClearTexts();
    m_background.AddTextInRect(kMessageRect, text, kMessageFormat, kDisplayCtrlTextHeight, FW_BOLD, FALSE,
                               FALSE, 0);
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return TRUE;
}

BOOL CDisplayCtrl::ClearMessage() {
    m_messageMode = FALSE;
    // The message's text goes with it, or it would stay painted over the rows.
    SetHeadings(FALSE);
    // The whole window is repainted, headings included, which is why SetHeadings is called without
    // a repaint of its own.
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return TRUE;
}

BOOL CDisplayCtrl::Draw(HDC dc) {
    HDC memory = m_memory.Dc();
    // Without a memory bitmap nothing can be composed, and the window is left as it is.
    if (memory == nullptr) {
        return FALSE;
    }
    // The order is back to front: the background comes first and covers the previous picture, then
    // the strips and rows are drawn over it.
    m_background.Draw(m_hwnd, memory, 0, TRUE);
    m_scrollUp.Draw(memory);
    m_scrollDown.Draw(memory);
    if (m_local != nullptr) {
        m_local->Draw(memory);
    }
    if (!m_messageMode) {
        for (int row = 0; row < m_visibleRows; ++row) {
            m_apArea.DrawRow(memory, row);
            m_connectionArea.DrawRow(memory, row);
        }
    }
    const RECT& client = m_memory.Client();
    return BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
}

BOOL CDisplayCtrl::Redraw() {
    // This draws outside the paint cycle: the device context is not limited to the invalid area,
    // and that area stays pending for the next WM_PAINT.
    HDC dc = GetDC(m_hwnd);
    const BOOL drawn = Draw(dc);
    ReleaseDC(m_hwnd, dc);
    return drawn;
}

BOOL CDisplayCtrl::EndCapture() {
    // Releases the capture only if HandleMouse took it, so a capture held by another window is
    // left alone.
    if (m_capture) {
        ReleaseCapture();
        m_capture = FALSE;
    }
    return TRUE;
}

LRESULT CDisplayCtrl::OnPaint(WPARAM, LPARAM) {
    PAINTSTRUCT paint;
    // BeginPaint marks the window as valid, so the pair is needed even when Draw fails; otherwise
    // WM_PAINT would keep coming. It also clips the copy to the invalid area, although Draw
    // composes the full picture.
    HDC dc = BeginPaint(m_hwnd, &paint);
    Draw(dc);
    EndPaint(m_hwnd, &paint);
    return 0;
}

// Erasing is skipped because Draw copies a complete picture over the client area; clearing it
// first would cause flicker.
LRESULT CDisplayCtrl::OnEraseBkgnd(WPARAM, LPARAM) { return 0; }

LRESULT CDisplayCtrl::OnCommand(WPARAM wParam, LPARAM lParam) {
    return m_connectionArea.OnCommand(wParam, lParam);
}

LRESULT CDisplayCtrl::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // One range check spans from the first access-point click to the last connection click, so
    // every message number in between is passed on to the parent as well.
    const bool rowClick = message >= CApArea::kFirstClickMessage &&
                          message < CConnectionArea::kFirstClickMessage + CAreaSlots::kSlots;
    const bool stripClick = message >= kScrollUp && message <= kLocalClicked;
    if (rowClick || stripClick) {
        return PostMessageA(m_parent, message, wParam, lParam);
    }
    // lParam is an item pointer only for kUpdateLocal and kUpdateRow; for the other messages it
    // holds a plain number and this pointer is not used.
    auto* item = reinterpret_cast<CDisplayItem*>(lParam);
    switch (message) {
        case kSetRowState:
            // The state comes in wParam and the row in lParam, while the other row messages carry
            // the row in wParam.
            return SetRowState(static_cast<int>(wParam), static_cast<int>(lParam));
        case kUpdateLocal:
            return UpdateLocal(static_cast<int>(wParam), item);
        case kUpdateRow:
            return UpdateRow(static_cast<int>(wParam), item);
        case kEnableScrollDown:
            return EnableScrollDown(static_cast<BOOL>(wParam), static_cast<BOOL>(lParam));
        case kEnableScrollUp:
            return EnableScrollUp(static_cast<BOOL>(wParam), static_cast<BOOL>(lParam));
        case kStartAnimation:
            return StartAnimation(static_cast<int>(wParam), static_cast<int>(lParam));
        case kStopAnimation:
            return StopAnimation(static_cast<int>(wParam));
        default:
            return CBaseCtrl::DefaultProc(message, wParam, lParam);
    }
}

LRESULT CDisplayCtrl::OnMouseWheel(WPARAM wParam, LPARAM) {
    if (m_scrollable) {
        // One message is posted for each wheel message, whatever the size of the delta; a positive
        // delta means the wheel was turned away from the user.
        PostMessageA(m_parent, GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? kScrollUp : kScrollDown, 0, 0);
    }
    return 0;
}

LRESULT CDisplayCtrl::OnLButtonDown(WPARAM wParam, LPARAM lParam) {
    return HandleMouse(Mouse::kLeftDown, WM_LBUTTONDOWN, wParam, lParam);
}

LRESULT CDisplayCtrl::OnLButtonUp(WPARAM wParam, LPARAM lParam) {
    return HandleMouse(Mouse::kLeftUp, WM_LBUTTONUP, wParam, lParam);
}

LRESULT CDisplayCtrl::OnRButtonDown(WPARAM wParam, LPARAM lParam) {
    return HandleMouse(Mouse::kRightDown, WM_RBUTTONDOWN, wParam, lParam);
}

LRESULT CDisplayCtrl::OnRButtonUp(WPARAM wParam, LPARAM lParam) {
    return HandleMouse(Mouse::kRightUp, WM_RBUTTONUP, wParam, lParam);
}

LRESULT CDisplayCtrl::OnMouseMove(WPARAM wParam, LPARAM lParam) {
    return HandleMouse(Mouse::kMove, WM_MOUSEMOVE, wParam, lParam);
}

BOOL CDisplayCtrl::OfferStrip(CItemStrip& strip, Mouse event, POINT point) {
    // Preset to 0, so a strip that leaves the flag alone counts as not having reacted.
    BOOL changed = FALSE;
    switch (event) {
        case Mouse::kLeftDown:
            strip.OnLButtonDown(point, &changed);
            break;
        case Mouse::kLeftUp:
            strip.OnLButtonUp(point, &changed);
            break;
        case Mouse::kRightDown:
            strip.OnRButtonDown(point, &changed);
            break;
        case Mouse::kRightUp:
            strip.OnRButtonUp(point, &changed);
            break;
        case Mouse::kMove:
            // HandleMouse updates m_buttonHeld before offering the event, so a move can be told
            // apart from a drag.
            strip.OnMouseMove(m_buttonHeld, point, &changed);
            break;
    }
    return changed;
}

BOOL CDisplayCtrl::OfferSlot(CAreaSlots& area, int row, Mouse event, POINT point) {
    BOOL changed = FALSE;
    switch (event) {
        case Mouse::kLeftDown:
            area.OnLButtonDown(row, point, &changed);
            break;
        case Mouse::kLeftUp:
            area.OnLButtonUp(row, point, &changed);
            break;
        case Mouse::kRightDown:
            area.OnRButtonDown(row, point, &changed);
            break;
        case Mouse::kRightUp:
            area.OnRButtonUp(row, point, &changed);
            break;
        case Mouse::kMove:
            area.OnMouseMove(row, m_buttonHeld, point, &changed);
            break;
    }
    return changed;
}

void CDisplayCtrl::AddConnectionParts(HRGN region, int row, std::initializer_list<int> parts) {
    for (int part : parts) {
        RECT rect;
        // A part without a rectangle is left out, as rect would not be set then.
        if (m_connectionArea.GetPartRect(row, &rect, part)) {
            AddRectToRegion(region, &rect);
        }
    }
}

void CDisplayCtrl::AddStripRect(HRGN region, const CItemStrip& strip) {
    RECT rect;
    strip.GetRect(&rect);
    AddRectToRegion(region, &rect);
}

void CDisplayCtrl::InvalidateRectOf(const RECT& rect) { InvalidateRect(m_hwnd, &rect, TRUE); }

LRESULT CDisplayCtrl::HandleMouse(Mouse event, UINT message, WPARAM wParam, LPARAM lParam) {
    // The coordinates are read as signed values: while the mouse is captured it can be left of or
    // above the window, which gives negative numbers.
    const POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    const bool inside = RectContains(m_memory.Client(), point);
    const bool down = event == Mouse::kLeftDown || event == Mouse::kRightDown;
    if (down) {
        m_buttonHeld = TRUE;
    } else if (event != Mouse::kMove) {
        m_buttonHeld = FALSE;
        if (inside) {
            // A release outside the window keeps the capture for now; the branch below ends it
            // with the next move outside while no button is held.
            EndCapture();
        }
    } else if (m_capture && !inside && !m_buttonHeld) {
        EndCapture();
    }

    // If no part reacts the region stays empty and nothing is repainted. A null region would
    // repaint the whole client area.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    BOOL handled = FALSE;
    for (CItemStrip* strip : {&m_scrollUp, &m_scrollDown}) {
        if (OfferStrip(*strip, event, point)) {
            AddStripRect(region, *strip);
            handled = TRUE;
            // The first strip to change takes the event, and the parts after it do not get to see
            // it.
            break;
        }
    }
    if (!handled && m_local != nullptr && OfferStrip(*m_local, event, point)) {
        AddStripRect(region, *m_local);
        for (int row = 0; row < m_visibleRows; ++row) {
            AddConnectionParts(region, row, {CConnectionArea::kLeftLabel});
        }
        handled = TRUE;
    }
    // The rows are switched off while a message replaces them.
    const int rows = m_messageMode ? 0 : m_visibleRows;
    for (int row = 0; !handled && row < rows; ++row) {
        if (OfferSlot(m_apArea, row, event, point)) {
            RECT rect;
            m_apArea.GetRowRect(row, &rect);
            AddRectToRegion(region, &rect);
            AddConnectionParts(region, row, {CConnectionArea::kRightLabel});
            handled = TRUE;
        }
    }
    // The connection parts come last, so they get only what no access-point part has reacted to.
    for (int row = 0; !handled && row < rows; ++row) {
        if (OfferSlot(m_connectionArea, row, event, point)) {
            AddConnectionParts(region, row, {CConnectionArea::kFrame, CConnectionArea::kLeftLabel,
                                             CConnectionArea::kRightLabel});
            handled = TRUE;
        }
    }
    if (!handled && event == Mouse::kMove) {
        // The background's texts are considered only for a move to which no picture reacted.
        m_background.ShowFullText(point);
    }
    InvalidateRgn(m_hwnd, region, TRUE);
    DeleteObject(region);
    if (handled && down) {
        // Capture follows only a press that a part took, so that the matching release arrives here
        // even if the mouse has left the window by then.
        SetCapture(m_hwnd);
        m_capture = TRUE;
    }
    if (!handled) {
        // Events that no part took are handed to the parent with their original parameters, so the
        // coordinates are still relative to this control.
        PostMessageA(m_parent, message, wParam, lParam);
    }
    return 0;
}
