// Icons and cursors: making, copying, drawing and destroying them; the system's own pictures.
#include "platform/ui/icons.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/ui/dc.h"
#include "platform/ui/dib.h"
#include "platform/ui/raster.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {
namespace {

// Builds icon objects from bits, from bitmaps or by drawing them, and paints them onto device
// contexts. An icon is a mask and, if it has one, a colour picture; without colour, the mask is
// twice as high and holds the AND half above the XOR half. Everything new passes through NewIcon,
// which registers the object and gives out its handle. System pictures are drawn on first request,
// kept in a table and marked shared, so DestroyIcon leaves them alone. The object table and the
// picture table are used under the GDI lock, which must allow the same thread to take it again,
// since Finish holds it while calling NewIcon.
std::shared_ptr<Surface> Copy(const Surface& s) {
    return std::make_shared<Surface>(s);
}

// Called under the GDI lock. The pointer returned keeps the icon alive after the lock is gone,
// even if another thread destroys the handle.
std::shared_ptr<IconObject> IconOf(HICON icon) {
    return FindObject<IconObject>(icon, GdiKind::Icon);
}

// Nearest-pixel scaling of a surface.
std::shared_ptr<Surface> Scale(const Surface& s, int width, int height) {
    auto out = std::make_shared<Surface>(width, height, s.BitsPixel());
    for (int y = 0; y < height; ++y) {
        // Samples at the middle of each target pixel, which keeps the index within the source.
        // From 32 rows to 16, row 0 reads row 1 and row 15 reads row 31; from 16 to 32, row 31
        // reads row 15. The 64-bit products can't overflow for int sizes.
        const int sy = static_cast<int>((2LL * y + 1) * s.Height() / (2LL * height));
        for (int x = 0; x < width; ++x) {
            out->Row(y)[x] = s.At(static_cast<int>((2LL * x + 1) * s.Width() / (2LL * width)), sy);
        }
    }
    return out;
}

// The system pictures, drawn with the drawing calls into a colour bitmap and its mask.
class Painter {
public:
    static constexpr int kSize = 32;

