/*
 * Turns BMP files, packed DIBs and icon or cursor files into surfaces, and surfaces back into BMP
 * files. The pixel readers share one path: ParseHeader normalises the header, FormatOf finds the
 * colour table or masks and the start of the bits, and Decode checks the length and unpacks to 32
 * bits. Icon files take two calls, since ReadIconDirectory supplies the entry that ReadIconImage
 * then decodes together with its mask. Bad input gives a null pointer, nullopt or an empty vector,
 * and no state is kept between calls.
 */
#include "platform/ui/image_files.h"

#include <algorithm>
#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/ui/dib.h"

namespace zeq::ui {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kCoreHeaderSize = 12;
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kV2HeaderSize = 52;    // with the three channel masks inside
constexpr uint16_t kBmpMagic = 0x4D42;  // "BM"
constexpr size_t kIconDirSize = 6;
constexpr size_t kIconEntrySize = 16;

// Reads little-endian fields from a buffer; a read past the end fails and leaves it failed.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Ok() const { return m_ok; }
    size_t Position() const { return m_pos; }
    size_t Left() const { return m_ok ? m_size - m_pos : 0; }
    const uint8_t* Here() const { return m_data + m_pos; }
    // Take moves the position first, so the value lies just behind it. A failed read gives 0,
    // which lets callers read a run of fields and test Ok once at the end.
    uint16_t U16() { return Take(2) ? zeq::ReadLe16(m_data + m_pos - 2) : 0; }
    uint32_t U32() { return Take(4) ? zeq::ReadLe32(m_data + m_pos - 4) : 0; }
    uint8_t U8() { return Take(1) ? m_data[m_pos - 1] : 0; }
    bool Skip(size_t n) { return Take(n); }

private:
    bool Take(size_t n) {
        // The position never passes the size, so the subtraction cannot wrap, whereas adding a
        // huge n to the position could.
        if (!m_ok || n > m_size - m_pos) {
            m_ok = false;
            return false;
        }
        m_pos += n;
        return true;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

// The header of a packed DIB as a BITMAPINFOHEADER, with where its colour table or masks start.
struct ParsedHeader {
    BITMAPINFOHEADER header{};
    size_t headerSize = 0;
    size_t extraOffset = 0;  // colour table or masks, from the start of the DIB
    bool core = false;       // an OS/2 core header: 3-byte colour table entries
};

// Accepts a 12-byte core header or one of 40 bytes and up; sizes between are refused. Fields past
// the first 40 bytes are not read here.
std::optional<ParsedHeader> ParseHeader(const uint8_t* data, size_t size) {
    Cursor c(data, size);
    ParsedHeader p;
    const uint32_t headerSize = c.U32();
    if (!c.Ok() || headerSize > size) {
        return std::nullopt;
    }
    BITMAPINFOHEADER& h = p.header;
    if (headerSize == kCoreHeaderSize) {
        p.core = true;
        // Core sizes are unsigned 16-bit values, so the height cannot be negative and such an
        // image is always bottom-up.
        h.biWidth = c.U16();
        h.biHeight = c.U16();
        h.biPlanes = c.U16();
        h.biBitCount = c.U16();
        h.biCompression = BI_RGB;
    } else if (headerSize >= kInfoHeaderSize) {
        h.biWidth = static_cast<LONG>(c.U32());
        h.biHeight = static_cast<LONG>(c.U32());
        h.biPlanes = c.U16();
        h.biBitCount = c.U16();
        h.biCompression = c.U32();
        h.biSizeImage = c.U32();
        c.Skip(8);
        h.biClrUsed = c.U32();
        h.biClrImportant = c.U32();
    } else {
        return std::nullopt;
    }
    // A negative height means rows stored top first. INT32_MIN is refused because its positive
    // counterpart does not fit in 32 bits.
    if (!c.Ok() || h.biPlanes != 1 || h.biHeight == INT32_MIN) {
        return std::nullopt;
    }
    p.headerSize = headerSize;
    // Bigger headers carry the masks inside (at 40); a 40-byte one has them after it.
    p.extraOffset = (headerSize >= kV2HeaderSize && h.biCompression == BI_BITFIELDS)
                        ? kInfoHeaderSize
                        : headerSize;
    return p;
}

// The colour table of a core header as 4-byte entries.
std::vector<uint8_t> WidenCoreTable(const uint8_t* table, size_t available, int bitCount) {
    // A truncated table gives fewer entries instead of a read past the end: 30 bytes at 4 bits per
    // pixel make 10 entries, not 16. The shift relies on the caller passing at most 8 bits.
    const size_t count = std::min<size_t>(size_t{1} << bitCount, available / 3);
    std::vector<uint8_t> out(count * 4, 0);
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(out.data() + 4 * i, table + 3 * i, 3);
    }
    return out;
}

// The leftmost pixel sits in the high bits of a byte. For a first byte of 0xA3 the index is 1 at 1
// bit, 10 at 4 bits and 163 at 8 bits.
int FirstIndex(const uint8_t* bits, int bitCount) {
    switch (bitCount) {
        case 1:
            return bits[0] >> 7;
        case 4:
            return bits[0] >> 4;
        default:
            return bits[0];
    }
}

// The DIB's format and where its bits start (from the start of the DIB), or nullopt.
std::optional<DibFormat> FormatOf(const uint8_t* data, size_t size, const ParsedHeader& p,
                                  size_t& bitsOffset) {
    if (p.extraOffset > size) {
        return std::nullopt;
    }
    const uint8_t* extra = data + p.extraOffset;
    size_t extraSize = size - p.extraOffset;
    std::vector<uint8_t> widened;
    if (p.core && p.header.biBitCount <= 8) {
        widened = WidenCoreTable(extra, extraSize, p.header.biBitCount);
        extra = widened.data();
        extraSize = widened.size();
    }
    size_t used = 0;
    std::optional<DibFormat> f = DibFormatOf(p.header, extra, extraSize, true, &used);
    if (!f) {
        return std::nullopt;
    }
    // The count in `used` refers to the widened 4-byte entries, but the file holds 3 bytes for
    // each: 16 core entries give 64, so 48 in the file, and the bits start at 12 + 48 = 60. The
    // maximum covers masks inside a big header: 40 + 12 = 52 still lies within a 108-byte header,
    // so the bits start at 108.
    bitsOffset = std::max(p.headerSize, p.extraOffset + (p.core ? used / 4 * 3 : used));
    return f;
}

std::shared_ptr<Surface> Decode(const uint8_t* data, size_t size, size_t bitsOffset,
                                const DibFormat& format, const ColourTableHook& hook) {
    // The offset is tested first so that the subtraction cannot wrap. After this gate UnpackDib
    // has the full image size to read from.
    if (bitsOffset > size || size - bitsOffset < format.ImageSize()) {
        return nullptr;
    }
    // The hook edits this copy, so the caller's format keeps its own colours. It has to run before
    // UnpackDib, which turns indices into colours.
    DibFormat f = format;
    const uint8_t* bits = data + bitsOffset;
    if (hook && f.bitCount <= 8) {
        hook(f.colours, FirstIndex(bits, f.bitCount));
    }
    auto out = std::make_shared<Surface>(f.width, f.height, 32);
    UnpackDib(bits, f, *out);
    return out;
}

}  // namespace

