#include "client/core/ConnectionArea.h"

#include <cstdio>
#include <string>

#include "client/SkinImage.h"
#include "client/StateImages.h"
#include "client/core/AreaPictures.h"
#include "client/core/Rects.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/commctrl.h"

namespace {

constexpr int kConnectionAreaFrames[CItemStrip::kStateCount] = {227, 228, 225, 229};
constexpr int kConnectionAreaFrameGuide = 226;
constexpr RECT kFrameRect = {0, 0, 148, 40};
constexpr RECT kLeftLabelRect = {0, 0, 80, 21};
constexpr RECT kRightLabelRect = {0, 0, 69, 21};
constexpr RECT kQualityRect = {0, 0, 41, 25};
// The labels: with profiles left 222 and right 221, without them 224 and 223.
constexpr int kLabelIds[4] = {222, 224, 221, 223};
enum { kLeftWith, kLeftWithout, kRightWith, kRightWithout };
// Centred both ways, word-wrapped, tabs expanded, no prefix.
constexpr UINT kProfileFormat = DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;
constexpr int kConnectionAreaTextHeight = 12;
// The animations: the first played in the left window, the one that then loops there, and the
// one the right window plays meanwhile, for connecting and disconnecting.
constexpr int kFirstAvi[2] = {554, 556};
constexpr int kLoopAvi[2] = {557, 558};
constexpr int kRightAvi[2] = {553, 555};

int KindIndex(int kind) { return kind == CConnectionArea::kDisconnecting ? 1 : 0; }

}  // namespace

CConnectionArea::CConnectionArea() : CAreaSlots(kFirstClickMessage) {
    for (auto& label : m_labels) {
        label = std::make_unique<CSkinImage>();
    }
    for (auto& quality : m_quality) {
        quality = std::make_unique<CSkinImage>();
    }
}

CConnectionArea::~CConnectionArea() {
    for (int slot = 0; slot < kSlots; ++slot) {
        StopAnimation(slot);
    }
}

BOOL CConnectionArea::Attach(HWND parent, int controlId) {
    if (!AttachDisplay(parent, controlId)) {
        return FALSE;
    }
    m_frame.SetResourcePath(m_resourcePath.GetBuffer());
    m_frame.Init(FrameDescription(parent, controlId, kFrameRect, kConnectionAreaFrames, kConnectionAreaFrameGuide));
    m_frame.SetState(CItemStrip::kNormal);
    for (int i = 0; i < 4; ++i) {
        const RECT& rect = i < kRightWith ? kLeftLabelRect : kRightLabelRect;
        LoadPicture(*m_labels[i], m_display, m_resourcePath, kLabelIds[i], 0, 0, rect);
    }
    return TRUE;
}

int CConnectionArea::QualityPicture(int state) {
    if (state == 0 || state == -1) {
        return 211;
    }
    if (state < 1 || state > 80) {
        return 216;
    }
    return 212 + (state - 1) / 20;
}

void CConnectionArea::ProfileText(LPCSTR text, CStr* shown) {
    std::string names = text != nullptr ? text : "";
    if (!names.empty() && names.back() == ',') {
        names.pop_back();
    }
    if (names.find_first_not_of(" \t\r\n") == std::string::npos) {
        *shown = names.c_str();
        return;
    }
    std::string result;
    for (char c : names) {
        result += c == ',' ? std::string(" \t") : std::string(1, c);
    }
    *shown = result.c_str();
}

BOOL CConnectionArea::SetRow(int row, int x, int y, int state, LPCSTR connectionText,
                             int secondValue, BOOL connectionTextEmpty) {
    if (!ValidSlot(row) || m_display == nullptr) {
        return FALSE;
    }
    m_noProfiles[row] = connectionTextEmpty;
    CSkinImage& quality = *m_quality[row];
    LoadPicture(quality, m_display, m_resourcePath, QualityPicture(state), 95, 4, kQualityRect);
    m_origin[row] = {x, y};
    CStr shown("");
    ProfileText(connectionText, &shown);
    const int left = x + (secondValue != 0 ? 5 : 15);
    quality.AddTextInRect({left, y + 5, left + 80, y + 33}, shown.GetBuffer(), kProfileFormat,
                          kConnectionAreaTextHeight, FW_NORMAL, FALSE, FALSE, 0);
    char name[32];
    std::snprintf(name, sizeof name, "m_Connection[%d]", row);
    return SetSlotName(row, name);
}

BOOL CConnectionArea::DrawRow(HDC dc, int row) {
    if (!ValidSlot(row)) {
        return FALSE;
    }
    const int x = m_origin[row].x;
    const int y = m_origin[row].y;
    const int state = GetItemState(row);
    m_frame.SetPosition(x, y);
    m_frame.SetState(state);
    m_frame.Draw(dc);
    const int d = PushOffset(state);
    m_quality[row]->SetOffset(x + 95 + d, y + 4 + d);
    m_quality[row]->Draw(m_display, dc, 0, TRUE);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    CSkinImage& left = *m_labels[m_noProfiles[row] ? kLeftWithout : kLeftWith];
    CSkinImage& right = *m_labels[m_noProfiles[row] ? kRightWithout : kRightWith];
    left.SetOffset(x - 80, y + 6);
    left.Draw(m_display, dc, 0, FALSE);
    right.SetOffset(x + 142, y + 6);
    right.Draw(m_display, dc, 0, FALSE);
    SetBkMode(dc, oldMode);
    return TRUE;
}

