// Lines with the DC's pen: solid (any width) and the one-pixel styled pens, whose gaps take the
// background colour when the background mode is OPAQUE. A line leaves out its last pixel.
#include <cstdlib>

#include "platform/ui/dc.h"

namespace zeq::ui {
namespace {

// On and off runs of the styled pens, in pixels, starting with "on".
struct Style {
    int runs[6];
    int count;
};
constexpr Style kStyles[] = {
    {{1}, 0},                 // PS_SOLID: always on
    {{18, 6}, 2},             // PS_DASH
    {{3, 3}, 2},              // PS_DOT
    {{9, 6, 3, 6}, 4},        // PS_DASHDOT
    {{9, 3, 3, 3, 3, 3}, 6},  // PS_DASHDOTDOT
};

// Walks a pen's style along the pixels of a polyline.
class StyleCursor {
public:
    explicit StyleCursor(int style) : m_style(kStyles[style]) {}
    // Whether the next pixel is on, advancing the pattern.
    bool Next() {
        if (m_style.count == 0) {
            return true;
        }
        const bool on = (m_run % 2) == 0;
        if (++m_step >= m_style.runs[m_run]) {
            m_step = 0;
            m_run = (m_run + 1) % m_style.count;
        }
        return on;
    }

private:
    Style m_style;
    int m_run = 0;
    int m_step = 0;
};

void Plot(DcObject& dc, Surface& target, const Region& clip, int x, int y, int width,
          Pixel colour) {
    const int half = (width - 1) / 2;
    for (int dy = 0; dy < width; ++dy) {
        for (int dx = 0; dx < width; ++dx) {
            PutPixel(target, clip, x - half + dx + dc.origin.x, y - half + dy + dc.origin.y,
                     colour);
        }
    }
}

// Draws from a to b without b (Bresenham).
void DrawSegment(DcObject& dc, POINT a, POINT b, StyleCursor& cursor) {
    Surface* target = dc.Target();
    const PenObject& pen = *dc.state.pen;
    if (!target || pen.style == PS_NULL) {
        return;
    }
    const Region& clip = dc.Clip();
    const Pixel on = PixelOf(pen.colour);
    const Pixel gap = PixelOf(dc.state.bk);
    const bool fillGaps = dc.state.bkMode == OPAQUE;
    const int dx = std::abs(b.x - a.x);
    const int dy = -std::abs(b.y - a.y);
    const int stepX = a.x < b.x ? 1 : -1;
    const int stepY = a.y < b.y ? 1 : -1;
    int error = dx + dy;
    int x = a.x;
    int y = a.y;
    while (x != b.x || y != b.y) {
        if (cursor.Next()) {
            Plot(dc, *target, clip, x, y, pen.width, on);
        } else if (fillGaps) {
            Plot(dc, *target, clip, x, y, 1, gap);
        }
        const int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += stepX;
        }
        if (e2 <= dx) {
            error += dx;
            y += stepY;
        }
    }
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

BOOL WINAPI MoveToEx(HDC dc, int x, int y, LPPOINT previous) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    if (!d) {
        return FALSE;
    }
    if (previous) {
        *previous = d->state.position;
    }
    d->state.position = POINT{x, y};
    return TRUE;
}

BOOL WINAPI LineTo(HDC dc, int x, int y) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    if (!d) {
        return FALSE;
    }
    StyleCursor cursor(d->state.pen->style == PS_NULL ? PS_SOLID : d->state.pen->style);
    DrawSegment(*d, d->state.position, POINT{x, y}, cursor);
    d->state.position = POINT{x, y};
    return TRUE;
}

BOOL WINAPI Polyline(HDC dc, const POINT* points, int count) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    if (!d || !points || count < 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    StyleCursor cursor(d->state.pen->style == PS_NULL ? PS_SOLID : d->state.pen->style);
    for (int i = 0; i + 1 < count; ++i) {
        DrawSegment(*d, points[i], points[i + 1], cursor);
    }
    return TRUE;
}
