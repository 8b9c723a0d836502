// Image lists: pictures of one size kept as 0x00RRGGBB pixels with a transparency mask, drawn
// through a memory bitmap and its mask (the mask AND, the picture OR), and the drag image.
#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/ui/commctrl.h"

// The object behind a HIMAGELIST handle. Each picture holds width times height entries in both
// vectors, and a pixel at x, y is found at y * width + x. Its fields are read and changed only
// under ListLock, after Live has confirmed the handle.
struct IMAGELIST {
    int width;
    int height;
    UINT flags;
    COLORREF background = CLR_NONE;
    struct Picture {
        std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top first
        std::vector<uint8_t> clear;    // 1: transparent
    };
    std::vector<Picture> pictures;
};

namespace zeq::ui {
namespace {

std::mutex& ListLock() {
    // Allocated once and never freed, so the lock still works for calls made while static objects
    // are being destroyed at exit.
    static auto* lock = new std::mutex;
    return *lock;
}
std::set<HIMAGELIST>& Lists() {
    static auto* lists = new std::set<HIMAGELIST>;
    return *lists;
}

// Under the lock: the list, null for a handle that is none (or destroyed).
IMAGELIST* Live(HIMAGELIST list) {
    // The handle is only compared with the known ones, never followed, so a stale pointer is
    // harmless here. The result holds only while the caller keeps the lock.
    return Lists().count(list) ? list : nullptr;
}

// A COLORREF has red in its low byte and the pixels have it in the high one, so the ends swap:
// RGB(0x12, 0x34, 0x56) is 0x563412 and becomes 0x123456.
uint32_t Pixel(COLORREF c) {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// A picture's colours as the list's colour depth keeps them.
uint32_t Reduce(uint32_t p, UINT flags) {
    const uint32_t r = (p >> 16) & 0xFF;
    const uint32_t g = (p >> 8) & 0xFF;
    const uint32_t b = p & 0xFF;
    // The lowest bit is ILC_MASK, which says nothing about depth, so it is dropped before the
    // comparison.
    switch (flags & 0xFE) {
        case ILC_COLOR4: {  // the nearest of the 16 VGA colours
            static const uint32_t vga[16] = {0x000000, 0x800000, 0x008000, 0x808000,
                                             0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                             0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                             0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
            auto distance = [&](uint32_t v) {
                const int dr = static_cast<int>((v >> 16) & 0xFF) - static_cast<int>(r);
                const int dg = static_cast<int>((v >> 8) & 0xFF) - static_cast<int>(g);
                const int db = static_cast<int>(v & 0xFF) - static_cast<int>(b);
                return dr * dr + dg * dg + db * db;
            };
            // On a tie the earlier table entry wins: 0x404040 is as far from black as from
            // 0x808080 and becomes black.
            return *std::min_element(std::begin(vga), std::end(vga), [&](uint32_t x, uint32_t y) {
                return distance(x) < distance(y);
            });
        }
        case ILC_COLOR8: {  // the 3-3-2 colour cube
            const uint32_t r3 = r >> 5;
            const uint32_t g3 = g >> 5;
            const uint32_t b2 = b >> 6;
            // Each reduced channel is stretched back to 0 to 255. For 0xFF8040 the steps are 7, 4
            // and 1, which give 255, 145 and 85, so 0xFF9155.
            return ((r3 * 255 / 7) << 16) | ((g3 * 255 / 7) << 8) | (b2 * 255 / 3);
        }
        default:
            return p;
    }
}

// A bitmap's pixels as 32-bit rows top first; empty when it cannot be read.
std::vector<uint32_t> Pixels(HBITMAP bitmap, int& width, int& height) {
    BITMAP bm{};
    if (!bitmap || !GetObjectA(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) {
        return {};
    }
    width = bm.bmWidth;
    height = bm.bmHeight;
    BITMAPINFO info{};
    // The negative height asks GetDIBits for rows top first, the order in which the pictures are
    // stored.
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB,
                                      0, 0, 0, 0, 0};
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    const HDC dc = CreateCompatibleDC(nullptr);
    const int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info,
                                DIB_RGB_COLORS);
    DeleteDC(dc);
    if (lines != height) {
        return {};
    }
    for (uint32_t& p : pixels) {
        // Clearing the top byte lets pixels be compared with colour keys, and makes a monochrome
        // mask read as 0 for black and 0xFFFFFF for white.
        p &= 0xFFFFFF;
    }
    return pixels;
}

// Cuts pictures from a strip (and its mask: white is transparent, or the pixels of `key`);
// the index of the first, -1 when none fits.
int AddStrip(HIMAGELIST list, HBITMAP image, HBITMAP mask, const COLORREF* key) {
    int width = 0;
    int height = 0;
    // Both bitmaps are read before the lock is taken, so other threads are not held up by the GDI
    // work.
    const std::vector<uint32_t> pixels = Pixels(image, width, height);
    int maskWidth = 0;
    int maskHeight = 0;
    const std::vector<uint32_t> maskPixels = mask ? Pixels(mask, maskWidth, maskHeight)
                                                  : std::vector<uint32_t>{};
    std::lock_guard lk(ListLock());
    IMAGELIST* l = Live(list);
    // The strip must hold at least one whole picture, and a mask must cover the full strip width
    // and the list's height. Rows below the list's height are ignored.
    if (!l || pixels.empty() || height < l->height || width < l->width ||
        (mask && (maskWidth < width || maskHeight < l->height))) {
        return -1;
    }
    const int first = static_cast<int>(l->pictures.size());
    // Only whole pictures are cut: a strip 70 wide in a list of width 32 gives pictures at 0 and
    // 32, and the last 6 columns are dropped.
    for (int left = 0; left + l->width <= width; left += l->width) {
        IMAGELIST::Picture picture;
        for (int y = 0; y < l->height; ++y) {
            for (int x = left; x < left + l->width; ++x) {
                const uint32_t p = pixels[static_cast<size_t>(y * width + x)];
                // A colour key takes precedence over a mask. It is compared with the bitmap's own
                // colour, before Reduce can change it.
                const bool clear = key ? p == Pixel(*key)
                                       : mask && maskPixels[static_cast<size_t>(y * maskWidth + x)];
                // A list without ILC_MASK keeps each pixel opaque. Transparent pixels are stored
                // as 0 so that the later OR leaves the target unchanged there.
                const bool masked = clear && (l->flags & ILC_MASK);
                picture.pixels.push_back(masked ? 0 : Reduce(p, l->flags));
                picture.clear.push_back(masked ? 1 : 0);
            }
        }
        l->pictures.push_back(std::move(picture));
    }
    return first;
}

// Scales an icon's picture and mask to the list's size (nearest pixel).
bool IconPicture(HICON icon, int width, int height, IMAGELIST::Picture& out) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) {
        return false;
    }
    int mw = 0;
    int mh = 0;
    const std::vector<uint32_t> mask = Pixels(info.hbmMask, mw, mh);
    int cw = 0;
    int ch = 0;
    // Without a colour bitmap the mask bitmap holds both halves, so the colours start as a copy of
    // it.
    std::vector<uint32_t> colour = info.hbmColor ? Pixels(info.hbmColor, cw, ch) : mask;
    if (!info.hbmColor) {  // monochrome: the AND mask on top of the XOR picture
        ch = mh / 2;
        cw = mw;
        // Removes the AND half and leaves the XOR half. A 32 by 64 bitmap loses its first 32 rows,
        // while `mask` keeps all of them and is read only in its top half.
        colour.erase(colour.begin(), colour.begin() + static_cast<ptrdiff_t>(cw) * ch);
    }
    // GetIconInfo creates these bitmaps for the caller, who must delete them. Their pixels have
    // been copied by now, so this also covers the failure return below.
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    if (mask.empty() || colour.empty() || cw <= 0 || ch <= 0) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer division picks the source pixel: from an icon 32 wide to a list 16 wide,
            // column 5 reads column 10.
            const int sx = x * cw / width;
            const int sy = y * ch / height;
            const bool clear = mask[static_cast<size_t>(sy * mw + sx)] != 0;
            out.pixels.push_back(clear ? 0 : colour[static_cast<size_t>(sy * cw + sx)]);
            out.clear.push_back(clear ? 1 : 0);
        }
    }
    return true;
}

