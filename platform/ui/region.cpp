// Band algebra of regions. Every operation sweeps the rows: between two consecutive band edges
// of its inputs each input has one set of x intervals, the result's intervals follow from those,
// and a result band that continues the previous one with the same intervals extends it.
#include "platform/ui/region.h"

#include <algorithm>
#include <cmath>

namespace zeq::ui {
namespace {

struct Interval {
    LONG left;
    LONG right;
    bool operator==(const Interval&) const = default;
};
using Intervals = std::vector<Interval>;

// The bands of a region as (top, bottom, first rectangle, end) runs.
struct Band {
    LONG top;
    LONG bottom;
    size_t begin;
    size_t end;
};

std::vector<Band> BandsOf(const std::vector<RECT>& rects) {
    std::vector<Band> bands;
    for (size_t i = 0; i < rects.size(); ++i) {
        if (bands.empty() || bands.back().top != rects[i].top) {
            bands.push_back(Band{rects[i].top, rects[i].bottom, i, i + 1});
        } else {
            bands.back().end = i + 1;
        }
    }
    return bands;
}

// Appends a band of rows [top, bottom) to `out`, merged into the band before it when that one
// ends at `top` with the same intervals.
class BandWriter {
public:
    explicit BandWriter(std::vector<RECT>& out) : m_out(out) {}

