// The "Static" class: texts, icons, bitmaps, rectangles and frames, owner-drawn statics.
#include "platform/ui/controls.h"
#include "platform/ui/standard_controls.h"

namespace zeq::ui {
namespace {

class Static : public Control {
public:
    Static(HWND window, const CREATESTRUCTA& cs);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    DWORD Type() const { return Style() & SS_TYPEMASK; }
    bool Pictured() const { return Type() == SS_ICON || Type() == SS_BITMAP; }
    LRESULT SetImage(UINT type, HANDLE image);
    void FitToImage();
    SIZE ImageSize() const;
    void Paint(HDC dc) override;
    void PaintImage(HDC dc, const RECT& client);
    void PaintText(HDC dc, const RECT& client);
    void PaintOwnerDrawn(HDC dc);

    HANDLE m_image = nullptr;
};

Static::Static(HWND window, const CREATESTRUCTA& cs) : Control(window) {
    // An icon or bitmap static names its picture by its text: a resource of the module.
    const DWORD type = static_cast<DWORD>(cs.style) & SS_TYPEMASK;
    if (cs.lpszName && *cs.lpszName && (type == SS_ICON || type == SS_BITMAP)) {
        m_image = type == SS_ICON ? static_cast<HANDLE>(LoadIconA(cs.hInstance, cs.lpszName))
                                  : static_cast<HANDLE>(LoadBitmapA(cs.hInstance, cs.lpszName));
    }
}

SIZE Static::ImageSize() const {
    if (!m_image) {
        return SIZE{};
    }
    BITMAP bm{};
    if (Type() == SS_ICON) {
        ICONINFO info{};
        GetIconInfo(static_cast<HICON>(m_image), &info);
        GetObjectA(info.hbmMask, sizeof bm, &bm);
        const LONG height = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
        DeleteObject(info.hbmMask);
        DeleteObject(info.hbmColor);
        return SIZE{bm.bmWidth, height};
    }
    GetObjectA(m_image, sizeof bm, &bm);
    return SIZE{bm.bmWidth, bm.bmHeight};
}

// An icon or bitmap static takes its picture's size unless it centres the picture.
void Static::FitToImage() {
    if (!m_image || (Style() & (SS_CENTERIMAGE | SS_REALSIZEIMAGE))) {
        return;
    }
    const SIZE size = ImageSize();
    SetWindowPos(Window(), nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT Static::SetImage(UINT type, HANDLE image) {
    if ((type == IMAGE_ICON) != (Type() == SS_ICON) || !Pictured()) {
        return 0;
    }
    const HANDLE old = m_image;
    m_image = image;
    FitToImage();
    Invalidate();
    return reinterpret_cast<LRESULT>(old);
}

LRESULT Static::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            FitToImage();
            return 0;
        case WM_NCHITTEST:
            // Without SS_NOTIFY the mouse goes through to the window below.
            return (Style() & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_LBUTTONDOWN:
            if (Style() & SS_NOTIFY) {
                Command(STN_CLICKED);
            }
            return 0;
        case WM_LBUTTONDBLCLK:
            if (Style() & SS_NOTIFY) {
                Command(STN_DBLCLK);
            }
            return 0;
        case WM_ENABLE:
            Invalidate();
            return 0;
        case WM_SETTEXT: {
            const LRESULT r = DefWindowProcA(Window(), message, wParam, lParam);
            Invalidate();
            return r;
        }
        case STM_SETICON:
            return SetImage(IMAGE_ICON, reinterpret_cast<HANDLE>(wParam));
        case STM_GETICON:
            return Type() == SS_ICON ? reinterpret_cast<LRESULT>(m_image) : 0;
        case STM_SETIMAGE:
            return SetImage(static_cast<UINT>(wParam), reinterpret_cast<HANDLE>(lParam));
        case STM_GETIMAGE:
            return (wParam == IMAGE_ICON) == (Type() == SS_ICON) ? reinterpret_cast<LRESULT>(m_image)
                                                                 : 0;
        default:
            break;
    }
    return DefWindowProcA(Window(), message, wParam, lParam);
}

void Static::Paint(HDC dc) {
    const RECT client = Client();
    switch (Type()) {
        case SS_OWNERDRAW:
            PaintOwnerDrawn(dc);
            return;
        case SS_BLACKRECT:
            FillSystem(dc, client, COLOR_3DDKSHADOW);
            return;
        case SS_GRAYRECT:
            FillSystem(dc, client, COLOR_3DSHADOW);
            return;
        case SS_WHITERECT:
            FillSystem(dc, client, COLOR_3DHILIGHT);
            return;
        case SS_BLACKFRAME:
            FrameSystem(dc, client, COLOR_3DDKSHADOW);
            return;
        case SS_GRAYFRAME:
            FrameSystem(dc, client, COLOR_3DSHADOW);
            return;
        case SS_WHITEFRAME:
            FrameSystem(dc, client, COLOR_3DHILIGHT);
            return;
        case SS_ETCHEDHORZ:
            DrawEdgeOf(dc, RECT{client.left, client.top, client.right, client.top + 2}, Edge::Etched);
            return;
        case SS_ETCHEDVERT:
            DrawEdgeOf(dc, RECT{client.left, client.top, client.left + 2, client.bottom},
                       Edge::Etched);
            return;
        case SS_ETCHEDFRAME:
            DrawEdgeOf(dc, client, Edge::Etched);
            return;
        default:
            break;
    }
    FontScope font(dc, Font());
    const HBRUSH brush = ParentColours(dc, WM_CTLCOLORSTATIC);
    if (brush) {
        FillRect(dc, &client, brush);
    }
    if (Pictured()) {
        PaintImage(dc, client);
    } else {
        PaintText(dc, client);
    }
    if (Style() & SS_SUNKEN) {
        DrawEdgeOf(dc, client, Edge::ThinSunken);
    }
}

void Static::PaintImage(HDC dc, const RECT& client) {
    if (!m_image) {
        return;
    }
    const SIZE size = ImageSize();
    const int x = (Style() & SS_CENTERIMAGE) ? (client.left + client.right - size.cx) / 2 : 0;
    const int y = (Style() & SS_CENTERIMAGE) ? (client.top + client.bottom - size.cy) / 2 : 0;
    if (Type() == SS_ICON) {
        DrawIconEx(dc, x, y, static_cast<HICON>(m_image), size.cx, size.cy, 0, nullptr, DI_NORMAL);
        return;
    }
    const HDC memory = CreateCompatibleDC(dc);
    const HGDIOBJ old = SelectObject(memory, m_image);
    BitBlt(dc, x, y, size.cx, size.cy, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
}

void Static::PaintText(HDC dc, const RECT& client) {
    UINT format = DT_EXPANDTABS;
    switch (Type()) {
        case SS_CENTER:
            format |= DT_CENTER | DT_WORDBREAK;
            break;
        case SS_RIGHT:
            format |= DT_RIGHT | DT_WORDBREAK;
            break;
        case SS_SIMPLE:
        case SS_LEFTNOWORDWRAP:
            format |= DT_SINGLELINE;
            break;
        default:
            format |= DT_WORDBREAK;
            break;
    }
    if (Style() & SS_NOPREFIX) {
        format |= DT_NOPREFIX;
    }
    if (Style() & SS_CENTERIMAGE) {
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    }
    const std::string text = Text();
    if (!Enabled()) {
        DrawDisabledText(dc, text.c_str(), client, format);
        return;
    }
    RECT r = client;
    DrawTextA(dc, text.c_str(), -1, &r, format);
}

void Static::PaintOwnerDrawn(HDC dc) {
    DrawByParent(dc, ODT_STATIC, 0);
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<Static>(window, message, wParam, lParam);
}

}  // namespace zeq::ui