// A 32-bit bitmap of the pixels, and a monochrome one of the mask (white: transparent).
struct Bitmaps {
    HBITMAP colour = nullptr;
    HBITMAP mask = nullptr;
    // Frees both bitmaps when the scope ends. GDI does not delete a bitmap that is selected into a
    // DC, so users must select the old object back before then.
    ~Bitmaps() {
        DeleteObject(colour);
        DeleteObject(mask);
    }
};

// Builds the two bitmaps that drawing, GetIcon and the drag window use. Both vectors must hold
// width * height entries, rows top first.
void MakeBitmaps(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& clear, int width,
                 int height, Bitmaps& out) {
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB,
                                      0, 0, 0, 0, 0};
    void* bits = nullptr;
    out.colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::copy(pixels.begin(), pixels.end(), static_cast<uint32_t*>(bits));
    // CreateBitmap expects rows padded to 16 bits: a width of 16 takes 2 bytes and a width of 17
    // takes 4.
    const int stride = ((width + 15) / 16) * 2;
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (clear[static_cast<size_t>(y * width + x)]) {
                // The leftmost pixel is the highest bit, so column 10 sets 0x20 in the second byte
                // of its row.
                rows[static_cast<size_t>(y * stride + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    out.mask = CreateBitmap(width, height, 1, 1, rows.data());
}

// Mixes each channel separately with integer division: at 25 percent a channel of 200 against 0
// gives 200 * 75 / 100 = 150.
uint32_t BlendPercent(uint32_t p, COLORREF with, int percent) {
    const uint32_t w = Pixel(with);
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const uint32_t a = (p >> shift) & 0xFF;
        const uint32_t b = (w >> shift) & 0xFF;
        out |= ((a * static_cast<uint32_t>(100 - percent) + b * static_cast<uint32_t>(percent)) / 100)
               << shift;
    }
    return out;
}

// The part of a picture to draw, with the style's blending and background.
bool Prepare(HIMAGELIST list, int index, int& width, int& height, COLORREF background,
             COLORREF foreground, UINT style, std::vector<uint32_t>& pixels,
             std::vector<uint8_t>& clear) {
    std::lock_guard lk(ListLock());
    IMAGELIST* l = Live(list);
    if (!l || index < 0 || index >= static_cast<int>(l->pictures.size())) {
        return false;
    }
    // A size of 0 or less means the full picture, and a larger one is cut to it. The caller's
    // variables receive the final size, which it needs for the bitmaps.
    width = width > 0 ? std::min(width, l->width) : l->width;
    height = height > 0 ? std::min(height, l->height) : l->height;
    // CLR_DEFAULT selects the list's own background. If that is CLR_NONE, as in a new list, clear
    // pixels stay transparent even without ILD_TRANSPARENT.
    const COLORREF bk = background == CLR_DEFAULT ? l->background : background;
    const bool transparent = (style & ILD_TRANSPARENT) || bk == CLR_NONE;
    const COLORREF fg = foreground == CLR_DEFAULT || foreground == CLR_NONE
                            ? GetSysColor(COLOR_HIGHLIGHT)
                            : foreground;
    const int percent = (style & ILD_BLEND50) ? 50 : (style & ILD_BLEND25) ? 25 : 0;
    const IMAGELIST::Picture& p = l->pictures[static_cast<size_t>(index)];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The row step is the list's width, not the drawn one, since the drawn part may be
            // narrower than the stored picture.
            const size_t at = static_cast<size_t>(y * l->width + x);
            const bool isClear = p.clear[at] != 0;
            uint32_t pixel = (style & ILD_MASK) ? 0 : p.pixels[at];
            if (!isClear && percent) {
                pixel = BlendPercent(pixel, fg, percent);
            }
            // With a solid background the clear pixels take its colour and are then reported as
            // opaque, so the whole rectangle gets drawn.
            if (isClear && !transparent) {
                pixel = Pixel(bk);
            }
            pixels.push_back(pixel);
            clear.push_back(isClear && transparent ? 1 : 0);
        }
    }
    return true;
}

