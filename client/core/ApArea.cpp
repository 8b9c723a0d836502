#include "client/core/ApArea.h"

#include <cstdio>

#include "client/SkinImage.h"
#include "client/StateImages.h"
#include "client/core/AreaPictures.h"
#include "client/core/Rects.h"
#include "platform/ui/wingdi.h"

namespace {

// Frame pictures per state (pressed, normal, highlighted, disabled) with guide 233, and the
// second layer at (20, 2) with guide 244.
constexpr int kFrames[CItemStrip::kStateCount] = {235, 236, 234, 237};
constexpr int kFrameGuide = 233;
constexpr int kInnerFrames[CItemStrip::kStateCount] = {246, 247, 245, 245};
constexpr int kInnerGuide = 244;
constexpr RECT kInnerRect = {0, 0, 70, 61};
constexpr RECT kPictureRect = {0, 0, 52, 51};
constexpr UINT kTextFormat = 0x820;  // DT_NOPREFIX | DT_SINGLELINE
constexpr int kTextHeight = 12;

}  // namespace

CApArea::CApArea() : CAreaSlots(kFirstClickMessage) {
    for (auto& picture : m_pictures) {
        picture = std::make_unique<CSkinImage>();
    }
}

CApArea::~CApArea() = default;

BOOL CApArea::Attach(HWND parent, int controlId) {
    if (!AttachDisplay(parent, controlId)) {
        return FALSE;
    }
    CStateImages frame = FrameDescription(parent, controlId, {0, 0, kWidth, kHeight}, kFrames,
                                          kFrameGuide);
    for (int state = 0; state < CItemStrip::kStateCount; ++state) {
        CStatePicture& inner = frame.states[state][1];
        inner.bitmapId = kInnerFrames[state];
        inner.markerId = kInnerGuide;
        inner.SetPosition(20, 2);
        inner.SetRect(kInnerRect);
        inner.makeMask = TRUE;
    }
    m_frame.SetResourcePath(m_resourcePath.GetBuffer());
    m_frame.Init(frame);
    m_frame.SetState(CItemStrip::kNormal);
    return TRUE;
}

BOOL CApArea::SetRow(int row, int x, int y, int pictureId, LPCSTR text1, LPCSTR text2,
                     LPCSTR text3) {
    if (!ValidSlot(row) || m_display == nullptr) {
        return FALSE;
    }
    CSkinImage& picture = *m_pictures[row];
    LoadPicture(picture, m_display, m_resourcePath, pictureId, x + 30, y + 7, kPictureRect);
    m_origin[row] = {x, y};
    const struct {
        LPCSTR text;
        RECT rect;
        int weight;
    } lines[] = {{text1, {x + 95, y + 10, x + 200, y + 26}, FW_BOLD},
                 {text2, {x + 95, y + 25, x + 200, y + 42}, FW_NORMAL},
                 {text3, {x + 95, y + 40, x + 200, y + 58}, FW_NORMAL}};
    for (const auto& line : lines) {
        picture.AddTextInRect(line.rect, line.text != nullptr ? line.text : "", kTextFormat,
                              kTextHeight, line.weight, FALSE, FALSE, 0);
    }
    char name[32];
    std::snprintf(name, sizeof name, "m_AP[%d]", row);
    return SetSlotName(row, name);
}

BOOL CApArea::DrawRow(HDC dc, int row) {
    if (!ValidSlot(row)) {
        return FALSE;
    }
    const int state = GetItemState(row);
    m_frame.SetPosition(m_origin[row].x, m_origin[row].y);
    m_frame.SetState(state);
    m_frame.Draw(dc);
    const int d = PushOffset(state);
    m_pictures[row]->SetOffset(m_origin[row].x + 30 + d, m_origin[row].y + 7 + d);
    return m_pictures[row]->Draw(m_display, dc, 0, TRUE);
}

BOOL CApArea::GetRowRect(int row, RECT* rect) const {
    if (!ValidSlot(row)) {
        return FALSE;
    }
    *rect = {m_origin[row].x, m_origin[row].y, m_origin[row].x + kWidth,
             m_origin[row].y + kHeight};
    return TRUE;
}

BOOL CApArea::HitSlot(int slot, POINT point, BOOL) const {
    RECT rect;
    return GetRowRect(slot, &rect) && RectContains(rect, point);
}

void CApArea::Hover(int slot, POINT point) { m_pictures[slot]->ShowFullText(point); }

void CApArea::CancelHover(int slot) { m_pictures[slot]->SetTextMode(0); }
