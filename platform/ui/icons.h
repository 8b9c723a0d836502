#pragma once
// Icons and cursors: a colour picture and an AND mask (a monochrome icon: the mask of twice the
// height, AND above XOR), a hot spot, and whether the system or a module's shared load owns it.
#include <memory>

#include "platform/ui/gdi_object.h"
#include "platform/ui/image_files.h"

namespace zeq::ui {

struct IconObject : GdiObject {
    IconObject() : GdiObject(GdiKind::Icon) {}
    std::shared_ptr<Surface> colour;  // null for a monochrome icon
    std::shared_ptr<Surface> mask;
    int width = 0;
    int height = 0;
    bool isIcon = true;
    POINT hotspot{};
    bool shared = false;  // DestroyIcon leaves it alone
};

// A new icon or cursor of an image; null handle on failure.
HICON NewIcon(const IconImage& image, bool isIcon, bool shared);
// The image at another size (nearest pixels).
IconImage ScaleIcon(const IconImage& image, int width, int height);
// The system's icon (IDI_) or cursor (IDC_) of an id, made on first use; null for an unknown id.
HICON SystemIcon(bool cursor, WORD id);

}  // namespace zeq::ui