// The drag image: its picture and the window that shows it.
struct Drag {
    // The pixels are copied from the list, so the drag goes on unharmed if the list is changed or
    // destroyed. A nonzero width marks a running drag, and `window` stays null until the first
    // DragEnter.
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> clear;
    int width = 0;
    int height = 0;
    POINT hot{};
    HWND lock = nullptr;
    HWND window = nullptr;
};
Drag& TheDrag() {
    static auto* drag = new Drag;
    return *drag;
}

void PaintDrag(HDC dc) {
    const Drag& d = TheDrag();
    Bitmaps b;
    MakeBitmaps(d.pixels, d.clear, d.width, d.height, b);
    const HDC mem = CreateCompatibleDC(dc);
    const HGDIOBJ old = SelectObject(mem, b.colour);
    // A plain copy is enough, because the window's region already cuts away the transparent
    // pixels.
    BitBlt(dc, 0, 0, d.width, d.height, mem, 0, 0, SRCCOPY);
    // The bitmap has to leave the DC before `b` goes out of scope, or its deletion would fail.
    SelectObject(mem, old);
    DeleteDC(mem);
}

LRESULT CALLBACK DragWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCHITTEST:
            return HTTRANSPARENT;  // the mouse goes to what lies below
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_ERASEBKGND:
            // Reports the background as erased, which avoids flicker; the paint covers the whole
            // picture anyway.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            const HDC dc = BeginPaint(window, &ps);
            PaintDrag(dc);
            EndPaint(window, &ps);
            return 0;
        }
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// The drag window's top-left corner for a point of the lock window.
POINT DragOrigin(int x, int y) {
    const Drag& d = TheDrag();
    POINT p{x, y};
    ClientToScreen(d.lock, &p);
    // Moves the corner so that the hot spot lies under the point. With the lock window's client
    // area at 100, 50 on the screen, the point 10, 20 and a hot spot of 4, 4 give 106, 66.
    return POINT{p.x - d.hot.x, p.y - d.hot.y};
}