std::shared_ptr<Surface> ReadDib(const uint8_t* data, size_t size, const ColourTableHook& hook) {
    if (!data) {
        return nullptr;
    }
    std::optional<ParsedHeader> p = ParseHeader(data, size);
    size_t bitsOffset = 0;
    std::optional<DibFormat> f = p ? FormatOf(data, size, *p, bitsOffset) : std::nullopt;
    return f ? Decode(data, size, bitsOffset, *f, hook) : nullptr;
}

std::shared_ptr<Surface> ReadBmp(const uint8_t* data, size_t size, const ColourTableHook& hook) {
    if (!data) {
        return nullptr;
    }
    Cursor c(data, size);
    const uint16_t magic = c.U16();
    // The file size and the reserved fields are passed over unchecked; the limits come from the
    // real buffer size.
    c.Skip(8);
    const uint32_t bitsOffset = c.U32();
    // Fourteen bytes were read by now, so a good cursor proves that the buffer holds the file
    // header. The lower limit on the offset keeps the later subtractions of 14 from wrapping.
    if (!c.Ok() || magic != kBmpMagic || bitsOffset < kFileHeaderSize || bitsOffset > size) {
        return nullptr;
    }
    const uint8_t* dib = data + kFileHeaderSize;
    const size_t dibSize = size - kFileHeaderSize;
    std::optional<ParsedHeader> p = ParseHeader(dib, dibSize);
    size_t tableEnd = 0;
    std::optional<DibFormat> f = p ? FormatOf(dib, dibSize, *p, tableEnd) : std::nullopt;
    // The file header says where the bits are; they may not overlap the header and table.
    if (!f || bitsOffset - kFileHeaderSize < tableEnd) {
        return nullptr;
    }
    // Decode counts from the start of the DIB, so a file offset of 54 becomes 40.
    return Decode(dib, dibSize, bitsOffset - kFileHeaderSize, *f, hook);
}

