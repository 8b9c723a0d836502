#include "platform/ui/surface.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/region.h"

namespace zeq::ui {
namespace {

constexpr Pixel kColourBits = 0x00FFFFFF;

int Channel(Pixel p, int shift) {
    return static_cast<int>((p >> shift) & 0xFF);
}

}  // namespace

Pixel NearestMono(Pixel p) {
    int toBlack = 0;
    int toWhite = 0;
    for (int shift : {0, 8, 16}) {
        const int c = Channel(p, shift);
        toBlack += c * c;
        toWhite += (255 - c) * (255 - c);
    }
    return toWhite <= toBlack ? kWhite : kBlack;
}

Surface::Surface(int width, int height, int bitsPixel, bool bottomUp)
    : m_width(std::max(width, 0)),
      m_height(std::max(height, 0)),
      m_bitsPixel(bitsPixel),
      m_bottomUp(bottomUp),
      m_pixels(static_cast<size_t>(m_width) * m_height, kBlack) {}

void Surface::Resize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_width && height == m_height) {
        return;
    }
    Surface next(width, height, m_bitsPixel, m_bottomUp);
    const int w = std::min(width, m_width);
    for (int y = 0; y < std::min(height, m_height); ++y) {
        std::memcpy(next.Row(y), Row(y), static_cast<size_t>(w) * sizeof(Pixel));
    }
    *this = std::move(next);
}

Pixel Rop3(uint8_t code, Pixel p, Pixel s, Pixel d) {
    switch (code) {
        case 0xCC:  // SRCCOPY
            return s;
        case 0x88:  // SRCAND
            return s & d;
        case 0xEE:  // SRCPAINT
            return s | d;
        case 0x66:  // SRCINVERT
            return s ^ d;
        case 0xF0:  // PATCOPY
            return p;
        case 0x00:  // BLACKNESS
            return kBlack;
        case 0xFF:  // WHITENESS
            return kWhite;
        default:
            break;
    }
    // Bit (P << 2 | S << 1 | D) of the code is the result for that combination of input bits.
    Pixel r = 0;
    for (int i = 0; i < 8; ++i) {
        if (code & (1 << i)) {
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
        }
    }
    return r & kColourBits;
}

Pixel ConvertPixel(Pixel p, bool sourceMono, bool destMono, const BlitColours& colours) {
    if (sourceMono && !destMono) {
        return p ? colours.destBk : colours.destText;
    }
    if (!sourceMono && destMono) {
        return p == colours.sourceBk ? kWhite : kBlack;
    }
    return p;
}

void FillPattern(Surface& dest, const Region& clip, const RECT& rect, Pixel pattern, uint8_t rop) {
    const Pixel p = dest.Fit(pattern);
    clip.ForEachIn(IntersectRects(rect, dest.Bounds()), [&](const RECT& r) {
        for (LONG y = r.top; y < r.bottom; ++y) {
            Pixel* row = dest.Row(y);
            if (rop == 0xF0) {
                std::fill(row + r.left, row + r.right, p);
                continue;
            }
            for (LONG x = r.left; x < r.right; ++x) {
                row[x] = Rop3(rop, p, kBlack, row[x]);
            }
        }
    });
}

void BlitRect(Surface& dest, const Region& clip, int x, int y, int width, int height,
              const Surface* source, int sx, int sy, Pixel pattern, uint8_t rop,
              const BlitColours& colours) {
    RECT area{x, y, x + width, y + height};
    if (source && RopUsesSource(rop)) {
        area = IntersectRects(area, OffsetRect(source->Bounds(), x - sx, y - sy));
    } else {
        source = nullptr;
    }
    const Pixel p = dest.Fit(pattern);
    const bool convert = source && source->Mono() != dest.Mono();
    clip.ForEachIn(IntersectRects(area, dest.Bounds()), [&](const RECT& r) {
        for (LONG row = r.top; row < r.bottom; ++row) {
            Pixel* d = dest.Row(row) + r.left;
            const Pixel* s = source ? source->Row(row - y + sy) + (r.left - x + sx) : nullptr;
            const LONG n = r.right - r.left;
            if (s && rop == 0xCC && !convert) {
                std::memmove(d, s, static_cast<size_t>(n) * sizeof(Pixel));
                continue;
            }
            for (LONG i = 0; i < n; ++i) {
                const Pixel sp =
                    s ? ConvertPixel(s[i], source->Mono(), dest.Mono(), colours) : kBlack;
                d[i] = Rop3(rop, p, sp, d[i]);
            }
        }
    });
}

void PutPixel(Surface& dest, const Region& clip, int x, int y, Pixel p) {
    if (x >= 0 && y >= 0 && x < dest.Width() && y < dest.Height() && clip.Contains(x, y)) {
        dest.Row(y)[x] = dest.Fit(p);
    }
}

}  // namespace zeq::ui
