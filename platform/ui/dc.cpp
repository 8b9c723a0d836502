// Device contexts: making and deleting them, selecting objects, saving and restoring their state,
// clip regions, colours and modes, device capabilities; and the calls on any object
// (GetObjectType, DeleteObject, GetObjectA).
#include "platform/ui/dc.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ui/font.h"
#include "platform/ui/system_tables.h"

namespace zeq::ui {

DcObject::DcObject(DcKind k) : GdiObject(GdiKind::Dc), dcKind(k) {}

DcObject::~DcObject() {
    ReleaseState(state);
}

// Empties the slots through Select, the same path that fills them, instead of assigning to them
// directly.
void DcObject::ReleaseState(DcState& s) {
    Select(s.brush, {});
    Select(s.pen, {});
    Select(s.font, {});
    Select(s.bitmap, {});
}

// A memory DC draws on whatever bitmap is selected into it, so its surface changes with
// SelectObject; other kinds have a fixed target member. The pointer is borrowed and may be null.
Surface* DcObject::Target() const {
    if (dcKind == DcKind::Memory) {
        return state.bitmap ? state.bitmap->surface.get() : nullptr;
    }
    return target.get();
}

const Region& DcObject::Clip() {
    // The result is cached, so code that changes the surface or the clip region must call
    // ClipChanged, or drawing goes on with the old limits.
    if (m_clipValid) {
        return m_clip;
    }
    const Surface* surface = Target();
    // Starts from the whole surface, or from an empty rectangle without one, so nothing can be
    // drawn then. The visible and clip regions are stored relative to the DC's origin, so copies
    // are shifted: with the origin at (10, 20), a clip of {0, 0, 5, 5} covers {10, 20, 15, 25} of
    // the surface.
    m_clip = Region(surface ? surface->Bounds() : RECT{});
    for (const std::optional<Region>* part : {&visible, &state.clip}) {
        if (part->has_value()) {
            Region r = **part;
            r.Offset(origin.x, origin.y);
            m_clip = m_clip.Intersect(r);
        }
    }
    m_clipValid = true;
    return m_clip;
}

BlitColours DcObject::ColoursFrom(COLORREF sourceBk) const {
    return BlitColours{PixelOf(sourceBk), PixelOf(state.text), PixelOf(state.bk)};
}

// Sets the last error itself, so callers need only return their failure value. The shared pointer
// keeps the object alive for the caller even if the handle is removed in the meantime.
std::shared_ptr<DcObject> DcOf(HDC dc) {
    auto object = FindObject<DcObject>(dc, GdiKind::Dc);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return object;
}

HDC NewDc(DcKind kind, std::shared_ptr<DcObject>* made) {
    auto dc = std::make_shared<DcObject>(kind);
    GdiGuard lk(GdiLock());
    // Defaults are selected before AddObject makes the handle known, so nobody can find a DC
    // without a brush, pen and font. A memory DC also gets a default bitmap, which gives it a
    // surface until another is selected.
    dc->Select(dc->state.brush, std::static_pointer_cast<BrushObject>(StockObject(WHITE_BRUSH)));
    dc->Select(dc->state.pen, std::static_pointer_cast<PenObject>(StockObject(BLACK_PEN)));
    dc->Select(dc->state.font, std::static_pointer_cast<FontObject>(StockObject(SYSTEM_FONT)));
    if (kind == DcKind::Memory) {
        dc->Select(dc->state.bitmap, DefaultBitmap());
    }
    if (!AddObject(dc)) {
        return nullptr;
    }
    // Spares the creator a lookup by handle. It is left untouched when the DC could not be added.
    if (made) {
        *made = dc;
    }
    return HandleOf<HDC>(*dc);
}

}  // namespace zeq::ui

using namespace zeq::ui;

