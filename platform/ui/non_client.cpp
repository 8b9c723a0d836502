#include "platform/ui/non_client.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/menu_bar.h"
#include "platform/ui/painting.h"
#include "platform/ui/raster.h"

namespace zeq::ui {
namespace {

Pixel Sys(int index) {
    return PixelOf(GetSysColor(index));
}

void Line(DcObject& dc, LONG left, LONG top, LONG right, LONG bottom, int colour) {
    FillDeviceRect(dc, RECT{left, top, right, bottom}, Sys(colour));
}

// A one-pixel frame: `topLeft` on the top and left, `bottomRight` on the bottom and right.
void Frame(DcObject& dc, const RECT& r, int topLeft, int bottomRight) {
    Line(dc, r.left, r.top, r.right - 1, r.top + 1, topLeft);
    Line(dc, r.left, r.top, r.left + 1, r.bottom - 1, topLeft);
    Line(dc, r.left, r.bottom - 1, r.right, r.bottom, bottomRight);
    Line(dc, r.right - 1, r.top, r.right, r.bottom, bottomRight);
}

RECT Inset(const RECT& r, int by) {
    return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by};
}

void FillBox(DcObject& dc, LONG x, LONG y, LONG w, LONG h, Pixel colour) {
    FillDeviceRect(dc, RECT{x, y, x + w, y + h}, colour);
}

// The glyph of a caption button in a square box at (x, y) of side s.
void DrawGlyph(DcObject& dc, UINT kind, LONG x, LONG y, LONG s, Pixel colour) {
    switch (kind) {
        case DFCS_CAPTIONCLOSE:
            for (LONG i = 0; i < s; ++i) {
                FillBox(dc, x + i, y + i, std::min<LONG>(2, s - i), 1, colour);
                FillBox(dc, x + s - 1 - i - 1, y + i, 2, 1, colour);
            }
            break;
        case DFCS_CAPTIONMIN:
            FillBox(dc, x + 1, y + s - 2, s * 2 / 3, 2, colour);
            break;
        case DFCS_CAPTIONMAX:
            FillBox(dc, x, y, s, 2, colour);
            FillBox(dc, x, y, 1, s, colour);
            FillBox(dc, x + s - 1, y, 1, s, colour);
            FillBox(dc, x, y + s - 1, s, 1, colour);
            break;
        default: {  // DFCS_CAPTIONRESTORE: two windows, one behind the other
            const LONG w = s * 2 / 3;
            for (LONG offset : {s - w, LONG{0}}) {
                const LONG bx = x + offset;
                const LONG by = y + (s - w) - offset;
                FillBox(dc, bx, by, w, 2, colour);
                FillBox(dc, bx, by, 1, w, colour);
                FillBox(dc, bx + w - 1, by, 1, w, colour);
                FillBox(dc, bx, by + w - 1, w, 1, colour);
            }
            break;
        }
    }
}

// What drawing the frame needs of a window, read under the lock.
struct FrameState {
    DWORD style;
    DWORD exStyle;
    RECT client;
    int width;
    int height;
    bool active;
    std::string title;
    HMENU menu;
    HWND barChild;
};

std::optional<FrameState> FrameStateOf(HWND window) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return std::nullopt;
    }
    return FrameState{w->style,         w->exStyle,       w->client, WindowWidth(*w),
                      WindowHeight(*w), w->activeCaption, w->title,  w->menu, w->barChild};
}

// The menu bar's rows lie between the caption and the client area as the frame was last
// calculated; measured again under the window or GDI lock they would take the menu's and GDI's.
RECT MenuBarBetween(DWORD style, DWORD exStyle, HMENU menu, int width, int clientTop) {
    if (!menu || (style & WS_CHILD)) {
        return RECT{};
    }
    const int side = BorderWidth(style, 0);
    const int edge = (exStyle & WS_EX_CLIENTEDGE) ? GetSystemMetrics(SM_CXEDGE) : 0;
    return RECT{side, BorderWidth(style, exStyle) + CaptionHeight(style, exStyle), width - side, clientTop - edge};
}

