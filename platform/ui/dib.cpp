/*
 * Converts pixels between packed bitmap rows and surfaces of 0x00RRGGBB values. DibFormatOf checks
 * a header once and turns it into a DibFormat; UnpackDib and PackDib then walk rows by that
 * description without checking it again, so it must be sound before either runs. At 8 bits and
 * below PackDib also needs a filled colour table, which PaletteFor can derive from the surface
 * being packed. Device bitmap bits have a different row padding and no header, so ReadDeviceBits
 * reads them on its own path. Nothing is kept between calls.
 */
#include "platform/ui/dib.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "platform/base/byteorder.h"

namespace zeq::ui {
namespace {

// With this bound the largest image, 32767 rows of 131068 bytes at 32 bits, is 4294705156 bytes,
// which still fits an unsigned 32-bit size.
constexpr int kMaxDimension = 32767;

// The VGA colours, in the order of the 16-colour palette.
constexpr Pixel kVga[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                            0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                            0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// A channel of `value` under `mask` as 8 bits: narrower channels repeat their bits downwards (so
// full scale stays full scale), wider ones keep their top eight.
uint32_t Channel(uint32_t value, uint32_t mask) {
    // An empty mask must leave here: it would be shifted by 32 bits, which is undefined, and the
    // widening loop below would never end because doubling a width of 0 stays 0.
    if (mask == 0) {
        return 0;
    }
    const int width = std::popcount(mask);
    const uint32_t v = (value & mask) >> std::countr_zero(mask);
    if (width >= 8) {
        return v >> (width - 8);
    }
    uint32_t r = v << (8 - width);
    // Each pass doubles the number of filled bits. A set 1-bit channel goes 0x80, 0xC0, 0xF0,
    // 0xFF; a 5-bit 22 starts as 0xB0 and one pass makes it 0xB5.
    for (int filled = width; filled < 8; filled *= 2) {
        r |= r >> filled;
    }
    return r & 0xFF;
}

// An 8-bit channel under `mask`: the top bits of the channel (a conversion to fewer bits
// truncates, as a colour brought into 5-6-5 by shifting does).
uint32_t ToMask(uint32_t value8, uint32_t mask) {
    // As in Channel, an empty mask would lead to an undefined shift by 32; the channel is simply
    // not stored.
    if (mask == 0) {
        return 0;
    }
    const int width = std::popcount(mask);
    // Undoes the widening of Channel: 0xB5 under a 5-bit mask is 0xB5 >> 3 = 22 again, so narrow
    // channels survive a round trip.
    const uint32_t v = width >= 8 ? value8 << (width - 8) : value8 >> (8 - width);
    return (v << std::countr_zero(mask)) & mask;
}

Pixel FromMasked(uint32_t value, const uint32_t masks[3]) {
    return (Channel(value, masks[0]) << 16) | (Channel(value, masks[1]) << 8) |
           Channel(value, masks[2]);
}

uint32_t ToMasked(Pixel p, const uint32_t masks[3]) {
    return ToMask((p >> 16) & 0xFF, masks[0]) | ToMask((p >> 8) & 0xFF, masks[1]) |
           ToMask(p & 0xFF, masks[2]);
}

// Squared distance with the three channels weighted equally; the most it reaches is 3 * 255 * 255
// = 195075, far inside an int.
int Distance(Pixel a, Pixel b) {
    int d = 0;
    for (int shift : {0, 8, 16}) {
        const int c = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        d += c * c;
    }
    return d;
}

// Finds a pixel's index in a colour table: exact colours through a map, else the nearest entry.
class PaletteIndex {
public:
    explicit PaletteIndex(const std::vector<Pixel>& colours) : m_colours(colours) {
        for (size_t i = 0; i < colours.size(); ++i) {
            // emplace keeps the first index of a repeated colour, so black padding at the end of a
            // table does not take over from a real black entry before it.
            m_exact.emplace(colours[i], static_cast<uint8_t>(i));
        }
    }
    uint8_t operator()(Pixel p) {
        auto it = m_exact.find(p);
        if (it != m_exact.end()) {
            return it->second;
        }
        size_t best = 0;
        for (size_t i = 1; i < m_colours.size(); ++i) {
            // The strict comparison gives a tie to the lower index.
            if (Distance(p, m_colours[i]) < Distance(p, m_colours[best])) {
                best = i;
            }
        }
        // The result is remembered as if it were an exact colour, so the linear search runs once
        // per distinct pixel value and not once per pixel.
        m_exact.emplace(p, static_cast<uint8_t>(best));
        return static_cast<uint8_t>(best);
    }

private:
    // Held by reference: the table must outlive this object and stay unchanged, or the indices in
    // the map go stale.
    const std::vector<Pixel>& m_colours;
    std::unordered_map<Pixel, uint8_t> m_exact;
};

std::vector<Pixel> FixedPalette(int bitCount) {
    switch (bitCount) {
        case 1:
            return {kBlack, kWhite};
        case 4:
            return std::vector<Pixel>(std::begin(kVga), std::end(kVga));
        default: {
            std::vector<Pixel> cube(256);
            for (uint32_t i = 0; i < 256; ++i) {
                // Eight levels spread over 0 to 255, so level 3 gives 109 and level 7 gives 255;
                // blue has two bits and steps by 85.
                const uint32_t r = ((i >> 5) & 7) * 255 / 7;
                const uint32_t g = ((i >> 2) & 7) * 255 / 7;
                const uint32_t b = (i & 3) * 255 / 3;
                cube[i] = (r << 16) | (g << 8) | b;
            }
            return cube;
        }
    }
}

// Channel masks must be runs of bits inside the pixel, apart from each other.
bool MasksOk(const uint32_t masks[3], int bitCount) {
    uint32_t seen = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t m = masks[i];
        const uint32_t run = m ? m >> std::countr_zero(m) : 0;
        // A run of ones shifted down to bit 0 has no bit in common with itself plus one: 0x7C00
        // becomes 0x1F, and 0x1F & 0x20 is 0, while a mask with a gap such as 0x5 leaves 0x5 & 0x6
        // = 4. An empty mask passes, and its channel then reads as 0.
        if ((run & (run + 1)) != 0 || (m & seen) != 0 || (bitCount == 16 && m > 0xFFFF)) {
            return false;
        }
        seen |= m;
    }
    return true;
}

}  // namespace

// Yields a format only when every check has passed; on nullopt `used` is left untouched, so a
// caller must not read it then.
std::optional<DibFormat> DibFormatOf(const BITMAPINFOHEADER& header, const uint8_t* extra,
                                     size_t extraSize, bool fileRules, size_t* used) {
    DibFormat f;
    f.width = header.biWidth;
    // Negated in 64 bits because the most negative 32-bit height has no positive counterpart;
    // narrowed to int it turns negative again and the range check below refuses it.
    f.height = header.biHeight < 0 ? -static_cast<int64_t>(header.biHeight) : header.biHeight;
    f.topDown = header.biHeight < 0;
    f.bitCount = header.biBitCount;
    if (f.width <= 0 || f.height <= 0 || f.width > kMaxDimension || f.height > kMaxDimension) {
        return std::nullopt;
    }
    size_t consumed = 0;
    switch (f.bitCount) {
        case 1:
        case 4:
        case 8: {
            if (header.biCompression != BI_RGB) {
                return std::nullopt;
            }
            const size_t max = size_t{1} << f.bitCount;
            // A count of 0 in the header stands for the full table, 256 entries or 1024 bytes at 8
            // bits.
            const size_t count = header.biClrUsed ? header.biClrUsed : max;
            if (count > max || extraSize < count * 4) {
                return std::nullopt;
            }
            for (size_t i = 0; i < count; ++i) {
                f.colours.push_back(ReadLe32(extra + 4 * i) & 0x00FFFFFF);
            }
            // Filled up to every index a pixel can hold, since UnpackDib looks colours up without
            // a bounds check and a short table may be followed by pixels beyond it.
            f.colours.resize(max, kBlack);
            consumed = count * 4;
            break;
        }
        case 16:
        case 32:
            if (header.biCompression == BI_BITFIELDS) {
                if (extraSize < 12) {
                    return std::nullopt;
                }
                for (int i = 0; i < 3; ++i) {
                    f.masks[i] = ReadLe32(extra + 4 * i);
                }
                if (!MasksOk(f.masks, f.bitCount)) {
                    return std::nullopt;
                }
                consumed = 12;
            } else if (header.biCompression != BI_RGB) {
                return std::nullopt;
            } else if (f.bitCount == 16) {
                // Only 16 bits need masks set here; at 32 bits with BI_RGB the 8-8-8 defaults of
                // DibFormat stay in force.
                std::memcpy(f.masks, fileRules ? kMasks555 : kMasks565, sizeof f.masks);
            }
            break;
        case 24:
            if (header.biCompression != BI_RGB) {
                return std::nullopt;
            }
            break;
        default:
            return std::nullopt;
    }
    if (used) {
        *used = consumed;
    }
    return f;
}

// Writes f.width by f.height pixels without asking for the size of `out`, which must be at least
// that large.
void UnpackDib(const uint8_t* bits, const DibFormat& f, Surface& out) {
    const size_t stride = f.Stride();
    for (int y = 0; y < f.height; ++y) {
        // Bottom-up images store the last row first: with 3 rows, surface row 0 comes from stored
        // row 2.
        const uint8_t* row = bits + stride * static_cast<size_t>(f.topDown ? y : f.height - 1 - y);
        Pixel* dst = out.Row(y);
        for (int x = 0; x < f.width; ++x) {
            Pixel p = 0;
            switch (f.bitCount) {
                case 1:
                    // The leftmost pixel sits in the highest bit: x = 10 is in byte 1, shifted
                    // down by 5.
                    p = f.colours[(row[x >> 3] >> (7 - (x & 7))) & 1];
                    break;
                case 4:
                    p = f.colours[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
                    break;
                case 8:
                    p = f.colours[row[x]];
                    break;
                case 16:
                    p = FromMasked(ReadLe16(row + 2 * x), f.masks);
                    break;
                case 24:
                    p = (static_cast<Pixel>(row[3 * x + 2]) << 16) | (row[3 * x + 1] << 8) |
                        row[3 * x];
                    break;
                default:
                    p = FromMasked(ReadLe32(row + 4 * x), f.masks);
                    break;
            }
            dst[x] = out.Fit(p);
        }
    }
}

// `bits` receives lines * Stride() bytes, with row `start` at its very beginning and not at its
// place in the whole image.
void PackDib(const Surface& source, const DibFormat& f, int start, int lines, uint8_t* bits) {
    const size_t stride = f.Stride();
    PaletteIndex index(f.colours);
    for (int i = 0; i < lines; ++i) {
        const int scan = start + i;  // counted as the format counts rows
        // For a bottom-up format of 10 rows, start = 2 makes the first row written surface row 7,
        // the next row 6.
        const int y = f.topDown ? scan : f.height - 1 - scan;
        uint8_t* row = bits + stride * static_cast<size_t>(i);
        // Clearing comes first because the 1-bit and 4-bit cases OR pixels into shared bytes; it
        // also zeroes the padding, pixels right of the source and whole rows outside it.
        std::memset(row, 0, stride);
        if (y < 0 || y >= source.Height()) {
            continue;
        }
        const Pixel* src = source.Row(y);
        for (int x = 0; x < f.width && x < source.Width(); ++x) {
            const Pixel p = src[x];
            switch (f.bitCount) {
                case 1:
                    row[x >> 3] |= static_cast<uint8_t>((index(p) & 1) << (7 - (x & 7)));
                    break;
                case 4:
                    row[x >> 1] |= static_cast<uint8_t>((index(p) & 0xF) << ((x & 1) ? 0 : 4));
                    break;
                case 8:
                    row[x] = index(p);
                    break;
                case 16:
                    WriteLe16(row + 2 * x, static_cast<uint16_t>(ToMasked(p, f.masks)));
                    break;
                case 24:
                    row[3 * x] = static_cast<uint8_t>(p);
                    row[3 * x + 1] = static_cast<uint8_t>(p >> 8);
                    row[3 * x + 2] = static_cast<uint8_t>(p >> 16);
                    break;
                default:
                    WriteLe32(row + 4 * x, ToMasked(p, f.masks));
                    break;
            }
        }
    }
}

void ReadDeviceBits(const uint8_t* bits, Surface& s) {
    // Monochrome rows end on 16 bits, not on the 32 of a DIB: 17 pixels take 4 bytes, 16 pixels
    // take 2, so Stride() cannot be used here.
    const size_t stride =
        s.Mono() ? ((s.Width() + 15) / 16) * 2 : static_cast<size_t>(s.Width()) * 4;
    for (int y = 0; y < s.Height(); ++y) {
        const uint8_t* row = bits + stride * static_cast<size_t>(y);
        Pixel* dst = s.Row(y);
        for (int x = 0; x < s.Width(); ++x) {
            dst[x] = s.Mono() ? (((row[x >> 3] >> (7 - (x & 7))) & 1) ? kWhite : kBlack)
                              : (ReadLe32(row + 4 * x) & kWhite);
        }
    }
}

std::vector<Pixel> PaletteFor(const Surface& source, int bitCount) {
    const size_t max = size_t{1} << bitCount;
    std::vector<Pixel> colours;
    if (source.Mono()) {
        colours = {kBlack, kWhite};
    } else {
        std::unordered_map<Pixel, bool> seen;
        // Both loops stop at max + 1 colours: that one extra is enough to show the surface does
        // not fit, without scanning the rest.
        for (int y = 0; y < source.Height() && colours.size() <= max; ++y) {
            const Pixel* row = source.Row(y);
            for (int x = 0; x < source.Width() && colours.size() <= max; ++x) {
                if (seen.emplace(row[x], true).second) {
                    colours.push_back(row[x]);
                }
            }
        }
        if (colours.size() > max) {
            colours = FixedPalette(bitCount);
        }
    }
    colours.resize(max, kBlack);
    return colours;
}

}  // namespace zeq::ui
