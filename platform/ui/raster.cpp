// Raster operations between DCs: blits (plain, stretched, transparent), pixels, rectangle and
// region fills, focus rectangles.
#include "platform/ui/raster.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/dc.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {
namespace {

// A source pixel as it reads in the destination.
struct SourceReader {
    // Held by reference, so a reader must not outlive the surface it reads.
    const Surface& source;
    bool destMono;
    BlitColours colours;
    Pixel operator()(int x, int y) const {
        return ConvertPixel(source.At(x, y), source.Mono(), destMono, colours);
    }
};

// One destination pixel's span of source pixels along an axis: [first, last], as reals for the
// area average.
struct Span {
    int first;
    int last;
    double from;
    double to;
};

// Destination index d of n pixels maps onto a source of m pixels starting at s0 (mirrored when
// asked).
Span SpanOf(int d, int n, int s0, int m, bool mirror) {
    // Mirroring only reverses the index: with 4 destination pixels, pixel 0 takes the part of the
    // source that pixel 3 would have taken.
    const int i = mirror ? n - 1 - d : d;
    const double from = static_cast<double>(i) * m / n;
    const double to = static_cast<double>(i + 1) * m / n;
    Span s{};
    s.from = s0 + from;
    s.to = s0 + to;
    if (n >= m) {
        // Enlarging (or equal): the pixel whose area holds this pixel's centre.
        s.first = s.last = s0 + static_cast<int>((2.0 * i + 1) * m / (2.0 * n));
    } else {
        // Shrinking 5 source pixels to 2 gives the spans 0 to 2.5 and 2.5 to 5, that is pixels 0-2
        // and 2-4. Pixel 2 belongs to both, and Average weighs it by half in each. The max keeps
        // last from falling below first.
        s.first = s0 + static_cast<int>(std::floor(from));
        s.last =
            s0 + std::max(static_cast<int>(std::ceil(to)) - 1, static_cast<int>(std::floor(from)));
    }
    return s;
}

// Weighs each source pixel by the area of it that the span covers and rounds every channel by
// itself. For a span from 0 to 2.5 along one axis the weights are 1, 1 and 0.5, and the sum is
// divided by 2.5.
Pixel Average(const SourceReader& read, const Span& sx, const Span& sy) {
    double sum[3] = {0, 0, 0};
    double area = 0;
    for (int y = sy.first; y <= sy.last; ++y) {
        const double h = std::min<double>(y + 1, sy.to) - std::max<double>(y, sy.from);
        for (int x = sx.first; x <= sx.last; ++x) {
            const double w = std::min<double>(x + 1, sx.to) - std::max<double>(x, sx.from);
            // A rounding error could leave no overlap at all; a weight of 1 then keeps the area
            // above zero for the division.
            const double a = (w > 0 ? w : 1.0) * (h > 0 ? h : 1.0);
            const Pixel p = read(x, y);
            sum[0] += a * ((p >> 16) & 0xFF);
            sum[1] += a * ((p >> 8) & 0xFF);
            sum[2] += a * (p & 0xFF);
            area += a;
        }
    }
    auto channel = [&](int i) { return static_cast<Pixel>(std::lround(sum[i] / area)) & 0xFF; };
    return (channel(0) << 16) | (channel(1) << 8) | channel(2);
}

// The source pixels that fall on one destination pixel, as the stretch mode combines them.
Pixel Sample(const SourceReader& read, const Span& sx, const Span& sy, int mode) {
    if (mode == HALFTONE) {
        return Average(read, sx, sy);
    }
    // One source pixel needs no combining, and COLORONCOLOR drops all but the first of the span.
    if (mode == COLORONCOLOR || (sx.first == sx.last && sy.first == sy.last)) {
        return read(sx.first, sy.first);
    }
    // The start value is neutral for its operation. AND lets black pixels win over white ones, OR
    // lets white win over black.
    Pixel r = mode == BLACKONWHITE ? kWhite : kBlack;
    for (int y = sy.first; y <= sy.last; ++y) {
        for (int x = sx.first; x <= sx.last; ++x) {
            r = mode == BLACKONWHITE ? (r & read(x, y)) : (r | read(x, y));
        }
    }
    return r;
}

// A stretch with its signs taken out: both rectangles run left to right and top to bottom, and the
// flags hold the direction.
struct StretchJob {
    RECT dest;  // target coordinates, normalised
    RECT source;
    bool mirrorX;
    bool mirrorY;
};

// Calls f(dest x, dest y, source span x, source span y) for each destination pixel inside the
// clip whose source pixels lie inside the source surface.
template <class F>
void ForEachStretched(Surface& dest, const Region& clip, const StretchJob& job,
                      const Surface& source, F f) {
    // SpanOf divides by these sizes. They cannot be zero there, as an empty destination gives no
    // rectangles to visit.
    const int n = job.dest.right - job.dest.left;
    const int m = job.dest.bottom - job.dest.top;
    const int sw = job.source.right - job.source.left;
    const int sh = job.source.bottom - job.source.top;
    const RECT sourceBounds = source.Bounds();
    clip.ForEachIn(IntersectRects(job.dest, dest.Bounds()), [&](const RECT& r) {
        for (LONG y = r.top; y < r.bottom; ++y) {
            const Span sy = SpanOf(y - job.dest.top, m, job.source.top, sh, job.mirrorY);
            // The vertical span is the same for the whole row, so one test can skip the row.
            // Destination pixels without a source keep their colour.
            if (sy.first < sourceBounds.top || sy.last >= sourceBounds.bottom) {
                continue;
            }
            for (LONG x = r.left; x < r.right; ++x) {
                const Span sx = SpanOf(x - job.dest.left, n, job.source.left, sw, job.mirrorX);
                if (sx.first < sourceBounds.left || sx.last >= sourceBounds.right) {
                    continue;
                }
                f(x, y, sx, sy);
            }
        }
    });
}

// A negative extent runs from the given pixel backwards, that pixel included: x = 3 with width -4
// covers pixels 3, 2, 1 and 0.
RECT Extent(int x, int y, int w, int h) {
    const int left = w < 0 ? x + w + 1 : x;
    const int top = h < 0 ? y + h + 1 : y;
    return RECT{left, top, left + (w < 0 ? -w : w), top + (h < 0 ? -h : h)};
}

StretchJob JobOf(const DcObject& d, int x, int y, int w, int h, int sx, int sy, int sw, int sh) {
    StretchJob job{};
    // The destination is shifted by its DC's origin here, while the source position must arrive
    // with its own origin already added.
    job.dest = ToTarget(d, Extent(x, y, w, h));
    job.source = Extent(sx, sy, sw, sh);
    // Two negative extents cancel out: width -4 from source width -4 copies unmirrored, while -4
    // from 4 mirrors.
    job.mirrorX = (w < 0) != (sw < 0);
    job.mirrorY = (h < 0) != (sh < 0);
    return job;
}

// A missing or null brush counts as black, so an operation that uses the pattern still has a
// value.
Pixel PatternOf(const DcObject& d) {
    return d.state.brush && !d.state.brush->null ? PixelOf(d.state.brush->Colour()) : kBlack;
}

// The DCs of a blit: the destination, and the source when the operation reads one.
struct BlitDcs {
    // Shared ownership keeps both objects alive until the blit is done.
    std::shared_ptr<DcObject> dest;
    std::shared_ptr<DcObject> source;
    bool Ok() const { return dest && dest->Target(); }
};

BlitDcs DcsOf(HDC dest, HDC source, bool needSource) {
    BlitDcs dcs{DcOf(dest), needSource ? DcOf(source) : nullptr};
    if (needSource && (!dcs.source || !dcs.source->Target())) {
        // Dropping the destination lets Ok() report a missing source too, so callers need a single
        // test. When no source is needed, `source` stays null even if the caller passed one.
        dcs.dest.reset();
    }
    return dcs;
}

}  // namespace