// The window's shape: the picture's opaque pixels.
HRGN DragShape() {
    const Drag& d = TheDrag();
    // Starts empty, as CombineRgn needs an existing region for its result. The caller owns the
    // region that is returned.
    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width;) {
            if (d.clear[static_cast<size_t>(y * d.width + x)]) {
                ++x;
                continue;
            }
            const int start = x;
            // Joins neighbouring opaque pixels into one rectangle a row high, so there are far
            // fewer regions to combine than with one for each pixel.
            while (x < d.width && !d.clear[static_cast<size_t>(y * d.width + x)]) {
                ++x;
            }
            HRGN run = CreateRectRgn(start, y, x, y + 1);
            CombineRgn(shape, shape, run, RGN_OR);
            DeleteObject(run);
        }
    }
    return shape;
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

// The last two arguments are ignored, as the vector of pictures grows by itself. The list starts
// empty with no background colour.
HIMAGELIST WINAPI ImageList_Create(int width, int height, UINT flags, int, int) {
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* list = new IMAGELIST{width, height, flags, CLR_NONE, {}};
    std::lock_guard lk(ListLock());
    Lists().insert(list);
    return list;
}

BOOL WINAPI ImageList_Destroy(HIMAGELIST list) {
    {
        std::lock_guard lk(ListLock());
        if (!Live(list)) {
            return FALSE;
        }
        // Once the handle is out of the set, Live refuses it. Other users hold the lock for as
        // long as they touch a list, so none can still be inside it when it is deleted after the
        // block.
        Lists().erase(list);
    }
    delete list;
    return TRUE;
}