int HitTestFrame(const Window& w, POINT p) {
    const int width = WindowWidth(w);
    const int height = WindowHeight(w);
    const int b = BorderWidth(w.style, w.exStyle);
    if ((w.style & WS_THICKFRAME) &&
        (p.x < b || p.y < b || p.x >= width - b || p.y >= height - b)) {
        const int corner = GetSystemMetrics(SM_CXSIZE);
        const bool left = p.x < corner;
        const bool right = p.x >= width - corner;
        const bool top = p.y < corner;
        const bool bottom = p.y >= height - corner;
        if (top) {
            return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
        }
        if (bottom) {
            return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
        }
        return left ? HTLEFT : HTRIGHT;
    }
    const CaptionLayout c = CaptionOf(w.style, w.exStyle, width);
    auto in = [&p](const RECT& r) {
        return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
    };
    if (in(MenuBarBetween(w.style, w.exStyle, w.menu, width, w.client.top))) {
        return HTMENU;
    }
    if (!RectEmpty(c.caption) && p.y >= c.caption.top && p.y <= c.caption.bottom &&
        p.x >= c.caption.left && p.x < c.caption.right) {
        if (c.hasClose && in(c.close)) {
            return HTCLOSE;
        }
        if (c.hasBoxes && (w.style & WS_MAXIMIZEBOX) && in(c.maximize)) {
            return HTMAXBUTTON;
        }
        if (c.hasBoxes && (w.style & WS_MINIMIZEBOX) && in(c.minimize)) {
            return HTMINBUTTON;
        }
        if (c.hasClose && p.x < c.caption.left + GetSystemMetrics(SM_CXSIZE)) {
            return HTSYSMENU;
        }
        return HTCAPTION;
    }
    return HTBORDER;
}

}  // namespace

LRESULT NcHitTest(HWND window, POINT screen) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return HTNOWHERE;
    }
    const POINT o = WindowScreenOrigin(*w);
    const POINT p{screen.x - o.x, screen.y - o.y};
    if (!WindowShape(*w).Contains(p.x, p.y)) {
        return HTNOWHERE;
    }
    if (p.x >= w->client.left && p.x < w->client.right && p.y >= w->client.top &&
        p.y < w->client.bottom) {
        return HTCLIENT;
    }
    return HitTestFrame(*w, p);
}

void NcCalcSize(HWND window, RECT& rect) {
    std::optional<FrameState> f = FrameStateOf(window);
    if (!f) {
        return;
    }
    const RECT in = FrameInsets(f->style, f->exStyle);
    // The bar's rows for the window's whole width, as it is painted and hit-tested.
    const int width = rect.right - rect.left;
    rect.left += in.left;
    rect.top += in.top + MenuBarHeight(f->style, f->menu, f->barChild, width);
    rect.right = std::max(rect.left, rect.right - in.right);
    rect.bottom = std::max(rect.top, rect.bottom - in.bottom);
}

void DrawEdge3d(DcObject& dc, const RECT& r, bool raised, bool button) {
    if (raised) {
        Frame(dc, r, button ? COLOR_3DHILIGHT : COLOR_3DLIGHT, COLOR_3DDKSHADOW);
        Frame(dc, Inset(r, 1), button ? COLOR_3DLIGHT : COLOR_3DHILIGHT, COLOR_3DSHADOW);
    } else {
        Frame(dc, r, COLOR_3DSHADOW, COLOR_3DHILIGHT);
        Frame(dc, Inset(r, 1), COLOR_3DDKSHADOW, COLOR_3DLIGHT);
    }
}

void DrawThinEdge(DcObject& dc, const RECT& r, bool raised) {
    Frame(dc, r, raised ? COLOR_3DHILIGHT : COLOR_3DSHADOW,
          raised ? COLOR_3DSHADOW : COLOR_3DHILIGHT);
}

