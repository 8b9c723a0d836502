#pragma once
// The drawing objects other than DCs and fonts: bitmaps, brushes, pens and regions.
#include <memory>

#include "platform/ui/gdi_object.h"
#include "platform/ui/region.h"
#include "platform/ui/surface.h"

namespace zeq::ui {

struct BitmapObject : GdiObject {
    BitmapObject(int width, int height, int bitsPixel, bool bottomUp = false)
        : GdiObject(GdiKind::Bitmap),
          surface(std::make_shared<Surface>(width, height, bitsPixel, bottomUp)) {}
    std::shared_ptr<Surface> surface;
    bool dibSection = false;  // its bits are the caller's to write (bmBits)
};

struct BrushObject : GdiObject {
    BrushObject(COLORREF c, bool isNull) : GdiObject(GdiKind::Brush), colour(c), null(isNull) {}
    COLORREF colour;
    bool null;
    int systemColour = -1;  // a system colour brush: the colour is read at each use
    COLORREF Colour() const;
};

struct PenObject : GdiObject {
    PenObject(int s, int w, COLORREF c) : GdiObject(GdiKind::Pen), style(s), width(w), colour(c) {}
    int style;
    int width;
    COLORREF colour;
};

struct RegionObject : GdiObject {
    explicit RegionObject(Region r) : GdiObject(GdiKind::Region), region(std::move(r)) {}
    Region region;
    bool windowOwned = false;  // a window's region: the window deletes it
};

// Under the lock. Stock objects by index (null for an index that names none), and the 1 x 1
// monochrome bitmap every new memory DC holds.
std::shared_ptr<GdiObject> StockObject(int index);
std::shared_ptr<BitmapObject> DefaultBitmap();
// The brush behind a handle, also a system colour given as COLOR_x + 1; null for an unknown
// handle.
std::shared_ptr<BrushObject> BrushOf(HBRUSH brush);
// The region behind a handle, or null.
RegionObject* RegionOf(HRGN region);
// Makes a region object; null handle on failure.
HRGN NewRegion(Region region);

}  // namespace zeq::ui