// Builds the whole file in one zero-filled buffer, so header fields not written below, such as the
// reserved ones, stay 0.
std::vector<uint8_t> WriteBmp(const Surface& image, int bitCount) {
    const bool indexed = bitCount == 1 || bitCount == 4 || bitCount == 8;
    if (!indexed && bitCount != 16 && bitCount != 24 && bitCount != 32) {
        return {};
    }
    DibFormat f;
    f.width = image.Width();
    f.height = image.Height();
    f.bitCount = bitCount;
    if (indexed) {
        f.colours = PaletteFor(image, bitCount);
    } else if (bitCount == 16) {
        std::memcpy(f.masks, kMasks565, sizeof f.masks);
    }
    // The bits follow the table or masks directly. With 256 colours the offset is 14 + 40 + 1024 =
    // 1078, at 16 bits it is 66, and at 24 or 32 bits 54.
    const size_t extra = indexed ? f.colours.size() * 4 : (bitCount == 16 ? 12 : 0);
    const size_t offset = kFileHeaderSize + kInfoHeaderSize + extra;
    std::vector<uint8_t> out(offset + f.ImageSize(), 0);
    uint8_t* p = out.data();
    zeq::WriteLe16(p, kBmpMagic);
    zeq::WriteLe32(p + 2, static_cast<uint32_t>(out.size()));
    zeq::WriteLe32(p + 10, static_cast<uint32_t>(offset));
    p += kFileHeaderSize;
    zeq::WriteLe32(p, kInfoHeaderSize);
    zeq::WriteLe32(p + 4, static_cast<uint32_t>(f.width));
    // A positive height declares the rows bottom-up.
    zeq::WriteLe32(p + 8, static_cast<uint32_t>(f.height));
    zeq::WriteLe16(p + 12, 1);
    zeq::WriteLe16(p + 14, static_cast<uint16_t>(bitCount));
    // A 16-bit BI_RGB image means 5-5-5, so the 5-6-5 layout has to be declared through masks.
    zeq::WriteLe32(p + 16, bitCount == 16 ? BI_BITFIELDS : BI_RGB);
    zeq::WriteLe32(p + 20, static_cast<uint32_t>(f.ImageSize()));
    zeq::WriteLe32(p + 24, 3780);  // 96 dots per inch, in dots per metre
    zeq::WriteLe32(p + 28, 3780);
    // The real entry count is stored, so a reader finds the bits even when the palette is shorter
    // than the depth allows.
    zeq::WriteLe32(p + 32, indexed ? static_cast<uint32_t>(f.colours.size()) : 0);
    p += kInfoHeaderSize;
    if (indexed) {
        for (size_t i = 0; i < f.colours.size(); ++i) {
            zeq::WriteLe32(p + 4 * i, f.colours[i]);
        }
    } else if (bitCount == 16) {
        for (int i = 0; i < 3; ++i) {
            zeq::WriteLe32(p + 4 * i, f.masks[i]);
        }
    }
    PackDib(image, f, 0, f.height, out.data() + offset);
    return out;
}

