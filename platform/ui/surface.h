#pragma once
// Pixel surfaces: what bitmaps, backing stores and the screen hold, and the raster primitives
// every drawing call ends in.
//
// A pixel is 0x00RRGGBB, so a row in memory is B, G, R, 0 per pixel: the layout of a 32-bit DIB.
// A monochrome surface holds 0 (black, bit 0) or 0x00FFFFFF (white, bit 1) in the same form, so
// the raster operations work on both alike.
#include <cstdint>
#include <vector>

#include "platform/ui/windef.h"

namespace zeq::ui {

class Region;

using Pixel = uint32_t;
inline constexpr Pixel kBlack = 0;
inline constexpr Pixel kWhite = 0x00FFFFFF;

constexpr Pixel PixelOf(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr COLORREF ColourOf(Pixel p) {
    return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
}
// The nearer of black and white (by distance in RGB space; ties go to white).
Pixel NearestMono(Pixel p);

class Surface {
public:
    // bitsPixel 1 or 32; a bottom-up surface keeps its last row first in memory (a DIB section's
    // bits as the caller sees them).
    Surface(int width, int height, int bitsPixel, bool bottomUp = false);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BitsPixel() const { return m_bitsPixel; }
    bool Mono() const { return m_bitsPixel == 1; }
    bool BottomUp() const { return m_bottomUp; }
    RECT Bounds() const { return RECT{0, 0, m_width, m_height}; }

    Pixel* Row(int y) { return m_pixels.data() + static_cast<size_t>(MemoryRow(y)) * m_width; }
    const Pixel* Row(int y) const {
        return m_pixels.data() + static_cast<size_t>(MemoryRow(y)) * m_width;
    }
    Pixel At(int x, int y) const { return Row(y)[x]; }
    // The pixels in memory order.
    Pixel* Bits() { return m_pixels.data(); }

    // New size; what the old and new sizes share is kept, the rest is black.
    void Resize(int width, int height);
    // What a colour is when written here (monochrome: the nearer of black and white).
    Pixel Fit(Pixel p) const { return Mono() ? NearestMono(p) : p; }

private:
    int MemoryRow(int y) const { return m_bottomUp ? m_height - 1 - y : y; }

    int m_width;
    int m_height;
    int m_bitsPixel;
    bool m_bottomUp;
    std::vector<Pixel> m_pixels;
};

// A ternary raster operation (the high word of a ROP code, 0..255) on pattern, source and
// destination pixels.
Pixel Rop3(uint8_t code, Pixel pattern, Pixel source, Pixel dest);
inline uint8_t RopCode(DWORD rop) {
    return static_cast<uint8_t>(rop >> 16);
}
inline bool RopUsesSource(uint8_t code) {
    return ((code >> 2) & 0x33) != (code & 0x33);
}
inline bool RopUsesPattern(uint8_t code) {
    return ((code >> 4) & 0x0F) != (code & 0x0F);
}

// How a source pixel reads in the destination: a monochrome source gives `destBk` for white and
// `destText` for black in a colour destination; a colour source gives white where it equals
// `sourceBk` and black elsewhere in a monochrome destination.
struct BlitColours {
    Pixel sourceBk = kWhite;
    Pixel destText = kBlack;
    Pixel destBk = kWhite;
};
Pixel ConvertPixel(Pixel p, bool sourceMono, bool destMono, const BlitColours& colours);

// Raster primitives in surface coordinates, drawn only where `clip` (surface coordinates) allows.
void FillPattern(Surface& dest, const Region& clip, const RECT& rect, Pixel pattern, uint8_t rop);
// The source rectangle's part inside the source surface, at (x, y) - (sx, sy).
void BlitRect(Surface& dest, const Region& clip, int x, int y, int width, int height,
              const Surface* source, int sx, int sy, Pixel pattern, uint8_t rop,
              const BlitColours& colours);
void PutPixel(Surface& dest, const Region& clip, int x, int y, Pixel p);

}  // namespace zeq::ui