namespace {

// Selects a bitmap into a memory DC: refused for other DCs and for a bitmap another DC holds.
HGDIOBJ SelectBitmap(DcObject& dc, std::shared_ptr<BitmapObject> bitmap) {
    // A bitmap can be in one DC at a time. Exceptions are stock bitmaps, which several DCs may
    // hold, and selecting the bitmap this DC already has.
    if (dc.dcKind != DcKind::Memory ||
        (bitmap->selections > 0 && !bitmap->stock && dc.state.bitmap != bitmap)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The handle must be read before Select overwrites the slot; callers use it to put the old
    // bitmap back.
    HGDIOBJ previous = HandleOf<HGDIOBJ>(dc.state.bitmap);
    dc.Select(dc.state.bitmap, std::move(bitmap));
    // The clip begins with the bounds of the surface, and the surface has just been replaced.
    dc.ClipChanged();
    return previous;
}

int ClipComplexity(DcObject& dc) {
    // Rates the effective clip, including the surface's bounds and the visible region, not just
    // the region the program set.
    return dc.Clip().Complexity();
}

}  // namespace

HDC WINAPI CreateCompatibleDC(HDC dc) {
    GdiGuard lk(GdiLock());
    // The given DC is only checked, and null is accepted; none of its state is copied into the new
    // one.
    if (dc && !DcOf(dc)) {
        return nullptr;
    }
    return NewDc(DcKind::Memory);
}

BOOL WINAPI DeleteDC(HDC dc) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> object = DcOf(dc);
    if (!object) {
        return FALSE;
    }
    // Takes the object out by handle; the local shared pointer keeps it valid until this function
    // returns.
    RemoveObject(*object);
    return TRUE;
}

HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    std::shared_ptr<GdiObject> o = d ? FindObject(object) : nullptr;
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ previous = nullptr;
    switch (o->kind) {
        case GdiKind::Bitmap:
            return SelectBitmap(*d, std::static_pointer_cast<BitmapObject>(o));
        case GdiKind::Brush:
            previous = HandleOf<HGDIOBJ>(d->state.brush);
            d->Select(d->state.brush, std::static_pointer_cast<BrushObject>(o));
            return previous;
        case GdiKind::Pen:
            previous = HandleOf<HGDIOBJ>(d->state.pen);
            d->Select(d->state.pen, std::static_pointer_cast<PenObject>(o));
            return previous;
        case GdiKind::Font:
            previous = HandleOf<HGDIOBJ>(d->state.font);
            d->Select(d->state.font, std::static_pointer_cast<FontObject>(o));
            return previous;
        case GdiKind::Region:
            // For a region the answer is the clip's complexity, not a previous handle, so it must
            // not be selected back. SelectClipRgn takes the GDI lock again while it is held here,
            // so that lock has to be re-entrant.
            return reinterpret_cast<HGDIOBJ>(
                static_cast<intptr_t>(SelectClipRgn(dc, static_cast<HRGN>(object))));
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

int WINAPI SaveDC(HDC dc) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    if (!d) {
        return 0;
    }
    // Saves a copy of the state: selected objects, colours, modes and the clip region, but not the
    // origin or the visible region, which are outside DcState. The returned level is the new
    // depth, 1 for the first save.
    d->saved.push_back(d->state);
    return static_cast<int>(d->saved.size());
}

BOOL WINAPI RestoreDC(HDC dc, int savedDc) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    if (!d) {
        return FALSE;
    }
    const int depth = static_cast<int>(d->saved.size());
    // Negative values count back from the latest save. With 3 saved states, -1 gives level 3 and
    // -3 gives level 1, while -4 gives 0 and is refused. Zero is refused outright, as it would
    // otherwise be taken as an absolute level.
    const int level = savedDc < 0 ? depth + 1 + savedDc : savedDc;
    if (savedDc == 0 || level < 1 || level > depth) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Copied first, because the resize drops this level together with those saved after it.
    DcState s = d->saved[static_cast<size_t>(level - 1)];
    d->saved.resize(static_cast<size_t>(level - 1));
    d->Select(d->state.brush, s.brush);
    d->Select(d->state.pen, s.pen);
    d->Select(d->state.font, s.font);
    if (d->dcKind == DcKind::Memory) {
        d->Select(d->state.bitmap, s.bitmap);
    }
    // The selections have already been exchanged through Select. Taking them over into s makes the
    // assignment below replace each with itself, so it effectively restores only the colours,
    // modes and clip region.
    s.brush = d->state.brush;
    s.pen = d->state.pen;
    s.font = d->state.font;
    s.bitmap = d->state.bitmap;
    d->state = std::move(s);
    d->ClipChanged();
    return TRUE;
}