void FillDeviceRect(DcObject& dc, const RECT& rect, Pixel colour, uint8_t rop) {
    // A DC without a surface is passed over without an error.
    if (Surface* target = dc.Target()) {
        FillPattern(*target, dc.Clip(), ToTarget(dc, rect), colour, rop);
    }
}

void FillDeviceRegion(DcObject& dc, const Region& region, Pixel colour) {
    for (const RECT& r : region.Rects()) {
        FillDeviceRect(dc, r, colour, 0xF0);
    }
}

// A null brush succeeds and paints nothing; a handle that is no brush fails with
// ERROR_INVALID_HANDLE.
bool FillWithBrush(DcObject& dc, const RECT& rect, HBRUSH brush) {
    std::shared_ptr<BrushObject> b = BrushOf(brush);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!b->null) {
        FillDeviceRect(dc, rect, PixelOf(b->Colour()), 0xF0);
    }
    return true;
}

}  // namespace zeq::ui

using namespace zeq::ui;

BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                   DWORD rop) {
    GdiGuard lk(GdiLock());
    const uint8_t code = RopCode(rop);
    BlitDcs dcs = DcsOf(dest, source, RopUsesSource(code));
    if (!dcs.Ok()) {
        return FALSE;
    }
    // Tested after the DCs, so a bad DC fails even when there is nothing to draw.
    if (width <= 0 || height <= 0) {
        return TRUE;
    }
    DcObject& d = *dcs.dest;
    const DcObject* s = dcs.source.get();
    // Without a source, white stands in for its background colour.
    const BlitColours colours = d.ColoursFrom(s ? s->state.bk : RGB(255, 255, 255));
    BlitRect(*d.Target(), d.Clip(), x + d.origin.x, y + d.origin.y, width, height,
             s ? s->Target() : nullptr, s ? sx + s->origin.x : 0, s ? sy + s->origin.y : 0,
             PatternOf(d), code, colours);
    return TRUE;
}