int WINAPI ImageList_GetImageCount(HIMAGELIST list) {
    std::lock_guard lk(ListLock());
    IMAGELIST* l = Live(list);
    return l ? static_cast<int>(l->pictures.size()) : 0;
}

BOOL WINAPI ImageList_GetIconSize(HIMAGELIST list, int* width, int* height) {
    std::lock_guard lk(ListLock());
    IMAGELIST* l = Live(list);
    if (!l || !width || !height) {
        return FALSE;
    }
    *width = l->width;
    *height = l->height;
    return TRUE;
}

int WINAPI ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
    return AddStrip(list, image, mask, nullptr);
}

int WINAPI ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColour) {
    return AddStrip(list, image, nullptr, &maskColour);
}

int WINAPI ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    int width = 0;
    int height = 0;
    // This call takes the lock itself, and std::mutex cannot be locked twice by one thread, so it
    // has to come before the lock below.
    if (!ImageList_GetIconSize(list, &width, &height)) {
        return -1;
    }
    IMAGELIST::Picture picture;
    if (!IconPicture(icon, width, height, picture)) {
        return -1;
    }
    std::lock_guard lk(ListLock());
    // The list is looked up again because it may have been destroyed while the icon was being
    // scaled without the lock.
    IMAGELIST* l = Live(list);
    if (!l || index < -1 || index >= static_cast<int>(l->pictures.size())) {
        return -1;
    }
    if (!(l->flags & ILC_MASK)) {
        // A list without ILC_MASK has no transparent pixels, so those the icon left clear become
        // opaque black.
        std::fill(picture.clear.begin(), picture.clear.end(), 0);
    }
    // An index of -1 appends, and the result is the new picture's index.
    if (index == -1) {
        l->pictures.push_back(std::move(picture));
        return static_cast<int>(l->pictures.size()) - 1;
    }
    l->pictures[static_cast<size_t>(index)] = std::move(picture);
    return index;
}

BOOL WINAPI ImageList_Remove(HIMAGELIST list, int index) {
    std::lock_guard lk(ListLock());
    IMAGELIST* l = Live(list);
    if (!l || index < -1 || index >= static_cast<int>(l->pictures.size())) {
        return FALSE;
    }
    // An index of -1 removes all pictures. Removing a single one moves those after it down by one,
    // so indices that callers hold for them change.
    if (index == -1) {
        l->pictures.clear();
    } else {
        l->pictures.erase(l->pictures.begin() + index);
    }
    return TRUE;
}

HICON WINAPI ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> clear;
    // Width and height go in as 0 and come back as the list's full size. Asking for transparency
    // keeps the clear pixels for the icon's mask.
    if (!Prepare(list, index, width, height, CLR_NONE, CLR_NONE, ILD_TRANSPARENT, pixels, clear)) {
        return nullptr;
    }
    Bitmaps b;
    MakeBitmaps(pixels, clear, width, height, b);
    ICONINFO info{TRUE, 0, 0, b.mask, b.colour};
    // CreateIconIndirect copies the bitmaps, so `b` may free its own on return. The caller owns
    // the icon.
    return CreateIconIndirect(&info);
}

COLORREF WINAPI ImageList_SetBkColor(HIMAGELIST list, COLORREF colour) {
    std::lock_guard lk(ListLock());
    IMAGELIST* l = Live(list);
    // Gives back the previous colour. The new one applies to later draws that pass CLR_DEFAULT,
    // while the stored pixels stay as they are.
    return l ? std::exchange(l->background, colour) : CLR_NONE;
}

