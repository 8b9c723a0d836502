#pragma once
// Regions as sets of pixels: rectangles in bands. Each band is a run of rows [top, bottom) with
// the same disjoint, non-touching x intervals [left, right), left to right; bands are ordered top
// to bottom, do not overlap, and two bands that touch with the same intervals are one band. So a
// set of pixels has exactly one form, and two regions are equal when their rectangles are.
#include <vector>

#include "platform/ui/wingdi.h"

namespace zeq::ui {

class Region {
public:
    Region() = default;
    explicit Region(const RECT& rect);
    // The union of any rectangles (empty ones ignored).
    static Region FromRects(const std::vector<RECT>& rects);
    static Region RoundRect(const RECT& rect, int ellipseWidth, int ellipseHeight);
    // Pixels whose centres lie inside (ALTERNATE or WINDING).
    static Region Polygon(const POINT* points, int count, int fillMode);

    bool Empty() const { return m_rects.empty(); }
    // NULLREGION, SIMPLEREGION or COMPLEXREGION.
    int Complexity() const;
    RECT Bounds() const;
    bool Contains(int x, int y) const;
    bool Intersects(const RECT& rect) const;
    const std::vector<RECT>& Rects() const { return m_rects; }
    bool operator==(const Region& other) const;

    void Offset(int dx, int dy);
    // RGN_AND, RGN_OR, RGN_XOR or RGN_DIFF.
    Region Combine(const Region& other, int mode) const;
    Region Intersect(const Region& other) const { return Combine(other, RGN_AND); }
    Region Union(const Region& other) const { return Combine(other, RGN_OR); }
    Region Subtract(const Region& other) const { return Combine(other, RGN_DIFF); }
    Region Intersect(const RECT& rect) const { return Intersect(Region(rect)); }
    // The pixels within `width` columns or `height` rows of the outside.
    Region Frame(int width, int height) const;

    // Calls f(RECT) for each rectangle's part inside `rect`.
    template <class F>
    void ForEachIn(const RECT& rect, F f) const {
        for (const RECT& r : m_rects) {
            if (r.top >= rect.bottom) {
                break;
            }
            const RECT part{r.left > rect.left ? r.left : rect.left,
                            r.top > rect.top ? r.top : rect.top,
                            r.right < rect.right ? r.right : rect.right,
                            r.bottom < rect.bottom ? r.bottom : rect.bottom};
            if (part.left < part.right && part.top < part.bottom) {
                f(part);
            }
        }
    }

private:
    std::vector<RECT> m_rects;
};

// Rectangle helpers (right and bottom outside).
bool RectEmpty(const RECT& r);
RECT IntersectRects(const RECT& a, const RECT& b);
RECT OffsetRect(const RECT& r, int dx, int dy);
RECT NormalRect(int left, int top, int right, int bottom);

}  // namespace zeq::ui