std::optional<std::vector<IconEntry>> ReadIconDirectory(const uint8_t* data, size_t size,
                                                        bool cursor) {
    if (!data) {
        return std::nullopt;
    }
    Cursor c(data, size);
    const uint16_t reserved = c.U16();
    const uint16_t type = c.U16();
    const uint16_t count = c.U16();
    // The cursor being good means at least 6 bytes, so the subtraction cannot wrap. The count must
    // fit the buffer before the loop starts: 3 images need 6 + 48 = 54 bytes.
    if (!c.Ok() || reserved != 0 || type != (cursor ? 2 : 1) || count == 0 ||
        count > (size - kIconDirSize) / kIconEntrySize) {
        return std::nullopt;
    }
    std::vector<IconEntry> entries;
    for (uint16_t i = 0; i < count; ++i) {
        IconEntry e{};
        const uint8_t w = c.U8();
        const uint8_t h = c.U8();
        c.Skip(2);  // colour count, reserved
        // These two fields hold planes and depth in an icon file but the hot spot in a cursor
        // file, so a cursor entry reports depth 0.
        const uint16_t planesOrHotX = c.U16();
        const uint16_t bitsOrHotY = c.U16();
        const uint32_t bytes = c.U32();
        const uint32_t offset = c.U32();
        if (!c.Ok()) {
            return std::nullopt;
        }
        // The size is one byte, so 256 is stored as 0.
        e.width = w ? w : 256;
        e.height = h ? h : 256;
        e.bitCount = cursor ? 0 : bitsOrHotY;
        e.hotspot = cursor ? POINT{planesOrHotX, bitsOrHotY} : POINT{};
        e.offset = offset;
        e.size = bytes;
        const bool png =
            offset <= size && size - offset >= 4 && std::memcmp(data + offset, "\x89PNG", 4) == 0;
        // An entry whose data leaves the buffer is dropped without failing the rest; the file
        // fails only when no entry remains.
        if (offset <= size && bytes <= size - offset && !png) {
            entries.push_back(e);
        }
    }
    if (entries.empty()) {
        return std::nullopt;
    }
    return entries;
}

std::optional<IconImage> ReadIconImage(const uint8_t* data, size_t size, const IconEntry& entry) {
    // The range is tested again because the entry arrives separately from the buffer it is applied
    // to.
    if (!data || entry.offset > size || entry.size > size - entry.offset) {
        return std::nullopt;
    }
    const uint8_t* dib = data + entry.offset;
    std::optional<ParsedHeader> p = ParseHeader(dib, entry.size);
    // The height must be positive and even to be split in two: a 32 by 32 icon declares 64.
    if (!p || p->core || p->header.biHeight <= 0 || p->header.biHeight % 2 != 0) {
        return std::nullopt;
    }
    // The header's height counts the picture and its mask; each is half of it.
    p->header.biHeight /= 2;
    size_t bitsOffset = 0;
    std::optional<DibFormat> f = FormatOf(dib, entry.size, *p, bitsOffset);
    if (!f) {
        return std::nullopt;
    }
    IconImage image;
    image.colour = Decode(dib, entry.size, bitsOffset, *f, {});
    DibFormat maskFormat;
    maskFormat.width = f->width;
    maskFormat.height = f->height;
    maskFormat.bitCount = 1;
    maskFormat.colours = {kBlack, kWhite};
    // The mask follows the colour bits directly. A 32 by 32 image at 32 bits has 4096 bytes of
    // colour, then 128 of mask, as each row of 32 one-bit pixels takes 4 bytes.
    const size_t maskOffset = bitsOffset + f->ImageSize();
    if (!image.colour || maskOffset > entry.size ||
        entry.size - maskOffset < maskFormat.ImageSize()) {
        return std::nullopt;
    }
    image.mask = std::make_shared<Surface>(f->width, f->height, 1);
    UnpackDib(dib + maskOffset, maskFormat, *image.mask);
    image.hotspot = entry.hotspot;
    return image;
}

}  // namespace zeq::ui
