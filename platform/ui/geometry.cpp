#include "platform/ui/geometry.h"

#include "platform/ui/winuser.h"

namespace zeq::ui {

POINT WindowScreenOrigin(const Window& w) {
    POINT p{w.rect.left, w.rect.top};
    if (w.parent) {
        const POINT c = ClientScreenOrigin(*w.parent);
        p.x += c.x;
        p.y += c.y;
    }
    return p;
}

POINT ClientScreenOrigin(const Window& w) {
    POINT p = WindowScreenOrigin(w);
    return POINT{p.x + w.client.left, p.y + w.client.top};
}

int WindowWidth(const Window& w) {
    return w.rect.right - w.rect.left;
}

int WindowHeight(const Window& w) {
    return w.rect.bottom - w.rect.top;
}

RECT WindowScreenRect(const Window& w) {
    const POINT p = WindowScreenOrigin(w);
    return RECT{p.x, p.y, p.x + WindowWidth(w), p.y + WindowHeight(w)};
}

POINT BackingOrigin(const Window& w) {
    const POINT p = WindowScreenOrigin(w);
    const POINT top = WindowScreenOrigin(TopLevelOf(const_cast<Window&>(w)));
    return POINT{p.x - top.x, p.y - top.y};
}

Region WindowShape(const Window& w) {
    Region shape(RECT{0, 0, WindowWidth(w), WindowHeight(w)});
    return w.region ? shape.Intersect(*w.region) : shape;
}

namespace {

bool Holds(const Window& w, POINT screen) {
    const POINT o = WindowScreenOrigin(w);
    return WindowShape(w).Contains(screen.x - o.x, screen.y - o.y);
}

// Within `list` (z-order, top first) the deepest window under the point, or null.
Window* Search(const std::vector<std::shared_ptr<Window>>& list, POINT screen, bool forInput,
               const Window* skip) {
    for (const auto& w : list) {
        if (w.get() == skip || w->state != WindowState::Alive || !(w->style & WS_VISIBLE) ||
            !Holds(*w, screen)) {
            continue;
        }
        if (forInput && (w->style & WS_DISABLED)) {
            if (!w->parent) {
                return w.get();  // a disabled top-level window swallows the input
            }
            continue;  // a disabled child lets it through to its parent
        }
        // Only the client area holds children.
        const POINT c = ClientScreenOrigin(*w);
        const RECT client{c.x, c.y, c.x + (w->client.right - w->client.left),
                          c.y + (w->client.bottom - w->client.top)};
        if (screen.x >= client.left && screen.x < client.right && screen.y >= client.top &&
            screen.y < client.bottom) {
            if (Window* child = Search(w->children, screen, forInput, skip)) {
                return child;
            }
        }
        return w.get();
    }
    return nullptr;
}

}  // namespace

Window* WindowAt(POINT screen, bool forInput, const Window* skip) {
    return Search(TopLevelWindows(), screen, forInput, skip);
}

int BorderWidth(DWORD style, DWORD exStyle) {
    if (style & WS_THICKFRAME) {
        return GetSystemMetrics(SM_CXFRAME);
    }
    if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        return GetSystemMetrics(SM_CXDLGFRAME);
    }
    return (style & WS_BORDER) ? GetSystemMetrics(SM_CXBORDER) : 0;
}

int CaptionHeight(DWORD style, DWORD exStyle) {
    if ((style & WS_CAPTION) != WS_CAPTION) {
        return 0;
    }
    return GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
}

RECT FrameInsets(DWORD style, DWORD exStyle) {
    const int b = BorderWidth(style, exStyle) +
                  ((exStyle & WS_EX_CLIENTEDGE) ? GetSystemMetrics(SM_CXEDGE) : 0);
    return RECT{b, b + CaptionHeight(style, exStyle), b, b};
}

RECT FrameAround(const RECT& area, DWORD style, DWORD exStyle) {
    const RECT in = FrameInsets(style, exStyle);
    return RECT{area.left - in.left, area.top - in.top, area.right + in.right, area.bottom + in.bottom};
}

CaptionLayout CaptionOf(DWORD style, DWORD exStyle, int width) {
    CaptionLayout c;
    const int height = CaptionHeight(style, exStyle);
    if (height == 0) {
        return c;
    }
    const int b = BorderWidth(style, exStyle);
    c.caption = RECT{b, b, width - b, b + height - 1};
    c.hasClose = (style & WS_SYSMENU) != 0;
    c.hasBoxes =
        c.hasClose && (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) && !(exStyle & WS_EX_TOOLWINDOW);
    const int buttonWidth =
        GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? SM_CXSMSIZE : SM_CXSIZE) - 2;
    const int buttonHeight = height - 5;
    const int top = b + 2;
    int right = width - b - 2;
    if (c.hasClose) {
        c.close = RECT{right - buttonWidth, top, right, top + buttonHeight};
        right = c.close.left - 2;
    }
    if (c.hasBoxes) {
        c.maximize = RECT{right - buttonWidth, top, right, top + buttonHeight};
        c.minimize = RECT{c.maximize.left - buttonWidth, top, c.maximize.left, top + buttonHeight};
    }
    return c;
}

}  // namespace zeq::ui
