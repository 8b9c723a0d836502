// The image array of the skin composers and its entries: bitmaps with optional transparency
// masks, kept in the order they were made and found by a 32-bit key.
#include "client/SkinImage.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {
constexpr int kInitialCapacity = 32;
}  // namespace

// A null handle, or one GetObjectA cannot describe, gives 0 x 0, which CreateMask takes as its
// sign to refuse the bitmap.
SIZE SkinBitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    if (bitmap == nullptr || GetObjectA(bitmap, sizeof info, &info) == 0) {
        return SIZE{0, 0};
    }
    return SIZE{info.bmWidth, info.bmHeight};
}

// The entry owns both handles from Init on, so nobody else may delete them while it holds them.
CImageEntry::~CImageEntry() {
    if (m_bitmap != nullptr) {
        DeleteObject(m_bitmap);
    }
    if (m_mask != nullptr) {
        DeleteObject(m_mask);
    }
}

RECT CImageEntry::GetRect() const {
    return m_rect;
}
DWORD CImageEntry::GetKey() const {
    return m_key;
}
HBITMAP CImageEntry::GetBitmap() const {
    return m_bitmap;
}
HBITMAP CImageEntry::GetMask() const {
    return m_mask;
}
DWORD CImageEntry::GetFlag() const {
    return m_flag;
}

// Overwrites the handles without deleting the old ones. AddImage relies on this: a second Init
// with nulls gives the bitmaps up before the entry is deleted.
BOOL CImageEntry::Init(HBITMAP bitmap, HBITMAP mask, const RECT& rect, DWORD key, DWORD flag) {
    m_bitmap = bitmap;
    m_mask = mask;
    m_rect = rect;
    m_key = key;
    m_flag = flag;
    return TRUE;
}

// The rectangle's left and top are the source offset, but right and bottom serve as width and
// height. AddImage starts it at 0, 0, where both readings agree: a 16 x 16 image has the rectangle
// 0, 0, 16, 16.
BOOL CImageEntry::Draw(HDC dc, int x, int y) {
    if (dc == nullptr || m_bitmap == nullptr) {
        return FALSE;
    }
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = nullptr;
    if (m_mask != nullptr) {
        // The classic transparent blit: the mask clears what the image covers, the image (black
        // where transparent) is ORed in.
        old = SelectObject(memory, m_mask);
        BitBlt(dc, x, y, m_rect.right, m_rect.bottom, memory, m_rect.left, m_rect.top, SRCAND);
        SelectObject(memory, m_bitmap);
        BitBlt(dc, x, y, m_rect.right, m_rect.bottom, memory, m_rect.left, m_rect.top, SRCPAINT);
    } else {
        old = SelectObject(memory, m_bitmap);
        BitBlt(dc, x, y, m_rect.right, m_rect.bottom, memory, m_rect.left, m_rect.top, SRCCOPY);
    }
    // The context's first bitmap goes back in before the context is deleted, so that the entry's
    // bitmap is free to be selected again on the next draw.
    SelectObject(memory, old);
    DeleteDC(memory);
    return TRUE;
}

CImageArray::CImageArray() : CDualArray(kInitialCapacity) {}

CImageEntry* CImageArray::GetEntry(int index) const {
    return static_cast<CImageEntry*>(GetAt(index));
}

// Makes the mask and also changes the bitmap itself: its transparent pixels turn black, as the OR
// step of Draw needs. The bitmap must not be selected into another context meanwhile.
BOOL CImageArray::CreateMask(HBITMAP* mask, HBITMAP bitmap, const SkinImageOptions& options) {
    const SIZE size = SkinBitmapSize(bitmap);
    if (mask == nullptr || size.cx == 0 || size.cy == 0) {
        return FALSE;
    }
    HDC image = CreateCompatibleDC(nullptr);
    HDC mono = CreateCompatibleDC(nullptr);
    HGDIOBJ oldImage = SelectObject(image, bitmap);
    *mask = CreateBitmap(size.cx, size.cy, 1, 1, nullptr);
    HGDIOBJ oldMono = SelectObject(mono, *mask);
    const COLORREF key = options.colourGiven != 0 ? options.transparentColour
                                                  : GetPixel(image, options.pixelX, options.pixelY);
    // Colour to monochrome: 1 where the image has the source's background colour.
    SetBkColor(image, key);
    // With a magenta key, a magenta pixel becomes 1 in the mask and a green one 0. In Draw the 1
    // keeps the destination and the 0 clears it.
    BitBlt(mono, 0, 0, size.cx, size.cy, image, 0, 0, SRCCOPY);
    // Monochrome to colour: 1 becomes the background (black), 0 the text colour (white); ANDed
    // into the image, the transparent pixels become black.
    SetBkColor(image, RGB(0, 0, 0));
    SetTextColor(image, RGB(255, 255, 255));
    // A mask bit of 1 arrives as black, and pixel AND 0 is 0; a bit of 0 arrives as white and
    // leaves the pixel as it was.
    BitBlt(image, 0, 0, size.cx, size.cy, mono, 0, 0, SRCAND);
    SelectObject(mono, oldMono);
    SelectObject(image, oldImage);
    DeleteDC(mono);
    DeleteDC(image);
    return *mask != nullptr;
}

// Once Append succeeds, the entry owns bitmap and mask. A negative index means that nothing was
// added.
int CImageArray::AddImage(HBITMAP bitmap, HBITMAP mask, const SkinImageOptions& options) {
    const SIZE size = SkinBitmapSize(bitmap);
    auto* entry = new CImageEntry;
    entry->Init(bitmap, mask, RECT{0, 0, size.cx, size.cy}, options.key, options.makeMask);
    const int index = Append(static_cast<LONG>(options.key), entry);
    if (index < 0) {
        entry->Init(nullptr, nullptr, RECT{}, 0, 0);  // the caller keeps its bitmaps
        delete entry;
    }
    return index;
}

// The common end of both loaders. With `add` the returned handle is also the one held by the new
// entry, so the caller must not delete it then. Without `add` the mask is dropped, but the
// blackened transparent pixels stay in the bitmap.
HBITMAP CImageArray::Loaded(HBITMAP bitmap, const SkinImageOptions& options, BOOL add) {
    if (bitmap == nullptr) {
        return nullptr;
    }
    HBITMAP mask = nullptr;
    if (options.makeMask != 0) {
        CreateMask(&mask, bitmap, options);
    }
    if (add) {
        AddImage(bitmap, mask, options);
    } else if (mask != nullptr) {
        DeleteObject(mask);
    }
    return bitmap;
}

HBITMAP CImageArray::LoadFromFile(LPCSTR path, const SkinImageOptions& options, BOOL add) {
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    auto* bitmap =
        static_cast<HBITMAP>(LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    return Loaded(bitmap, options, add);
}

// The low word of the key is the resource id, while AddImage files the image under the whole key:
// 0x00020065 loads resource 0x65 (101).
HBITMAP CImageArray::LoadFromResource(HINSTANCE module, const SkinImageOptions& options, BOOL add) {
    auto* bitmap = static_cast<HBITMAP>(LoadImageA(module, MAKEINTRESOURCEA(LOWORD(options.key)),
                                                   IMAGE_BITMAP, 0, 0, LR_DEFAULTSIZE));
    return Loaded(bitmap, options, add);
}
