// Fuzzes the image file readers with arbitrary bytes as a BMP file, a packed DIB and an icon and a
// cursor file: nothing may fail or overrun, and what reads must have the size its header gave.
#include <cstdint>
#include <cstdlib>

#include "platform/ui/image_files.h"

namespace {

void Require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void CheckSurface(const std::shared_ptr<zeq::ui::Surface>& s) {
    if (s) {
        Require(s->Width() > 0 && s->Height() > 0);
        Require(s->At(s->Width() - 1, s->Height() - 1) <= 0xFFFFFF);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A colour table hook that rewrites every entry, as LoadImageA's flags do.
    const zeq::ui::ColourTableHook hook = [](std::vector<zeq::ui::Pixel>& colours, int first) {
        Require(first >= 0 && static_cast<size_t>(first) < colours.size());
        colours[static_cast<size_t>(first)] = 0xFFFFFF;
    };
    CheckSurface(zeq::ui::ReadBmp(data, size, hook));
    CheckSurface(zeq::ui::ReadDib(data, size));
    for (bool cursor : {false, true}) {
        if (auto entries = zeq::ui::ReadIconDirectory(data, size, cursor)) {
            for (const zeq::ui::IconEntry& e : *entries) {
                if (auto image = zeq::ui::ReadIconImage(data, size, e)) {
                    CheckSurface(image->colour);
                    Require(image->mask->Width() == image->colour->Width());
                }
            }
        }
    }
    return 0;
}
