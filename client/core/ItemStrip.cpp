#include "client/core/ItemStrip.h"

#include "client/SkinImageList.h"
#include "client/StateImages.h"
#include "client/core/Rects.h"

CItemStrip::CItemStrip(const CStateImages* description)
    : m_composer(std::make_unique<CSkinImageList>()),
      m_description(std::make_unique<CStateImages>()),
      m_caption(""),
      m_resourcePath(""),
      m_name("") {
    if (description != nullptr) {
        Init(*description);
    }
}

CItemStrip::~CItemStrip() = default;

BOOL CItemStrip::Init(const CStateImages& description) {
    *m_description = description;
    if (description.reset) {
        m_composer->Reset();
    } else {
        m_composer->ClearTexts();
    }
    m_itemWindow = GetDlgItem(description.parent, description.controlId);
    m_composer->SetOffset(description.x, description.y);
    m_composer->SetTargetRect(description.rect);
    m_composer->SetStretch(description.stretch);
    m_clickMessage = description.clickMessage;
    m_itemRect = description.rect;
    if (m_state == kHidden || m_state == kDisabled || description.initialState == kDisabled) {
        m_state = description.initialState;
    }
    int bounds[kStateCount + 1] = {0};
    BOOL masked = FALSE;
    for (int state = 0; state < kStateCount; ++state) {
        bounds[state + 1] = bounds[state] + AddImages(description.states[state], bounds[state]);
        for (const CStatePicture& layer : description.states[state]) {
            masked = masked || layer.makeMask;
        }
    }
    m_firstPicture = m_composer->Images().CurrSize();
    // Layers with masks leave black where they are transparent: so does the state picture.
    m_composer->ComposeStates(m_itemWindow, bounds, masked);
    return TRUE;
}

CSkinImage* CItemStrip::MakeLayer(const CStatePicture& layer, int key) const {
    auto* image = new CSkinImage();
    if (m_resourcePath.GetLength() > 0) {
        image->LoadResourceModule(m_resourcePath.GetBuffer());
    }
    image->LoadResources(layer.bitmapId, layer.markerId);
    const int shift = layer.offsetRelative ? m_offset : 0;
    image->SetOffset(layer.x + shift, layer.y + shift);
    image->SetTargetRect(layer.rect);
    image->SetStretch(layer.stretch);
    image->SetKey(key);
    image->Compose(m_itemWindow, layer.makeMask, 0, 0, nullptr);
    return image;
}

int CItemStrip::AddImages(const CStatePicture* layers, int firstIndex) {
    int added = 0;
    for (int i = 0; i < kLayersPerState && layers[i].bitmapId != CStatePicture::kEndOfLayers;
         ++i) {
        if (layers[i].bitmapId == CStatePicture::kSkipLayer) {
            continue;
        }
        m_composer->AddImage(MakeLayer(layers[i], firstIndex + added));
        ++added;
    }
    return added;
}

int CItemStrip::PictureOfState() const {
    switch (m_state) {
        case kPressed:
        case kDisabled:
            return m_state;
        case kNormal:
        case kHighlighted:
            return m_checked ? kPressed : m_state;
        default:
            return -1;
    }
}

BOOL CItemStrip::Draw(HDC dc) {
    const int picture = PictureOfState();
    if (picture < 0) {
        return TRUE;
    }
    m_composer->SetTextColour(m_textColours[m_checked ? kPressed : m_state], TRUE);
    m_composer->Draw(m_itemWindow, dc, m_firstPicture + picture, TRUE);
    if (m_focus) {
        RECT rect;
        GetRect(&rect);
        DrawFocusRect(dc, &rect);
    }
    return TRUE;
}

BOOL CItemStrip::SetOffset(int offset) {
    m_offset = offset;
    return m_composer->SetTextShadow(offset);
}

BOOL CItemStrip::ResetComposer() { return m_composer->Reset(); }

BOOL CItemStrip::AddTextInRect(const RECT& rect, LPCSTR text, UINT format, int height,
                               int weight, BOOL italic, BOOL underline, COLORREF colour) {
    return m_composer->AddTextInRect(rect, text, format, height, weight, italic, underline,
                                     colour);
}

BOOL CItemStrip::AddTextAt(int x, int y, LPCSTR text, UINT format, int height, int weight,
                           BOOL italic, BOOL underline, COLORREF colour) {
    return m_composer->AddTextAt(x, y, text, format, height, weight, italic, underline, colour);
}

BOOL CItemStrip::GetRect(RECT* rect) const {
    *rect = MovedRect(m_itemRect, m_description->x, m_description->y);
    return TRUE;
}

BOOL CItemStrip::SetStateTextColour(COLORREF colour, int state) {
    if (state < 0 || state >= kStateCount) {
        return FALSE;
    }
    m_textColours[state] = colour;
    return TRUE;
}

BOOL CItemStrip::HitTest(POINT point) const {
    RECT rect;
    GetRect(&rect);
    return RectContains(rect, point);
}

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
    m_composer->SetTextMode(state);
    return TRUE;
}

int CItemStrip::GetState() const { return m_state; }

BOOL CItemStrip::ButtonDown(POINT point, BOOL* pressedFlag, BOOL* changed) {
    *changed = FALSE;
    if (!HitTest(point)) {
        return TRUE;
    }
    if (m_state == kDisabled || m_state == kHidden) {
        MessageBeep(MB_OK);
        return FALSE;
    }
    *pressedFlag = TRUE;
    *changed = SetState(kPressed);
    return TRUE;
}

BOOL CItemStrip::ButtonUp(POINT point, BOOL* pressedFlag, WPARAM button, BOOL* changed) {
    *changed = FALSE;
    if (m_state == kDisabled || m_state == kHidden) {
        return FALSE;
    }
    *pressedFlag = FALSE;
    *changed = SetState(kNormal);
    if (*changed && HitTest(point)) {
        PostMessageA(m_itemWindow, m_clickMessage, button, 0);
    }
    return TRUE;
}

BOOL CItemStrip::OnLButtonDown(POINT point, BOOL* changed) {
    return ButtonDown(point, &m_leftPressed, changed);
}

BOOL CItemStrip::OnLButtonUp(POINT point, BOOL* changed) {
    return ButtonUp(point, &m_leftPressed, 1, changed);
}

BOOL CItemStrip::OnRButtonDown(POINT point, BOOL* changed) {
    return ButtonDown(point, &m_rightPressed, changed);
}

BOOL CItemStrip::OnRButtonUp(POINT point, BOOL* changed) {
    return ButtonUp(point, &m_rightPressed, 2, changed);
}

BOOL CItemStrip::OnMouseMove(BOOL buttonHeld, POINT point, BOOL* changed) {
    *changed = FALSE;
    if (m_state == kDisabled || m_state == kHidden) {
        return FALSE;
    }
    if (!HitTest(point)) {
        *changed = SetState(kNormal);
        return FALSE;
    }
    if (buttonHeld && (m_leftPressed || m_rightPressed)) {
        *changed = SetState(kPressed);
    } else {
        m_composer->ShowFullText(point);
        *changed = SetState(kHighlighted);
    }
    return TRUE;
}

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
    return m_itemWindow != nullptr && InvalidateRect(m_itemWindow, nullptr, FALSE);
}

BOOL CItemStrip::SetPosition(int x, int y) {
    m_description->x = x;
    m_description->y = y;
    return m_composer->SetOffset(x, y);
}

BOOL CItemStrip::SetName(LPCSTR name) {
    m_name = name != nullptr ? name : "";
    return TRUE;
}

LPCSTR CItemStrip::GetName() const { return m_name.GetBuffer(); }