BOOL WINAPI StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                       int sourceWidth, int sourceHeight, DWORD rop) {
    // Equal positive sizes need no scaling. This comes before the lock is taken, since BitBlt
    // takes it itself; negative sizes stay here, as they may mirror.
    if (width == sourceWidth && height == sourceHeight && width > 0 && height > 0) {
        return BitBlt(dest, x, y, width, height, source, sx, sy, rop);
    }
    GdiGuard lk(GdiLock());
    const uint8_t code = RopCode(rop);
    BlitDcs dcs = DcsOf(dest, source, RopUsesSource(code));
    if (!dcs.Ok() || (dcs.source && (sourceWidth == 0 || sourceHeight == 0))) {
        return FALSE;
    }
    DcObject& d = *dcs.dest;
    // The operation reads no source, so there is nothing to stretch. NormalRect sorts the edges
    // that a negative size would swap.
    if (!dcs.source) {
        FillDeviceRect(d, NormalRect(x, y, x + width, y + height), PatternOf(d), code);
        return TRUE;
    }
    DcObject& s = *dcs.source;
    const StretchJob job =
        JobOf(d, x, y, width, height, sx + s.origin.x, sy + s.origin.y, sourceWidth, sourceHeight);
    Surface& target = *d.Target();
    const SourceReader read{*s.Target(), target.Mono(), d.ColoursFrom(s.state.bk)};
    // Fitted to the target once, outside the loop over the pixels.
    const Pixel pattern = target.Fit(PatternOf(d));
    const int mode = d.state.stretchMode;
    ForEachStretched(target, d.Clip(), job, *s.Target(),
                     [&](LONG px, LONG py, const Span& spx, const Span& spy) {
                         Pixel& out = target.Row(py)[px];
                         // The old destination pixel is an operand as well as the place of the
                         // result, so it is read before it is overwritten.
                         out = Rop3(code, pattern, Sample(read, spx, spy, mode), out);
                     });
    return TRUE;
}