    void Add(LONG top, LONG bottom, const Intervals& intervals) {
        if (intervals.empty()) {
            return;
        }
        if (m_lastBottom == top && intervals == m_last) {
            for (size_t i = m_lastBegin; i < m_out.size(); ++i) {
                m_out[i].bottom = bottom;
            }
        } else {
            m_lastBegin = m_out.size();
            for (const Interval& iv : intervals) {
                m_out.push_back(RECT{iv.left, top, iv.right, bottom});
            }
            m_last = intervals;
        }
        m_lastBottom = bottom;
    }

private:
    std::vector<RECT>& m_out;
    Intervals m_last;
    size_t m_lastBegin = 0;
    LONG m_lastBottom = 0;
};

bool Keeps(int mode, bool a, bool b) {
    switch (mode) {
        case RGN_AND:
            return a && b;
        case RGN_OR:
            return a || b;
        case RGN_XOR:
            return a != b;
        default:  // RGN_DIFF
            return a && !b;
    }
}

// The intervals of a and b combined by the mode; both inputs sorted and disjoint.
Intervals CombineIntervals(const Intervals& a, const Intervals& b, int mode) {
    std::vector<LONG> xs;
    xs.reserve(2 * (a.size() + b.size()));
    for (const Interval& iv : a) {
        xs.push_back(iv.left);
        xs.push_back(iv.right);
    }
    for (const Interval& iv : b) {
        xs.push_back(iv.left);
        xs.push_back(iv.right);
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    Intervals out;
    size_t ia = 0;
    size_t ib = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        const LONG x = xs[i];
        while (ia < a.size() && a[ia].right <= x) {
            ++ia;
        }
        while (ib < b.size() && b[ib].right <= x) {
            ++ib;
        }
        const bool inA = ia < a.size() && a[ia].left <= x;
        const bool inB = ib < b.size() && b[ib].left <= x;
        if (!Keeps(mode, inA, inB)) {
            continue;
        }
        if (!out.empty() && out.back().right == x) {
            out.back().right = xs[i + 1];
        } else {
            out.push_back(Interval{x, xs[i + 1]});
        }
    }
    return out;
}

Intervals IntervalsOf(const std::vector<RECT>& rects, const Band& band) {
    Intervals out;
    for (size_t i = band.begin; i < band.end; ++i) {
        out.push_back(Interval{rects[i].left, rects[i].right});
    }
    return out;
}

// Sorted, merged intervals from unsorted ones (touching ones join).
Intervals MergeIntervals(Intervals intervals) {
    std::sort(intervals.begin(), intervals.end(),
              [](const Interval& x, const Interval& y) { return x.left < y.left; });
    Intervals out;
    for (const Interval& iv : intervals) {
        if (!out.empty() && iv.left <= out.back().right) {
            out.back().right = std::max(out.back().right, iv.right);
        } else {
            out.push_back(iv);
        }
    }
    return out;
}

}  // namespace

bool RectEmpty(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

RECT IntersectRects(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return RectEmpty(r) ? RECT{} : r;
}

RECT OffsetRect(const RECT& r, int dx, int dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

RECT NormalRect(int left, int top, int right, int bottom) {
    return RECT{std::min(left, right), std::min(top, bottom), std::max(left, right),
                std::max(top, bottom)};
}

Region::Region(const RECT& rect) {
    if (!RectEmpty(rect)) {
        m_rects.push_back(rect);
    }
}

Region Region::FromRects(const std::vector<RECT>& rects) {
    std::vector<RECT> sorted;
    std::vector<LONG> ys;
    for (const RECT& r : rects) {
        if (!RectEmpty(r)) {
            sorted.push_back(r);
            ys.push_back(r.top);
            ys.push_back(r.bottom);
        }
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const RECT& a, const RECT& b) { return a.top < b.top; });
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Region out;
    BandWriter writer(out.m_rects);
    std::vector<RECT> active;
    size_t next = 0;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        const LONG top = ys[i];
        std::erase_if(active, [top](const RECT& r) { return r.bottom <= top; });
        while (next < sorted.size() && sorted[next].top <= top) {
            active.push_back(sorted[next++]);
        }
        Intervals intervals;
        for (const RECT& r : active) {
            intervals.push_back(Interval{r.left, r.right});
        }
        writer.Add(top, ys[i + 1], MergeIntervals(std::move(intervals)));
    }
    return out;
}

Region Region::RoundRect(const RECT& rect, int ellipseWidth, int ellipseHeight) {
    const RECT r = NormalRect(rect.left, rect.top, rect.right, rect.bottom);
    const double rx = std::min<double>(std::abs(ellipseWidth), r.right - r.left) / 2.0;
    const double ry = std::min<double>(std::abs(ellipseHeight), r.bottom - r.top) / 2.0;
    if (rx < 1.0 || ry < 1.0) {
        return Region(r);
    }
    std::vector<RECT> rows;
    for (LONG y = r.top; y < r.bottom; ++y) {
        // Distance of the row's centre into a corner's ellipse, vertically.
        const double yc = y + 0.5;
        double dy = 0;
        if (yc < r.top + ry) {
            dy = r.top + ry - yc;
        } else if (yc > r.bottom - ry) {
            dy = yc - (r.bottom - ry);
        }
        const double dx = dy > 0 ? rx * std::sqrt(std::max(0.0, 1.0 - (dy / ry) * (dy / ry))) : rx;
        // Pixels whose centres lie within the ellipse's span on this row.
        const auto left = static_cast<LONG>(std::ceil(r.left + rx - dx - 0.5));
        const auto right = static_cast<LONG>(std::floor(r.right - rx + dx - 0.5)) + 1;
        rows.push_back(RECT{left, y, right, y + 1});
    }
    return FromRects(rows);
}

Region Region::Polygon(const POINT* points, int count, int fillMode) {
    if (!points || count < 3) {
        return Region();
    }
    LONG top = points[0].y;
    LONG bottom = points[0].y;
    for (int i = 1; i < count; ++i) {
        top = std::min(top, points[i].y);
        bottom = std::max(bottom, points[i].y);
    }
    std::vector<RECT> rows;
    struct Crossing {
        double x;
        int direction;
    };
    std::vector<Crossing> crossings;
    for (LONG y = top; y < bottom; ++y) {
        const double yc = y + 0.5;
        crossings.clear();
        for (int i = 0; i < count; ++i) {
            const POINT& a = points[i];
            const POINT& b = points[(i + 1) % count];
            if (a.y == b.y) {
                continue;
            }
            const bool down = a.y < b.y;
            const double y0 = down ? a.y : b.y;
            const double y1 = down ? b.y : a.y;
            if (yc < y0 || yc >= y1) {
                continue;
            }
            const double x = a.x + (yc - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
            crossings.push_back(Crossing{x, down ? 1 : -1});
        }
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& p, const Crossing& q) { return p.x < q.x; });
        int winding = 0;
        for (size_t i = 0; i + 1 < crossings.size(); ++i) {
            winding += crossings[i].direction;
            const bool inside = fillMode == WINDING ? winding != 0 : (i % 2) == 0;
            if (!inside) {
                continue;
            }
            const auto left = static_cast<LONG>(std::ceil(crossings[i].x - 0.5));
            const auto right = static_cast<LONG>(std::ceil(crossings[i + 1].x - 0.5));
            if (left < right) {
                rows.push_back(RECT{left, y, right, y + 1});
            }
        }
    }
    return FromRects(rows);
}

