#include "client/SkinButton.h"

#include "client/core/Rects.h"
#include "platform/ui/wingdi.h"

namespace {

constexpr int kCaptionInset = 3;
constexpr UINT kLastForwardedApp = WM_APP + 0x59;

POINT PointOf(LPARAM lParam) {
    return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

}  // namespace

// ---- CBitmapButton --------------------------------------------------------------------------

CBitmapButton::CBitmapButton() : CBaseCtrl(nullptr, 0), m_resourcePath("") {}

CBitmapButton::~CBitmapButton() = default;

BOOL CBitmapButton::Init(HWND parent, int controlId, int pressedId, int normalId,
                         int highlightedId, int disabledId, int markerId, BOOL stretch,
                         LPCSTR caption, UINT clickMessage, UINT captionFormat,
                         const RECT* captionRect, BOOL transparent) {
    if (GetDlgItem(parent, controlId) != m_hwnd) {
        CBaseCtrl::OnDestroy();  // a control bound before gets its own procedure back
    }
    if (!Attach(parent, controlId)) {
        return FALSE;
    }
    m_transparent = transparent;

    m_canvas.Create(m_hwnd);
    const RECT& client = m_canvas.Client();

    CStateImages description;
    description.controlId = controlId;
    description.parent = parent;
    description.SetPosition(0, 0);
    description.SetRect(client);
    description.SetStretch(stretch);
    const int pictures[CStateImages::kStates] = {pressedId, normalId, highlightedId, disabledId};
    for (int state = 0; state < CStateImages::kStates; ++state) {
        CStatePicture& layer = description.states[state][0];
        layer.bitmapId = pictures[state];
        layer.markerId = markerId;
        layer.SetPosition(0, 0);
        layer.SetRect(client);
        layer.makeMask = !transparent;
        layer.offsetRelative = FALSE;
    }
    description.initialState = kStateNormal;
    description.clickMessage = clickMessage;

    if (m_resourcePath.GetLength() > 0) {
        m_strip.SetResourcePath(m_resourcePath.GetBuffer());
    }
    m_strip.Init(description);
    if (caption != nullptr) {
        const RECT place{client.left + kCaptionInset, client.top + kCaptionInset,
                         client.right - kCaptionInset, client.bottom - kCaptionInset};
        m_strip.AddTextInRect(captionRect != nullptr ? *captionRect : place, caption,
                              captionFormat != 0 ? captionFormat : kCaptionFormat, m_fontHeight,
                              m_fontWeight, FALSE, FALSE, 0);
    }
    if (m_savedProc == nullptr) {
        Subclass();
    }
    return TRUE;
}

BOOL CBitmapButton::InitDefault(HWND parent, int controlId, LPCSTR caption, UINT clickMessage) {
    return Init(parent, controlId, kSetPressed, kSetNormal, kSetHighlighted, kSetDisabled,
                kSetMarker, FALSE, caption, clickMessage, 0, nullptr, TRUE);
}

BOOL CBitmapButton::EndHover() {
    if (m_capture) {
        ReleaseCapture();
        m_capture = FALSE;
    }
    if (m_enabled && m_strip.GetState() != kStateHidden && m_strip.SetState(kStateNormal)) {
        Redraw();
    }
    return TRUE;
}

BOOL CBitmapButton::SetCaption(LPCSTR text) { return m_strip.SetCaption(text); }

BOOL CBitmapButton::SetResourcePath(LPCSTR path) {
    m_resourcePath.Set(path != nullptr ? path : "", 0);
    return TRUE;
}

BOOL CBitmapButton::SetChecked(BOOL checked) {
    m_checked = checked;
    return m_strip.SetChecked(checked);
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
    m_enabled = enable;
    if (m_strip.SetState(enable ? kStateNormal : kStateDisabled)) {
        Redraw();
    }
    return TRUE;
}

BOOL CBitmapButton::SetStateTextColour(COLORREF colour, int state) {
    return m_strip.SetStateTextColour(colour, state);
}

BOOL CBitmapButton::Redraw() {
    if (m_hwnd == nullptr) {
        return FALSE;
    }
    RECT rect{};
    m_strip.GetRect(&rect);
    HRGN region = CreateRectRgn(rect.left, rect.top, rect.right, rect.bottom);
    InvalidateRgn(m_hwnd, region, FALSE);
    DeleteObject(region);
    return UpdateWindow(m_hwnd);
}

int CBitmapButton::GetState() const { return m_strip.GetState(); }

LRESULT CBitmapButton::OnPaint(WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hwnd, &ps);
    if (HDC memoryDc = m_canvas.Dc(); memoryDc != nullptr) {
        m_strip.Draw(memoryDc);
        const int width = m_canvas.Client().right;
        const int height = m_canvas.Client().bottom;
        if (m_transparent) {
            TransparentBlt(dc, 0, 0, width, height, memoryDc, 0, 0, width, height,
                           GetPixel(memoryDc, 0, 0));
        } else {
            BitBlt(dc, 0, 0, width, height, memoryDc, 0, 0, SRCCOPY);
        }
    }
    EndPaint(m_hwnd, &ps);
    return 0;
}

LRESULT CBitmapButton::OnLButtonDown(WPARAM wParam, LPARAM lParam) {
    PostMessageA(m_parent, WM_LBUTTONDOWN, wParam, lParam);
    return 0;
}

LRESULT CBitmapButton::OnLButtonUp(WPARAM wParam, LPARAM lParam) {
    PostMessageA(m_parent, WM_LBUTTONUP, wParam, lParam);
    return 1;
}