BOOL WINAPI TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx,
                           int sy, int sourceWidth, int sourceHeight, UINT transparent) {
    // Negative extents are refused here, so the job below is never mirrored.
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    GdiGuard lk(GdiLock());
    BlitDcs dcs = DcsOf(dest, source, true);
    if (!dcs.Ok()) {
        return FALSE;
    }
    DcObject& d = *dcs.dest;
    DcObject& s = *dcs.source;
    const StretchJob job =
        JobOf(d, x, y, width, height, sx + s.origin.x, sy + s.origin.y, sourceWidth, sourceHeight);
    Surface& target = *d.Target();
    const Surface& src = *s.Target();
    // The top byte of the COLORREF is masked off, so only the colour itself is compared.
    const Pixel key = PixelOf(transparent & 0x00FFFFFF);
    const SourceReader read{src, target.Mono(), d.ColoursFrom(s.state.bk)};
    const bool sameSize = width == sourceWidth && height == sourceHeight;
    if (sameSize) {
        // No stretching: row by row, only the source's part inside its bitmap.
        const int dx = job.source.left - job.dest.left;
        const int dy = job.source.top - job.dest.top;
        // The offsets lead from target to source coordinates, so the source's bounds are moved
        // back by them. With the destination at 10 and the source at 3, dx is -7 and target pixel
        // 12 reads source pixel 5.
        const RECT area = IntersectRects(job.dest, OffsetRect(src.Bounds(), -dx, -dy));
        d.Clip().ForEachIn(IntersectRects(area, target.Bounds()), [&](const RECT& r) {
            for (LONG y = r.top; y < r.bottom; ++y) {
                // Shifted by dx so that the target's x can index both rows.
                const Pixel* from = src.Row(y + dy) + dx;
                Pixel* to = target.Row(y);
                for (LONG x = r.left; x < r.right; ++x) {
                    if (from[x] != key) {
                        // The key was compared with the pixel as stored. Conversion is needed only
                        // when one surface is monochrome and the other is not.
                        to[x] = target.Mono() == src.Mono() ? from[x] : read(x + dx, y + dy);
                    }
                }
            }
        });
        return TRUE;
    }
    ForEachStretched(target, d.Clip(), job, src,
                     [&](LONG px, LONG py, const Span& spx, const Span& spy) {
                         // Takes one source pixel and ignores the DC's stretch mode: combining
                         // several would mix the transparent colour into the edges of the picture.
                         if (src.At(spx.first, spy.first) != key) {
                             target.Row(py)[px] = read(spx.first, spy.first);
                         }
                     });
    return TRUE;
}

COLORREF WINAPI GetPixel(HDC dc, int x, int y) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    const Surface* target = d ? d->Target() : nullptr;
    if (!target) {
        return CLR_INVALID;
    }
    // The caller's coordinates are relative to the DC; surface and clip use the target's.
    const int tx = x + d->origin.x;
    const int ty = y + d->origin.y;
    // The surface's own bounds first: a window's backing store may have shrunk under a DC.
    if (tx < 0 || ty < 0 || tx >= target->Width() || ty >= target->Height() ||
        !d->Clip().Contains(tx, ty)) {
        return CLR_INVALID;
    }
    return ColourOf(target->At(tx, ty));
}

int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    if (!d || !rect) {
        return FALSE;
    }
    // NormalRect accepts a rectangle whose edges are given in reverse.
    return FillWithBrush(*d, NormalRect(rect->left, rect->top, rect->right, rect->bottom), brush);
}

BOOL WINAPI FillRgn(HDC dc, HRGN region, HBRUSH brush) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    // The region is looked up only when the DC exists, so the one null test covers both.
    RegionObject* r = d ? RegionOf(region) : nullptr;
    if (!r) {
        return FALSE;
    }
    for (const RECT& part : r->region.Rects()) {
        if (!FillWithBrush(*d, part, brush)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL WINAPI FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    RegionObject* r = d ? RegionOf(region) : nullptr;
    if (!r || width < 0 || height < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The frame is a region of its own, filled piece by piece; the caller's region is not changed.
    const Region frame = r->region.Frame(width, height);
    for (const RECT& part : frame.Rects()) {
        if (!FillWithBrush(*d, part, brush)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL WINAPI DrawFocusRect(HDC dc, const RECT* rect) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    Surface* target = d ? d->Target() : nullptr;
    if (!target || !rect) {
        return FALSE;
    }
    // Every other pixel of the rectangle's one-pixel frame is inverted, on a checkerboard of the
    // device's pixels, so a second call takes the frame away again.
    const Region frame =
        Region(ToTarget(*d, NormalRect(rect->left, rect->top, rect->right, rect->bottom)))
            .Frame(1, 1);
    const Region& clip = d->Clip();
    for (const RECT& part : frame.Rects()) {
        for (LONG y = part.top; y < part.bottom; ++y) {
            for (LONG x = part.left; x < part.right; ++x) {
                // Taking off the origin ties the pattern to the DC's own coordinates. With origin
                // 100, 50 the target pixel 103, 51 gives 3 + 1 = 4, even, and is inverted, while
                // 104, 51 gives 5 and is left alone.
                if (((x - d->origin.x + y - d->origin.y) & 1) == 0 && x >= 0 && y >= 0 &&
                    x < target->Width() && y < target->Height() && clip.Contains(x, y)) {
                    target->Row(y)[x] ^= kWhite;
                }
            }
        }
    }
    return TRUE;
}
