// Bitmaps: device bitmaps (monochrome and 32-bit colour), DIB sections and the reading of a
// bitmap's bits.
#include <algorithm>
#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/ui/dc.h"
#include "platform/ui/dib.h"

namespace zeq::ui {
namespace {

constexpr int kMaxSide = 32767;
constexpr int64_t kMaxPixels = int64_t{1} << 26;  // 256 MiB of 32-bit pixels

bool SizeOk(int width, int height) {
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (int64_t{width} * height > kMaxPixels) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

HBITMAP NewBitmap(int width, int height, int bitsPixel,
                  std::shared_ptr<BitmapObject>* made = nullptr) {
    if (width == 0 || height == 0) {
        GdiGuard lk(GdiLock());
        return HandleOf<HBITMAP>(*DefaultBitmap());
    }
    auto bitmap = std::make_shared<BitmapObject>(width, height, bitsPixel);
    GdiGuard lk(GdiLock());
    if (!AddObject(bitmap)) {
        return nullptr;
    }
    if (made) {
        *made = bitmap;
    }
    return HandleOf<HBITMAP>(*bitmap);
}

// The header GetDIBits fills for biBitCount 0: the bitmap's own format.
void DescribeBitmap(const Surface& s, BITMAPINFOHEADER& h) {
    h.biWidth = s.Width();
    h.biHeight = s.Height();
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(s.BitsPixel());
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>((((s.Width() * s.BitsPixel() + 31) / 32) * 4) * s.Height());
    h.biClrUsed = 0;
    h.biClrImportant = 0;
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel,
                            const void* bits) {
    if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!SizeOk(width, height)) {
        return nullptr;
    }
    std::shared_ptr<BitmapObject> made;
    HBITMAP h = NewBitmap(width, height, static_cast<int>(bitsPerPixel), &made);
    if (made && bits) {
        GdiGuard lk(GdiLock());
        ReadDeviceBits(static_cast<const uint8_t*>(bits), *made->surface);
    }
    return h;
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height) {
    int bitsPixel = 32;
    {
        GdiGuard lk(GdiLock());
        std::shared_ptr<DcObject> d = DcOf(dc);
        if (!d) {
            return nullptr;
        }
        const Surface* target = d->Target();
        if (d->dcKind == DcKind::Memory && target && target->Mono()) {
            bitsPixel = 1;
        }
    }
    return SizeOk(width, height) ? NewBitmap(width, height, bitsPixel) : nullptr;
}

HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                HANDLE section, DWORD) {
    if (bits) {
        *bits = nullptr;
    }
    if (!info || usage != DIB_RGB_COLORS || section || info->bmiHeader.biBitCount != 32 ||
        info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biPlanes != 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (h.biWidth <= 0 || height == 0 || !SizeOk(h.biWidth, height)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dc) {
        GdiGuard lk(GdiLock());
        if (!DcOf(dc)) {
            return nullptr;
        }
    }
    auto bitmap = std::make_shared<BitmapObject>(h.biWidth, height, 32, h.biHeight > 0);
    bitmap->dibSection = true;
    GdiGuard lk(GdiLock());
    if (!AddObject(bitmap)) {
        return nullptr;
    }
    if (bits) {
        *bits = bitmap->surface->Bits();
    }
    return HandleOf<HBITMAP>(*bitmap);
}

int WINAPI GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info,
                     UINT usage) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<BitmapObject> b = FindObject<BitmapObject>(bitmap, GdiKind::Bitmap);
    if (!DcOf(dc) || !b || !info || usage != DIB_RGB_COLORS ||
        info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const Surface& s = *b->surface;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount == 0) {
        if (bits) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        DescribeBitmap(s, h);
        return 1;
    }
    const bool bitfields = h.biCompression == BI_BITFIELDS;
    const int depth = h.biBitCount;
    const bool depthOk =
        depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    if (!depthOk || (h.biCompression != BI_RGB && !(bitfields && (depth == 16 || depth == 32)))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DibFormat f;
    f.width = s.Width();
    f.height = s.Height();
    f.topDown = h.biHeight < 0;
    f.bitCount = depth;
    auto* table = reinterpret_cast<uint8_t*>(info->bmiColors);
    if (depth <= 8) {
        f.colours = PaletteFor(s, depth);
        for (size_t i = 0; i < f.colours.size(); ++i) {
            zeq::WriteLe32(table + 4 * i, f.colours[i]);
        }
    } else {
        if (depth == 16) {
            std::memcpy(f.masks, kMasks565, sizeof f.masks);
        }
        if (bitfields) {
            std::memcpy(table, f.masks, sizeof f.masks);
        }
    }
    h.biWidth = f.width;
    h.biHeight = f.topDown ? -f.height : f.height;
    h.biPlanes = 1;
    h.biClrUsed = 0;
    h.biSizeImage = static_cast<DWORD>(f.ImageSize());
    if (!bits) {
        return 1;
    }
    if (start >= static_cast<UINT>(f.height)) {
        return 0;
    }
    const int count = static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(f.height) - start));
    PackDib(s, f, static_cast<int>(start), count, static_cast<uint8_t*>(bits));
    return count;
}