void DrawCaptionButton(DcObject& dc, const RECT& r, UINT state) {
    if (RectEmpty(r)) {
        return;
    }
    const bool pushed = (state & DFCS_PUSHED) != 0;
    FillDeviceRect(dc, r, Sys(COLOR_3DFACE));
    if (state & DFCS_FLAT) {
        if (pushed) {
            DrawThinEdge(dc, r, false);
        } else if (state & DFCS_HOT) {
            DrawThinEdge(dc, r, true);
        }
    } else {
        DrawEdge3d(dc, r, !pushed, true);
    }
    const LONG w = r.right - r.left;
    const LONG h = r.bottom - r.top;
    const LONG s = std::max<LONG>(1, std::min(w, h) - 6);
    const LONG shift = pushed ? 1 : 0;
    const Pixel colour = Sys((state & DFCS_INACTIVE) ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    DrawGlyph(dc, state & 0xFF, r.left + (w - s) / 2 + shift, r.top + (h - s) / 2 + shift, s,
              colour);
}

void NcPaint(HWND window, HDC into) {
    std::optional<FrameState> f = FrameStateOf(window);
    if (!f) {
        return;
    }
    const DWORD style = f->style;
    const DWORD exStyle = f->exStyle;
    const RECT client = f->client;
    const int width = f->width;
    const int height = f->height;
    const bool active = f->active;
    HDC h = into ? into : WindowDc(window, false);
    std::unique_lock lk(GdiLock());
    std::shared_ptr<DcObject> dc = DcOf(h);
    if (!dc) {
        return;
    }
    const int saved = SaveDC(h);
    if (!into) {
        // Only the frame: the client area is the window's own to paint.
        dc->state.clip = Region(RECT{0, 0, width, height}).Subtract(Region(client));
        dc->ClipChanged();
    }
    const int b = BorderWidth(style, exStyle);
    const RECT whole{0, 0, width, height};
    if (style & (WS_THICKFRAME | WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        FillDeviceRect(*dc, whole, Sys(COLOR_3DFACE));
        DrawEdge3d(*dc, whole, true, false);
    } else if (b > 0) {
        Frame(*dc, whole, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
    }
    if (exStyle & WS_EX_CLIENTEDGE) {
        const int e = GetSystemMetrics(SM_CXEDGE);
        DrawEdge3d(*dc, RECT{client.left - e, client.top - e, client.right + e, client.bottom + e},
                   false, false);
    }
    const CaptionLayout c = CaptionOf(style, exStyle, width);
    if (!RectEmpty(c.caption)) {
        FillDeviceRect(*dc, c.caption, Sys(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        dc->Select(dc->state.font, CaptionFont());
        if (RealFont* real = FontOf(*dc)) {
            dc->state.text = GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT);
            const int textTop =
                c.caption.top + (c.caption.bottom - c.caption.top - real->Metrics().tmHeight) / 2;
            const LONG textRight = c.hasBoxes   ? c.minimize.left
                                   : c.hasClose ? c.close.left
                                                : c.caption.right;
            const RECT limit{c.caption.left + 2, c.caption.top, textRight - 2, c.caption.bottom};
            DrawTextLine(*dc, c.caption.left + 2, textTop, f->title, &limit, false);
        }
        DrawCaptionButton(*dc, c.close, DFCS_CAPTIONCLOSE);
        if (c.hasBoxes) {
            // Both boxes or neither; the one the style leaves out is greyed.
            auto unless = [style](DWORD box) { return (style & box) ? 0u : DFCS_INACTIVE; };
            DrawCaptionButton(*dc, c.maximize,
                              ((style & WS_MAXIMIZE) ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX) |
                                  unless(WS_MAXIMIZEBOX));
            DrawCaptionButton(*dc, c.minimize, DFCS_CAPTIONMIN | unless(WS_MINIMIZEBOX));
        }
    }
    RestoreDC(h, saved);
    const RECT bar = MenuBarBetween(style, exStyle, f->menu, width, client.top);
    if (!RectEmpty(bar)) {
        lk.unlock();  // the bar draws through the DC's calls
        PaintMenuBar(f->menu, f->barChild, h, bar);
        lk.lock();
    }
    if (!into) {
        RemoveObject(*dc);
    }
}

}  // namespace zeq::ui

using namespace zeq::ui;

BOOL WINAPI DrawFrameControl(HDC dc, LPRECT rect, UINT type, UINT state) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    if (!d || !rect || type != DFC_CAPTION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DrawCaptionButton(*d, *rect, state);
    return TRUE;
}