// The region is copied into the DC's state, so the caller keeps its handle and may change or
// delete it afterwards. Null removes the clip region; a bad handle leaves the present one in
// place.
int WINAPI SelectClipRgn(HDC dc, HRGN region) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    if (!d) {
        return ERROR;
    }
    if (!region) {
        d->state.clip.reset();
    } else if (RegionObject* r = RegionOf(region)) {
        d->state.clip = r->region;
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    d->ClipChanged();
    return ClipComplexity(*d);
}

int WINAPI IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    if (!d) {
        return ERROR;
    }
    // The clip can only shrink here: {0, 0, 100, 100} with {50, 50, 200, 200} leaves {50, 50, 100,
    // 100}. To widen it again, use SelectClipRgn or RestoreDC.
    const Region rect(NormalRect(left, top, right, bottom));
    // Without a clip region the rectangle becomes it (the DC's own limits apply anyway).
    d->state.clip = d->state.clip ? d->state.clip->Intersect(rect) : rect;
    d->ClipChanged();
    return ClipComplexity(*d);
}

int WINAPI GetDeviceCaps(HDC dc, int index) {
    GdiGuard lk(GdiLock());
    // The DC is only validated. The answers describe the screen and are the same for a memory DC,
    // whatever bitmap it holds.
    if (!DcOf(dc)) {
        return 0;
    }
    switch (index) {
        case HORZRES:
            return ScreenSize().cx;
        case VERTRES:
            return ScreenSize().cy;
        case BITSPIXEL:
            return 32;
        case PLANES:
            return 1;
        case NUMCOLORS:
            // The Windows convention for devices with more than 8 bits per pixel, which have no
            // colour table to count.
            return -1;
        case RASTERCAPS:
            return RC_BITBLT | RC_STRETCHBLT | RC_DI_BITMAP;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return ScreenDpi();
        default:
            return 0;
    }
}

namespace {

// Sets a value of the DC's state and answers the one before; `failure` for a bad DC or value.
template <class T>
T Exchange(HDC dc, T DcState::*field, T value, T failure, bool valid = true) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    // An invalid value is refused before the state is touched. The error set here replaces the one
    // DcOf sets for a bad handle.
    if (!d || !valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return failure;
    }
    return std::exchange(d->state.*field, value);
}

}  // namespace

COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour) {
    // Clearing the top byte means a stored colour can never equal CLR_INVALID, so a returned
    // previous colour is not mistaken for a failure.
    return Exchange(dc, &DcState::text, colour & 0x00FFFFFF, CLR_INVALID);
}

COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour) {
    return Exchange(dc, &DcState::bk, colour & 0x00FFFFFF, CLR_INVALID);
}

int WINAPI SetBkMode(HDC dc, int mode) {
    // Both accepted modes are nonzero, which leaves 0 free to signal failure.
    return Exchange(dc, &DcState::bkMode, mode, 0, mode == TRANSPARENT || mode == OPAQUE);
}

int WINAPI SetStretchBltMode(HDC dc, int mode) {
    return Exchange(dc, &DcState::stretchMode, mode, 0, mode >= BLACKONWHITE && mode <= HALFTONE);
}

DWORD WINAPI GetObjectType(HGDIOBJ object) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<GdiObject> o = FindObject(object);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (o->kind) {
        case GdiKind::Dc:
            return static_cast<DcObject&>(*o).dcKind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
        case GdiKind::Bitmap:
            return OBJ_BITMAP;
        case GdiKind::Brush:
            return OBJ_BRUSH;
        case GdiKind::Pen:
            return OBJ_PEN;
        case GdiKind::Font:
            return OBJ_FONT;
        case GdiKind::Region:
            return OBJ_REGION;
        default:
            return 0;
    }
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<GdiObject> o = FindObject(object);
    // DCs are deleted through DeleteDC and icons through DestroyIcon, so both are refused here.
    if (!o || o->kind == GdiKind::Dc || o->kind == GdiKind::Icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Reports success without removing anything, so a caller need not know whether its object is a
    // stock one.
    if (o->stock) {
        return TRUE;
    }
    // A bitmap must be selected out of its DC first. Brushes, pens and fonts are not checked:
    // their handle goes, but a DC that has one selected still shares the object.
    if (o->kind == GdiKind::Bitmap && o->selections > 0) {
        return FALSE;
    }
    // A region marked as owned by a window is no longer the caller's to delete.
    if (o->kind == GdiKind::Region && static_cast<RegionObject&>(*o).windowOwned) {
        return FALSE;
    }
    RemoveObject(*o);
    return TRUE;
}