BOOL WINAPI ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int width,
                             int height, COLORREF background, COLORREF foreground, UINT style) {
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> clear;
    if (!dc || !Prepare(list, index, width, height, background, foreground, style, pixels, clear)) {
        return FALSE;
    }
    Bitmaps b;
    MakeBitmaps(pixels, clear, width, height, b);
    const HDC mem = CreateCompatibleDC(dc);
    const HGDIOBJ old = SelectObject(mem, b.mask);
    // A monochrome source takes its colours from the target DC: 0 bits become the text colour and
    // 1 bits the background colour. Black and white make the AND clear opaque pixels and keep the
    // transparent ones, whatever colours the DC had set.
    const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    const COLORREF oldBk = SetBkColor(dc, RGB(255, 255, 255));
    BitBlt(dc, x, y, width, height, mem, 0, 0, SRCAND);  // clears the opaque pixels
    SelectObject(mem, b.colour);
    BitBlt(dc, x, y, width, height, mem, 0, 0, SRCPAINT);  // the picture into them
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBk);
    SelectObject(mem, old);
    DeleteDC(mem);
    return TRUE;
}

BOOL WINAPI ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
    return ImageList_DrawEx(list, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

BOOL WINAPI ImageList_BeginDrag(HIMAGELIST list, int index, int hotX, int hotY) {
    Drag& d = TheDrag();
    // The width is the sign of a running drag, so EndDrag must be called before another can begin.
    if (d.width) {
        return FALSE;  // one drag at a time
    }
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> clear;
    if (!Prepare(list, index, width, height, CLR_NONE, CLR_NONE, ILD_TRANSPARENT, pixels, clear)) {
        return FALSE;
    }
    // Stores the image only; the window is made by the first DragEnter, which supplies the window
    // that positions refer to.
    d = Drag{std::move(pixels), std::move(clear), width, height, POINT{hotX, hotY}, nullptr, nullptr};
    return TRUE;
}

BOOL WINAPI ImageList_DragEnter(HWND lock, int x, int y) {
    Drag& d = TheDrag();
    if (!d.width) {
        return FALSE;
    }
    // Must be set before DragOrigin, which converts the point from this window's client area.
    d.lock = lock;
    const POINT at = DragOrigin(x, y);
    if (!d.window) {
        static std::once_flag once;
        // The class stays registered for the whole process, so later drags only create a new
        // window.
        std::call_once(once, [] {
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.style = CS_GLOBALCLASS;
            wc.lpfnWndProc = DragWindowProc;
            wc.lpszClassName = "ZeqDragImage";
            RegisterClassExA(&wc);
        });
        d.window = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                   "ZeqDragImage", "", WS_POPUP, at.x, at.y, d.width, d.height,
                                   nullptr, nullptr, nullptr, nullptr);
        if (!d.window) {
            return FALSE;
        }
        // The system owns the region once it is set, so it is not deleted here. The shape is set
        // once, as the picture does not change during a drag.
        SetWindowRgn(d.window, DragShape(), FALSE);
    }
    // Also brings back a window that DragLeave has hidden. SWP_NOACTIVATE leaves the focus where
    // it is during the drag.
    SetWindowPos(d.window, HWND_TOPMOST, at.x, at.y, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // Paints at once instead of waiting for the message queue to run empty.
    UpdateWindow(d.window);
    return TRUE;
}

BOOL WINAPI ImageList_DragMove(int x, int y) {
    Drag& d = TheDrag();
    if (!d.window) {
        return FALSE;
    }
    const POINT at = DragOrigin(x, y);
    SetWindowPos(d.window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

BOOL WINAPI ImageList_DragLeave(HWND) {
    Drag& d = TheDrag();
    if (!d.window) {
        return FALSE;
    }
    // The window is only hidden, so a later DragEnter can show it again without building it anew.
    ShowWindow(d.window, SW_HIDE);
    return TRUE;
}

VOID WINAPI ImageList_EndDrag() {
    Drag& d = TheDrag();
    if (d.window) {
        // The window goes first, while the picture it paints from still exists. Resetting the
        // state then brings the width back to 0, which lets the next BeginDrag succeed.
        DestroyWindow(d.window);
    }
    d = Drag{};
}