int Region::Complexity() const {
    if (m_rects.empty()) {
        return NULLREGION;
    }
    return m_rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RECT Region::Bounds() const {
    if (m_rects.empty()) {
        return RECT{};
    }
    RECT b{m_rects.front().left, m_rects.front().top, m_rects.front().right, m_rects.back().bottom};
    for (const RECT& r : m_rects) {
        b.left = std::min(b.left, r.left);
        b.right = std::max(b.right, r.right);
    }
    return b;
}

bool Region::Contains(int x, int y) const {
    for (const RECT& r : m_rects) {
        if (r.top > y) {
            return false;
        }
        if (y < r.bottom && x >= r.left && x < r.right) {
            return true;
        }
    }
    return false;
}

bool Region::Intersects(const RECT& rect) const {
    bool any = false;
    ForEachIn(rect, [&any](const RECT&) { any = true; });
    return any;
}

bool Region::operator==(const Region& other) const {
    return m_rects.size() == other.m_rects.size() &&
           std::equal(m_rects.begin(), m_rects.end(), other.m_rects.begin(),
                      [](const RECT& a, const RECT& b) {
                          return a.left == b.left && a.top == b.top && a.right == b.right &&
                                 a.bottom == b.bottom;
                      });
}

void Region::Offset(int dx, int dy) {
    for (RECT& r : m_rects) {
        r = OffsetRect(r, dx, dy);
    }
}

Region Region::Combine(const Region& other, int mode) const {
    const std::vector<Band> a = BandsOf(m_rects);
    const std::vector<Band> b = BandsOf(other.m_rects);
    std::vector<LONG> ys;
    for (const Band& band : a) {
        ys.push_back(band.top);
        ys.push_back(band.bottom);
    }
    for (const Band& band : b) {
        ys.push_back(band.top);
        ys.push_back(band.bottom);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Region out;
    BandWriter writer(out.m_rects);
    size_t ia = 0;
    size_t ib = 0;
    const Intervals none;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        const LONG y = ys[i];
        while (ia < a.size() && a[ia].bottom <= y) {
            ++ia;
        }
        while (ib < b.size() && b[ib].bottom <= y) {
            ++ib;
        }
        const bool inA = ia < a.size() && a[ia].top <= y;
        const bool inB = ib < b.size() && b[ib].top <= y;
        if (!inA && !inB) {
            continue;
        }
        writer.Add(y, ys[i + 1],
                   CombineIntervals(inA ? IntervalsOf(m_rects, a[ia]) : none,
                                    inB ? IntervalsOf(other.m_rects, b[ib]) : none, mode));
    }
    return out;
}

Region Region::Frame(int width, int height) const {
    Region inner = *this;
    const int shifts[4][2] = {{width, 0}, {-width, 0}, {0, height}, {0, -height}};
    for (const auto& s : shifts) {
        Region moved = *this;
        moved.Offset(s[0], s[1]);
        inner = inner.Intersect(moved);
    }
    return Subtract(inner);
}

}  // namespace zeq::ui