LRESULT CBitmapButton::OnRButtonDown(WPARAM wParam, LPARAM lParam) {
    PostMessageA(m_parent, WM_RBUTTONDOWN, wParam, lParam);
    return 0;
}

LRESULT CBitmapButton::OnRButtonUp(WPARAM wParam, LPARAM lParam) {
    PostMessageA(m_parent, WM_RBUTTONUP, wParam, lParam);
    return 1;
}

LRESULT CBitmapButton::OnMouseMove(WPARAM wParam, LPARAM lParam) {
    PostMessageA(m_parent, WM_MOUSEMOVE, wParam, lParam);
    return 1;
}

// ---- CSkinButton ----------------------------------------------------------------------------

CSkinButton::CSkinButton() = default;
CSkinButton::~CSkinButton() = default;

BOOL CSkinButton::InitDefault(HWND parent, int controlId, LPCSTR caption, UINT clickMessage) {
    return Init(parent, controlId, kSetPressed, kSetNormal, kSetHighlighted, kSetDisabled,
                kSetMarker, FALSE, caption, clickMessage, 0, nullptr, TRUE);
}

BOOL CSkinButton::InitWith(HWND parent, int controlId, int pressedId, int normalId,
                           int highlightedId, int disabledId, int markerId, BOOL stretch,
                           LPCSTR caption, UINT clickMessage) {
    return Init(parent, controlId, pressedId, normalId, highlightedId, disabledId, markerId,
                stretch, caption, clickMessage, 0, nullptr, TRUE);
}

LRESULT CSkinButton::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_APP && message <= kLastForwardedApp) {
        SendMessageA(m_parent, message, wParam, lParam);
    }
    return DefWindowProcA(m_hwnd, message, wParam, lParam);
}

// A button-down: the strip presses the picture (or beeps on a disabled button); a press that
// changed nothing goes on to the parent.
LRESULT CSkinButton::ButtonDown(UINT message, WPARAM wParam, LPARAM lParam) {
    BOOL changed = FALSE;
    if (message == WM_LBUTTONDOWN) {
        m_strip.OnLButtonDown(PointOf(lParam), &changed);
    } else {
        m_strip.OnRButtonDown(PointOf(lParam), &changed);
    }
    if (changed) {
        Redraw();
    } else {
        PostMessageA(m_parent, message, wParam, lParam);
    }
    return 0;
}

// A button-up: a release that changed the picture is a click (the strip posted the click
// message when it was on the button); WM_COMMAND goes to the parent.
LRESULT CSkinButton::ButtonUp(UINT message, WPARAM wParam, LPARAM lParam) {
    BOOL changed = FALSE;
    if (message == WM_LBUTTONUP) {
        m_strip.OnLButtonUp(PointOf(lParam), &changed);
    } else {
        m_strip.OnRButtonUp(PointOf(lParam), &changed);
    }
    if (changed) {
        Redraw();
        PostMessageA(m_parent, WM_COMMAND, static_cast<WPARAM>(m_controlId),
                     reinterpret_cast<LPARAM>(m_hwnd));
    } else {
        PostMessageA(m_parent, message, wParam, lParam);
    }
    return 1;
}

LRESULT CSkinButton::OnLButtonDown(WPARAM wParam, LPARAM lParam) {
    m_pressed = TRUE;
    return ButtonDown(WM_LBUTTONDOWN, wParam, lParam);
}

LRESULT CSkinButton::OnLButtonUp(WPARAM wParam, LPARAM lParam) {
    m_pressed = FALSE;
    const LRESULT result = ButtonUp(WM_LBUTTONUP, wParam, lParam);
    EndHover();
    return result;
}

LRESULT CSkinButton::OnRButtonDown(WPARAM wParam, LPARAM lParam) {
    m_pressed = TRUE;
    return ButtonDown(WM_RBUTTONDOWN, wParam, lParam);
}

LRESULT CSkinButton::OnRButtonUp(WPARAM wParam, LPARAM lParam) {
    m_pressed = FALSE;
    return ButtonUp(WM_RBUTTONUP, wParam, lParam);
}

LRESULT CSkinButton::OnMouseMove(WPARAM wParam, LPARAM lParam) {
    const POINT at = PointOf(lParam);
    if (!m_capture) {
        SetCapture(m_hwnd);
        m_capture = TRUE;
    }
    if (!RectContains(m_canvas.Client(), at) && !m_pressed) {
        ReleaseCapture();
        m_capture = FALSE;
    }
    BOOL changed = FALSE;
    m_strip.OnMouseMove(m_pressed, at, &changed);
    if (changed) {
        Redraw();
    } else {
        PostMessageA(m_parent, WM_MOUSEMOVE, wParam, lParam);
    }
    return 0;
}

// ---- CPageButton ----------------------------------------------------------------------------

BOOL CPageButton::InitPage(HWND parent, int controlId, LPCSTR caption, UINT clickMessage,
                           UINT captionFormat, const RECT* captionRect, BOOL transparent) {
    SetFontWeight(FW_BOLD);
    SetFontHeight(14);
    const BOOL attached = Init(parent, controlId, kSetPressed, kSetNormal, kSetHighlighted,
                               kSetDisabled, kSetMarker, FALSE, caption, clickMessage,
                               captionFormat, captionRect, transparent);
    SetStateTextColour(kCaptionColour, kStateHighlighted);
    SetStateTextColour(kCaptionColour, kStateNormal);
    SetStateTextColour(0, kStatePressed);
    return attached;
}