namespace {

template <class T>
int CopyOut(const T& value, int size, LPVOID buffer) {
    // A null buffer asks for the size needed. Otherwise as much as fits is copied, so a size of 8
    // yields the first 8 bytes and returns 8; a zero or negative size copies nothing.
    if (!buffer) {
        return static_cast<int>(sizeof(T));
    }
    const int n = std::min(size, static_cast<int>(sizeof(T)));
    if (n <= 0) {
        return 0;
    }
    std::memcpy(buffer, &value, static_cast<size_t>(n));
    return n;
}

BITMAP BitmapInfoOf(const BitmapObject& b) {
    const Surface& s = *b.surface;
    // Monochrome rows are padded to whole 16-bit words: a width of 16 takes 2 bytes and a width of
    // 17 takes 4. Other surfaces use 4 bytes a pixel and need no padding.
    const LONG widthBytes = s.Mono() ? ((s.Width() + 15) / 16) * 2 : s.Width() * 4;
    return BITMAP{0,
                  s.Width(),
                  s.Height(),
                  widthBytes,
                  1,
                  static_cast<WORD>(s.BitsPixel()),
                  b.dibSection ? static_cast<LPVOID>(b.surface->Bits()) : nullptr};
}

int GetBitmapObject(const BitmapObject& b, int size, LPVOID buffer) {
    const BITMAP bm = BitmapInfoOf(b);
    // A DIB section answers with the full DIBSECTION when asked for the size or given enough room.
    // A smaller buffer gets the plain BITMAP, which suits callers that know only that structure.
    if (!b.dibSection || (buffer && size < static_cast<int>(sizeof(DIBSECTION)))) {
        return CopyOut(bm, size, buffer);
    }
    DIBSECTION ds{};
    ds.dsBm = bm;
    ds.dsBm.bmWidthBytes = bm.bmWidth * 4;
    // The sign of the height tells the row order: positive when the bottom row comes first in
    // memory, negative when the top row does.
    ds.dsBmih = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER),
                                 bm.bmWidth,
                                 b.surface->BottomUp() ? bm.bmHeight : -bm.bmHeight,
                                 1,
                                 32,
                                 BI_RGB,
                                 static_cast<DWORD>(bm.bmWidth * bm.bmHeight * 4),
                                 0,
                                 0,
                                 0,
                                 0};
    return CopyOut(ds, size, buffer);
}

}  // namespace

int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<GdiObject> o = FindObject(object);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (o->kind) {
        case GdiKind::Bitmap:
            return GetBitmapObject(static_cast<BitmapObject&>(*o), size, buffer);
        case GdiKind::Brush: {
            const auto& b = static_cast<BrushObject&>(*o);
            // The structure is built for this call from the object's fields, so changing the
            // caller's copy does not affect the brush.
            return CopyOut(LOGBRUSH{b.null ? BS_NULL : BS_SOLID, b.Colour(), 0}, size, buffer);
        }
        case GdiKind::Pen: {
            const auto& p = static_cast<PenObject&>(*o);
            // LOGPEN keeps the width in the x of a POINT; y is unused and set to 0.
            return CopyOut(LOGPEN{static_cast<UINT>(p.style), POINT{p.width, 0}, p.colour}, size,
                           buffer);
        }
        case GdiKind::Font:
            return CopyOut(static_cast<FontObject&>(*o).logFont, size, buffer);
        default:
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
    }
}
