#pragma once
// Image files: BMP (read at 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed or with channel
// masks; written at the same depths) and the images of icon (.ico) and cursor (.cur) files.
// Everything read is outside input: one length gate per structure, a bounded cursor behind it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/surface.h"

namespace zeq::ui {

// Changes the colour table of an image that has one (1, 4 or 8 bits) before its pixels are read;
// `firstIndex` is the entry of the first pixel of the bits. LoadImageA's LR_LOADTRANSPARENT and
// LR_LOADMAP3DCOLORS work here.
using ColourTableHook = std::function<void(std::vector<Pixel>& colours, int firstIndex)>;

// A packed DIB (header, colour table or masks, bits), as a bitmap resource holds it.
std::shared_ptr<Surface> ReadDib(const uint8_t* data, size_t size,
                                 const ColourTableHook& hook = {});
// A BMP file (its file header, then the packed DIB at the file header's offset).
std::shared_ptr<Surface> ReadBmp(const uint8_t* data, size_t size,
                                 const ColourTableHook& hook = {});
// The BMP file of a surface at 1, 4, 8 (colour table as GetDIBits makes it), 16 (5-6-5 with
// masks), 24 or 32 bits per pixel; empty for another depth.
std::vector<uint8_t> WriteBmp(const Surface& image, int bitCount);

// One image of an icon or cursor file: the colour picture, its AND mask (white where the screen
// shows through) and the hot spot (cursors).
struct IconImage {
    std::shared_ptr<Surface> colour;  // 32 bits
    std::shared_ptr<Surface> mask;    // 1 bit
    POINT hotspot{};
};
// The images of an .ico (cursor false) or .cur (cursor true) file, each with its size and
// depth; images stored as PNG are left out.
struct IconEntry {
    int width;
    int height;
    int bitCount;
    size_t offset;
    size_t size;
    POINT hotspot;
};
std::optional<std::vector<IconEntry>> ReadIconDirectory(const uint8_t* data, size_t size,
                                                        bool cursor);
std::optional<IconImage> ReadIconImage(const uint8_t* data, size_t size, const IconEntry& entry);

}  // namespace zeq::ui