    Painter()
        : m_colourDc(CreateCompatibleDC(nullptr)),
          m_maskDc(CreateCompatibleDC(nullptr)),
          m_colour(CreateBitmap(kSize, kSize, 1, 32, nullptr)),
          m_mask(CreateBitmap(kSize, kSize, 1, 1, nullptr)) {
        m_oldColour = SelectObject(m_colourDc, m_colour);
        m_oldMask = SelectObject(m_maskDc, m_mask);
        const RECT all{0, 0, kSize, kSize};
        // White in the mask means transparent: the AND keeps the screen there. Fill then blackens
        // the parts that become opaque.
        FillRect(m_maskDc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~Painter() {
        // A bitmap can't be deleted properly while it is selected into a device context, so the
        // old ones go back first.
        SelectObject(m_colourDc, m_oldColour);
        SelectObject(m_maskDc, m_oldMask);
        DeleteDC(m_colourDc);
        DeleteDC(m_maskDc);
        DeleteObject(m_colour);
        DeleteObject(m_mask);
    }
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Paints the region in a colour (it becomes opaque) and, when given, frames it.
    Painter& Fill(HRGN region, COLORREF colour, COLORREF frame = CLR_INVALID) {
        // Takes over the region and deletes it at the end, so each call needs a newly made one
        // that the caller doesn't use again. Calls paint in order, later ones over earlier ones.
        HBRUSH brush = CreateSolidBrush(colour);
        FillRgn(m_colourDc, region, brush);
        FillRgn(m_maskDc, region, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        DeleteObject(brush);
        if (frame != CLR_INVALID) {
            HBRUSH f = CreateSolidBrush(frame);
            // Drawn after the fill and inside the region, so the frame lies on pixels the mask
            // already makes opaque.
            FrameRgn(m_colourDc, region, f, 1, 1);
            DeleteObject(f);
        }
        DeleteObject(region);
        return *this;
    }
    Painter& Rect(int left, int top, int right, int bottom, COLORREF colour,
                  COLORREF frame = CLR_INVALID) {
        // Right and bottom are not included: a rectangle from 2 to 30 covers columns 2 to 29.
        return Fill(CreateRectRgn(left, top, right, bottom), colour, frame);
    }
    Painter& Polygon(std::initializer_list<POINT> points, COLORREF colour,
                     COLORREF frame = CLR_INVALID) {
        return Fill(CreatePolygonRgn(points.begin(), static_cast<int>(points.size()), ALTERNATE),
                    colour, frame);
    }
    // A bold character in the middle of the picture, on what is already opaque.
    Painter& Glyph(char ch, COLORREF colour) {
        LOGFONTA lf{};
        // A negative height asks for the height of the characters themselves, without the internal
        // leading of the cell.
        lf.lfHeight = -22;
        lf.lfWeight = FW_BOLD;
        HFONT font = CreateFontIndirectA(&lf);
        if (!font) {
            // Without a font the picture simply stays without its character.
            return *this;
        }
        HGDIOBJ old = SelectObject(m_colourDc, font);
        // Otherwise the text would paint a background box over the shape below it.
        SetBkMode(m_colourDc, TRANSPARENT);
        SetTextColor(m_colourDc, colour);
        SIZE extent{};
        GetTextExtentPoint32A(m_colourDc, &ch, 1, &extent);
        // Centred by the measured size: a character 12 pixels wide starts at x = 10.
        ExtTextOutA(m_colourDc, (kSize - extent.cx) / 2, (kSize - extent.cy) / 2, 0, nullptr, &ch,
                    1, nullptr);
        SelectObject(m_colourDc, old);
        DeleteObject(font);
        return *this;
    }
    HICON Finish(bool isIcon, POINT hotspot) {
        GdiGuard lk(GdiLock());
        auto colour = FindObject<BitmapObject>(m_colour, GdiKind::Bitmap);
        auto mask = FindObject<BitmapObject>(m_mask, GdiKind::Bitmap);
        // The surfaces are copied because the painter deletes its own bitmaps when it goes. The
        // last argument marks the icon as shared.
        return NewIcon(IconImage{Copy(*colour->surface), Copy(*mask->surface), hotspot}, isIcon,
                       true);
    }

private:
    HDC m_colourDc;
    HDC m_maskDc;
    HBITMAP m_colour;
    HBITMAP m_mask;
    HGDIOBJ m_oldColour = nullptr;
    HGDIOBJ m_oldMask = nullptr;
};

constexpr COLORREF kBlackColour = RGB(0, 0, 0);
constexpr COLORREF kWhiteColour = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(192, 0, 0);
constexpr COLORREF kBlue = RGB(0, 64, 192);
constexpr COLORREF kYellow = RGB(255, 224, 0);

HRGN Circle() {
    // A rounded rectangle whose corner ellipses are as large as itself, 30 by 30, is a circle.
    // Each call makes a new region, as Fill deletes the one it gets.
    return CreateRoundRectRgn(1, 1, 31, 31, 30, 30);
}

HICON DrawSystemIcon(WORD id) {
    Painter p;
    switch (id) {
        case 32512:  // IDI_APPLICATION: a window
            // The blue title bar starts one pixel inside the white rectangle, so the black frame
            // stays whole.
            p.Rect(2, 4, 30, 28, kWhiteColour, kBlackColour).Rect(3, 5, 29, 10, kBlue);
            break;
        case 32513:  // IDI_HAND
            p.Fill(Circle(), kRed, kBlackColour).Glyph('X', kWhiteColour);
            break;
        case 32514:  // IDI_QUESTION
            p.Fill(Circle(), kBlue, kBlackColour).Glyph('?', kWhiteColour);
            break;
        case 32515:  // IDI_EXCLAMATION
            p.Polygon({{16, 1}, {31, 29}, {1, 29}}, kYellow, kBlackColour).Glyph('!', kBlackColour);
            break;
        case 32516:  // IDI_ASTERISK
            p.Fill(Circle(), kBlue, kBlackColour).Glyph('i', kWhiteColour);
            break;
        case 32517:  // IDI_WINLOGO: four panes
            p.Rect(4, 4, 15, 15, kRed)
                .Rect(17, 4, 28, 15, RGB(0, 160, 0))
                .Rect(4, 17, 15, 28, kBlue)
                .Rect(17, 17, 28, 28, kYellow);
            break;
        default:
            return nullptr;
    }
    return p.Finish(true, POINT{16, 16});
}

HICON DrawSystemCursor(WORD id) {
    Painter p;
    // The middle suits the symmetric pictures; the arrow sets its own point below.
    POINT hot{16, 16};
    switch (id) {
        case 32513:  // IDC_IBEAM
            p.Rect(12, 6, 21, 8, kBlackColour)
                .Rect(15, 6, 18, 26, kBlackColour)
                .Rect(12, 24, 21, 26, kBlackColour);
            break;
        case 32514:  // IDC_WAIT: an hourglass
            p.Polygon({{8, 4}, {24, 4}, {16, 16}}, kWhiteColour, kBlackColour)
                .Polygon({{16, 16}, {24, 28}, {8, 28}}, kWhiteColour, kBlackColour);
            break;
        case 32515:  // IDC_CROSS
            p.Rect(15, 4, 17, 29, kBlackColour).Rect(4, 15, 29, 17, kBlackColour);
            break;
        case 32644:  // IDC_SIZEWE
            p.Rect(4, 15, 29, 17, kBlackColour)
                .Polygon({{4, 16}, {9, 11}, {9, 21}}, kBlackColour)
                .Polygon({{28, 16}, {23, 11}, {23, 21}}, kBlackColour);
            break;
        case 32645:  // IDC_SIZENS
            p.Rect(15, 4, 17, 29, kBlackColour)
                .Polygon({{16, 4}, {11, 9}, {21, 9}}, kBlackColour)
                .Polygon({{16, 28}, {11, 23}, {21, 23}}, kBlackColour);
            break;
        case 32642:  // IDC_SIZENWSE
        case 32643:  // IDC_SIZENESW
        case 32646:  // IDC_SIZEALL
            // These three share one picture, a plain cross without arrowheads.
            p.Rect(15, 4, 17, 29, kBlackColour).Rect(4, 15, 29, 17, kBlackColour);
            break;
        case 32648:  // IDC_NO
            // The order makes the sign: a red disc, a smaller white one that leaves a ring, then
            // the bar across it.
            p.Fill(Circle(), kRed)
                .Fill(CreateRoundRectRgn(5, 5, 27, 27, 22, 22), kWhiteColour)
                .Polygon({{8, 10}, {10, 8}, {24, 22}, {22, 24}}, kRed);
            break;
        default:  // IDC_ARROW, and the arrow for every other system cursor
            p.Polygon({{0, 0}, {0, 21}, {5, 16}, {9, 25}, {12, 24}, {8, 15}, {15, 15}},
                      kBlackColour, kWhiteColour);
            // The tip of the arrow is the polygon's first corner, and that is where it points.
            hot = POINT{0, 0};
            break;
    }
    return p.Finish(false, hot);
}

// SystemIcon refuses an id missing from these lists before anything is drawn, so a new picture
// needs an entry here as well as a case above. The two lists overlap: 32513 is a hand as an icon
// and a text beam as a cursor.
constexpr WORD kSystemIcons[] = {32512, 32513, 32514, 32515, 32516, 32517};
constexpr WORD kSystemCursors[] = {32512, 32513, 32514, 32515, 32516, 32631, 32640, 32641, 32642,
                                   32643, 32644, 32645, 32646, 32648, 32649, 32650, 32651};

}  // namespace

// The new object shares the image's surfaces rather than copying them, so a caller must not go on
// changing them. A mask is required, while colour may be null. Returns null when the object can't
// be added.
HICON NewIcon(const IconImage& image, bool isIcon, bool shared) {
    if (!image.mask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto icon = std::make_shared<IconObject>();
    icon->colour = image.colour;
    icon->mask = image.mask;
    icon->width = image.mask->Width();
    // Without colour the mask holds two halves, so a mask of 32 by 64 makes an icon of 32 by 32.
    icon->height = image.colour ? image.colour->Height() : image.mask->Height() / 2;
    icon->isIcon = isIcon;
    icon->hotspot = image.hotspot;
    icon->shared = shared;
    GdiGuard lk(GdiLock());
    return AddObject(icon) ? HandleOf<HICON>(*icon) : nullptr;
}

// The image must have a mask. A colour image that already fits comes back with the same surfaces;
// one without colour is always resampled, which at equal size gives the same pixels.
IconImage ScaleIcon(const IconImage& image, int width, int height) {
    if (image.mask->Width() == width && image.colour && image.colour->Height() == height) {
        return image;
    }
    IconImage out;
    out.colour = image.colour ? Scale(*image.colour, width, height) : nullptr;
    // Scaling both halves together to twice the new height keeps them apart: the upper half of the
    // result reads only from the upper half of the source.
    out.mask = Scale(*image.mask, width, image.colour ? height : 2 * height);
    // The hotspot moves in proportion: 16 in a width of 32 becomes 24 in a width of 48. The lower
    // bound of 1 keeps an empty mask from causing a division by zero.
    out.hotspot = POINT{
        image.hotspot.x * width / std::max(image.mask->Width(), 1),
        image.hotspot.y * height / std::max(image.mask->Height() / (image.colour ? 1 : 2), 1)};
    return out;
}

HICON SystemIcon(bool cursor, WORD id) {
    // The key holds the kind as well as the id, since the same number can name an icon and a
    // cursor. The table is never freed, so a handle from it stays good for the life of the
    // process.
    static auto* icons = new std::map<std::pair<bool, WORD>, HICON>;
    const auto& known = cursor ? std::begin(kSystemCursors) : std::begin(kSystemIcons);
    const auto& end = cursor ? std::end(kSystemCursors) : std::end(kSystemIcons);
    if (std::find(known, end, id) == end) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    {
        GdiGuard lk(GdiLock());
        auto it = icons->find({cursor, id});
        if (it != icons->end()) {
            return it->second;
        }
    }
    // Drawn without holding the lock from the lookup, so two threads may both get here for one id;
    // the emplace below decides whose picture stays.
    HICON made = cursor ? DrawSystemCursor(id) : DrawSystemIcon(id);
    GdiGuard lk(GdiLock());
    auto [it, inserted] = icons->emplace(std::pair{cursor, id}, made);
    if (!inserted) {
        // Another thread made it meanwhile; one picture stays.
        if (auto extra = IconOf(made)) {
            // Removed directly because the picture is marked shared, and DestroyIcon would leave
            // it in place.
            RemoveObject(*extra);
        }
    }
    return it->second;
}

}  // namespace zeq::ui

using namespace zeq::ui;

namespace {

// No length comes with the bits, so the caller must make sure they cover the given size and depth.
std::shared_ptr<Surface> FromDeviceBits(int width, int height, int bitsPixel, const BYTE* bits) {
    auto s = std::make_shared<Surface>(width, height, bitsPixel);
    ReadDeviceBits(bits, *s);
    return s;
}

// Makes a separate bitmap that the caller of GetIconInfo has to delete. A null surface gives a
// null handle, which is how an icon without colour reports that it has none.
HBITMAP BitmapOf(const std::shared_ptr<Surface>& s) {
    if (!s) {
        return nullptr;
    }
    auto bitmap = std::make_shared<BitmapObject>(s->Width(), s->Height(), s->BitsPixel());
    *bitmap->surface = *s;
    GdiGuard lk(GdiLock());
    return AddObject(bitmap) ? HandleOf<HBITMAP>(*bitmap) : nullptr;
}

}  // namespace

HICON WINAPI CreateIcon(HINSTANCE, int width, int height, BYTE planes, BYTE bitsPixel,
                        const BYTE* andBits, const BYTE* xorBits) {
    // Accepts sides of 1 to 256, one plane, and either 1 or 32 bits per pixel; both bit arrays are
    // needed.
    if (width <= 0 || height <= 0 || width > 256 || height > 256 || planes != 1 ||
        (bitsPixel != 1 && bitsPixel != 32) || !andBits || !xorBits) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    IconImage image;
    if (bitsPixel == 1) {
        // A monochrome icon keeps AND and XOR in one mask of twice the height.
        auto andPart = FromDeviceBits(width, height, 1, andBits);
        auto xorPart = FromDeviceBits(width, height, 1, xorBits);
        image.mask = std::make_shared<Surface>(width, 2 * height, 1);
        for (int y = 0; y < height; ++y) {
            // Surfaces hold one Pixel per point even at 1 bit, hence the size of the copy. AND
            // rows go to the top and XOR rows start at the icon's height: for a height of 16, XOR
            // row 3 lands in row 19.
            std::memcpy(image.mask->Row(y), andPart->Row(y),
                        static_cast<size_t>(width) * sizeof(Pixel));
            std::memcpy(image.mask->Row(height + y), xorPart->Row(y),
                        static_cast<size_t>(width) * sizeof(Pixel));
        }
    } else {
        image.mask = FromDeviceBits(width, height, 1, andBits);
        image.colour = FromDeviceBits(width, height, 32, xorBits);
    }
    return NewIcon(image, true, false);
}

HICON WINAPI CreateIconIndirect(PICONINFO info) {
    IconImage image;
    {
        GdiGuard lk(GdiLock());
        auto mask = info ? FindObject<BitmapObject>(info->hbmMask, GdiKind::Bitmap) : nullptr;
        auto colour = info && info->hbmColor
                          ? FindObject<BitmapObject>(info->hbmColor, GdiKind::Bitmap)
                          : nullptr;
        // The mask test comes first: it also fails when info is null, so info is not read in that
        // case. A null colour handle is allowed, but one that names no bitmap is an error.
        if (!mask || (info->hbmColor && !colour)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Both pictures are copied under the lock, so the icon does not depend on the caller's
        // bitmaps, which may be deleted afterwards.
        image.mask = std::make_shared<Surface>(mask->surface->Width(), mask->surface->Height(), 1);
        for (int y = 0; y < image.mask->Height(); ++y) {
            for (int x = 0; x < image.mask->Width(); ++x) {
                image.mask->Row(y)[x] = NearestMono(mask->surface->At(x, y));
            }
        }
        if (colour) {
            image.colour = Copy(*colour->surface);
            if (image.colour->Mono()) {
                auto wide =
                    std::make_shared<Surface>(image.colour->Width(), image.colour->Height(), 32);
                // The pixels can be copied straight across because both surfaces store a full
                // Pixel per point, whatever their depth.
                std::memcpy(wide->Bits(), image.colour->Bits(),
                            static_cast<size_t>(wide->Width()) * wide->Height() * sizeof(Pixel));
                image.colour = wide;
            }
        }
        image.hotspot = POINT{static_cast<LONG>(info->xHotspot), static_cast<LONG>(info->yHotspot)};
    }
    return NewIcon(image, info->fIcon != FALSE, false);
}

BOOL WINAPI GetIconInfo(HICON icon, PICONINFO info) {
    std::shared_ptr<IconObject> i;
    {
        GdiGuard lk(GdiLock());
        i = IconOf(icon);
    }
    if (!i || !info) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return FALSE;
    }
    info->fIcon = i->isIcon;
    // An icon reports its centre, whatever hotspot it was made with: 16 for a width of 32. Only a
    // cursor gives back its stored point.
    info->xHotspot = static_cast<DWORD>(i->isIcon ? i->width / 2 : i->hotspot.x);
    info->yHotspot = static_cast<DWORD>(i->isIcon ? i->height / 2 : i->hotspot.y);
    info->hbmMask = BitmapOf(i->mask);
    info->hbmColor = BitmapOf(i->colour);
    return TRUE;
}

BOOL WINAPI DestroyIcon(HICON icon) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<IconObject> i = IconOf(icon);
    if (!i) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return FALSE;
    }
    // A shared icon reports success but stays, because SystemIcon hands the same handle to
    // everyone who asks.
    if (!i->shared) {
        RemoveObject(*i);
    }
    return TRUE;
}

BOOL WINAPI DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT,
                       HBRUSH background, UINT flags) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    std::shared_ptr<IconObject> i = d ? IconOf(icon) : nullptr;
    Surface* target = d ? d->Target() : nullptr;
    // At least one of DI_MASK and DI_IMAGE must be set, as DI_NORMAL is the two together.
    if (!i || !target || !(flags & DI_NORMAL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool defaultSize = (flags & DI_DEFAULTSIZE) != 0;
    // A width of 0 means the system's size with DI_DEFAULTSIZE, and the icon's own width without
    // it. Height is decided separately in the same way.
    const int w =
        width ? width
              : (defaultSize ? GetSystemMetrics(i->isIcon ? SM_CXICON : SM_CXCURSOR) : i->width);
    const int h =
        height ? height
               : (defaultSize ? GetSystemMetrics(i->isIcon ? SM_CYICON : SM_CYCURSOR) : i->height);
    const RECT area{x, y, x + w, y + h};
    // The background goes down first, so that it shows through where the icon is transparent.
    if (background && !FillWithBrush(*d, area, background)) {
        return FALSE;
    }
    const bool mask = flags & DI_MASK;
    const bool image = flags & DI_IMAGE;
    // The clip pieces are in target coordinates and cut to the surface, so the row writes below
    // stay inside it.
    d->Clip().ForEachIn(IntersectRects(ToTarget(*d, area), target->Bounds()), [&](const RECT& r) {
        for (LONG ty = r.top; ty < r.bottom; ++ty) {
            const int sy =
                static_cast<int>((2LL * (ty - d->origin.y - y) + 1) * i->height / (2LL * h));
            Pixel* row = target->Row(ty);
            for (LONG tx = r.left; tx < r.right; ++tx) {
                // Goes from the target back to the icon and samples at pixel middles, as Scale
                // does. A 32 pixel icon drawn 16 wide at x = 10, with the origin at 0, reads
                // column 1 for tx = 10 and column 31 for tx = 25. Since it starts from the icon's
                // position and not the clip's edge, a clipped icon doesn't shift.
                const int sx =
                    static_cast<int>((2LL * (tx - d->origin.x - x) + 1) * i->width / (2LL * w));
                const Pixel andBit = i->mask->At(sx, sy);
                // Without colour, the XOR half lies one icon height further down in the mask.
                const Pixel xorPixel =
                    i->colour ? i->colour->At(sx, sy) : i->mask->At(sx, sy + i->height);
                Pixel out = row[tx];
                if (mask && image) {
                    // A black mask pixel clears the screen and the picture's colour replaces it. A
                    // white one keeps the screen: black in the picture then leaves it as it is,
                    // and white inverts it. No alpha is blended.
                    out = (out & andBit) ^ xorPixel;
                } else {
                    // With only one flag the mask or the picture is written as it is, without
                    // regard to what was on the screen.
                    out = mask ? andBit : xorPixel;
                }
                row[tx] = target->Fit(out);
            }
        }
    });
    return TRUE;
}

namespace {

// The system's icon or cursor of an id (null module), else the module's, shared.
HICON LoadShared(HINSTANCE instance, LPCSTR name, bool cursor) {
    if (instance) {
        // The sizes of 0 together with LR_DEFAULTSIZE ask for the system's icon or cursor size.
        return static_cast<HICON>(LoadImageA(instance, name, cursor ? IMAGE_CURSOR : IMAGE_ICON, 0,
                                             0, LR_DEFAULTSIZE | LR_SHARED));
    }
    // Without a module only a number can name a picture. A string must be refused here, or the low
    // bits of its address would be taken for an id.
    if (!IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return SystemIcon(cursor, LOWORD(name));
}

}  // namespace

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
    return LoadShared(instance, name, false);
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
    // One loader serves both kinds because HCURSOR and HICON are the same handle type.
    return LoadShared(instance, name, true);
}