BOOL CConnectionArea::GetPartRect(int row, RECT* rect, int part) const {
    if (!ValidSlot(row)) {
        return FALSE;
    }
    const int x = m_origin[row].x;
    const int y = m_origin[row].y;
    switch (part) {
        case kLeftLabel:
            *rect = MovedRect(kLeftLabelRect, x - 79, y + 8);
            return TRUE;
        case kRightLabel:
            *rect = MovedRect(kRightLabelRect, x + 143, y + 8);
            return TRUE;
        case kFrame:
            *rect = MovedRect(kFrameRect, x, y);
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL CConnectionArea::HitSlot(int slot, POINT point, BOOL forClick) const {
    RECT rect;
    for (int part : {kFrame, kLeftLabel, kRightLabel}) {
        if (GetPartRect(slot, &rect, part) && RectContains(rect, point)) {
            return TRUE;
        }
        if (!forClick) {
            break;
        }
    }
    return FALSE;
}

void CConnectionArea::Hover(int slot, POINT point) { m_quality[slot]->ShowFullText(point); }

void CConnectionArea::CancelHover(int slot) { m_quality[slot]->SetTextMode(0); }

void CConnectionArea::Play(HWND window, int id, int repeat) {
    ++m_changing;
    SendMessageA(window, ACM_OPENA, reinterpret_cast<WPARAM>(GetModuleHandleA(nullptr)),
                 reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(id)));
    SendMessageA(window, ACM_PLAY, static_cast<WPARAM>(repeat), MAKELONG(0, -1));
    --m_changing;
}

void CConnectionArea::Close(HWND window) {
    ++m_changing;
    SendMessageA(window, ACM_OPENA, 0, 0);
    --m_changing;
}

BOOL CConnectionArea::StartAnimation(int row, int kind, int x, int y, int rowHeight) {
    if (!ValidSlot(row) || m_display == nullptr) {
        return FALSE;
    }
    Animation& animation = m_animations[row];
    if (animation.left != nullptr) {
        return TRUE;
    }
    const int top = y + row * rowHeight + 12;
    // Transparent: the right window waits without a clip until the left one has played, and
    // meanwhile the connector drawn under it stays in sight.
    constexpr DWORD kStyle = WS_CHILD | WS_VISIBLE | ACS_TRANSPARENT;
    animation.right = CreateWindowExA(0, ANIMATE_CLASSA, "", kStyle, x + 142, top, 45, 10,
                                      m_display, nullptr, nullptr, nullptr);
    animation.left = CreateWindowExA(0, ANIMATE_CLASSA, "", kStyle, x - 60, top, 55, 10,
                                     m_display, nullptr, nullptr, nullptr);
    if (animation.left == nullptr || animation.right == nullptr) {
        StopAnimation(row);
        return FALSE;
    }
    animation.kind = kind;
    Play(animation.left, kFirstAvi[KindIndex(kind)], 1);
    return TRUE;
}

BOOL CConnectionArea::StopAnimation(int row) {
    if (!ValidSlot(row)) {
        return FALSE;
    }
    Animation& animation = m_animations[row];
    for (HWND* window : {&animation.left, &animation.right}) {
        if (*window != nullptr) {
            Close(*window);
            DestroyWindow(*window);
            *window = nullptr;
        }
    }
    animation.phase = 0;
    return TRUE;
}

LRESULT CConnectionArea::OnCommand(WPARAM wParam, LPARAM lParam) {
    // A clip stopped by this area's own change is not a clip that ended: the chain goes on from
    // the clips that end by themselves only (else a change answering a stop causes the next).
    if (HIWORD(wParam) != ACN_STOP || m_changing != 0) {
        return 0;
    }
    const HWND from = reinterpret_cast<HWND>(lParam);
    for (Animation& animation : m_animations) {
        const int kind = KindIndex(animation.kind);
        if (from == nullptr) {
            break;
        }
        if (from == animation.right) {
            // The right clip's end (not the end of its rewind to the first frame) starts the
            // left clip again.
            if (animation.phase == 1) {
                ++m_changing;
                SendMessageA(from, ACM_PLAY, 1, MAKELONG(0, 0));
                --m_changing;
                Close(animation.left);
                Play(animation.left, kFirstAvi[kind], 1);
                animation.phase = 0;
            }
            return 1;
        }
        if (from == animation.left) {
            // The left clip's end: the left loops while the right clip plays.
            if (animation.phase == 0) {
                Close(animation.left);
                Play(animation.left, kLoopAvi[kind], -1);
                Play(animation.right, kRightAvi[kind], 1);
                animation.phase = 1;
            }
            return 1;
        }
    }
    return 0;
}
