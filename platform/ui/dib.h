#pragma once
// Device-independent bits: rows of 1, 4, 8, 16, 24 or 32 bits per pixel, padded to 4 bytes,
// with a colour table up to 8 bits and channel masks at 16 and 32 bits. The unpacker reads bits
// into a surface (the BMP reader, icons, CreateBitmap); the packer writes a surface's pixels as
// bits (GetDIBits, the BMP writer).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ui/surface.h"
#include "platform/ui/wingdi.h"

namespace zeq::ui {

struct DibFormat {
    int width = 0;
    int height = 0;  // rows, positive
    int bitCount = 32;
    bool topDown = false;
    // Channel masks at 16 and 32 bits (red, green, blue).
    uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    std::vector<Pixel> colours;  // the colour table (up to 8 bits)

    size_t Stride() const { return ((static_cast<size_t>(width) * bitCount + 31) / 32) * 4; }
    size_t ImageSize() const { return Stride() * static_cast<size_t>(height); }
};

// 5-5-5 (BI_RGB at 16 bits in a DIB) and 5-6-5.
inline constexpr uint32_t kMasks555[3] = {0x7C00, 0x03E0, 0x001F};
inline constexpr uint32_t kMasks565[3] = {0xF800, 0x07E0, 0x001F};

// The format a BITMAPINFOHEADER (followed by its colour table or masks in `extra`) describes;
// nullopt for what is not supported (compression other than BI_RGB and BI_BITFIELDS, bad
// depths, sizes beyond 32767, a colour table that does not fit). `fileRules`: 16 bits with
// BI_RGB are 5-5-5 as in files (else 5-6-5, as GetDIBits gives them here).
std::optional<DibFormat> DibFormatOf(const BITMAPINFOHEADER& header, const uint8_t* extra,
                                     size_t extraSize, bool fileRules, size_t* used = nullptr);

// Reads the rows of `bits` (at least format.ImageSize() bytes) into a 32-bit surface; row y of
// the surface is the image's top row y.
void UnpackDib(const uint8_t* bits, const DibFormat& format, Surface& out);
// Rows [start, start + lines) counted as the format counts them (from the bottom unless
// top-down) into `bits`.
void PackDib(const Surface& source, const DibFormat& format, int start, int lines, uint8_t* bits);

// Device bitmap bits into a surface of the same size: rows top first, monochrome rows padded to
// 16 bits (bit 1 white), 32-bit pixels as B, G, R, unused.
void ReadDeviceBits(const uint8_t* bits, Surface& out);

// The colour table for packing a surface at `bitCount` (1, 4 or 8): its own colours in the order
// they occur from the top row when they fit, else black and white, the 16 VGA colours or the
// 3-3-2 cube; a monochrome surface gets black and white. Always 2^bitCount entries.
std::vector<Pixel> PaletteFor(const Surface& source, int bitCount);

}  // namespace zeq::ui
