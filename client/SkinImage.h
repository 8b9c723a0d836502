#pragma once
// The skin's images: bitmaps loaded from the skin's resource module (a resource-only library
// named by [Settings] ResDll, or the client's own resources), transparent images with masks, and
// CSkinImage, the nine-slice composer the other composers build on: four corners kept, four edges
// stretched, the middle filled with one colour. Composed bitmaps live in an image array until
// Reset; a composer also carries the skin texts painted over its images.
#include <memory>

#include "lib/classlib/BaseObject.h"
#include "lib/classlib/DynArray.h"
#include "lib/classlib/PathStr.h"
#include "platform/ui/windef.h"

class CSkinTextList;
// Deletes a composer's text list (where the list's type is complete).
struct CSkinTextListDeleter {
    void operator()(CSkinTextList* texts) const;
};

// How an image is loaded or registered (six 32-bit fields, all zero when cleared).
struct SkinImageOptions {
    DWORD key = 0;          // resource id (low 16 bits) to load, or the composed bitmap's handle
    DWORD makeMask = 0;     // nonzero: build a transparency mask
    DWORD colourGiven = 0;  // nonzero: transparentColour is the key, else pixel (x, y)'s colour
    COLORREF transparentColour = 0;
    LONG pixelX = 0;
    LONG pixelY = 0;
};
static_assert(sizeof(SkinImageOptions) == 24);

// A bitmap's width and height; 0, 0 for none.
SIZE SkinBitmapSize(HBITMAP bitmap);

// One image of an image array: the bitmap, its mask (or null), both owned.
class CImageEntry : public CBaseObject {
public:
    CImageEntry() = default;
    CImageEntry(const CImageEntry&) = delete;
    CImageEntry& operator=(const CImageEntry&) = delete;
    ~CImageEntry() override;

    // left, top, width, height (right holds the width, bottom the height).
    virtual RECT GetRect() const;
    virtual DWORD GetKey() const;
    // Copies the image to (x, y); with a mask, the mask with AND, then the image with OR.
    virtual BOOL Draw(HDC dc, int x, int y);
    virtual HBITMAP GetBitmap() const;
    // Takes the bitmap and mask; `rect` as GetRect gives it.
    virtual BOOL Init(HBITMAP bitmap, HBITMAP mask, const RECT& rect, DWORD key, DWORD flag);
    virtual HBITMAP GetMask() const;
    virtual DWORD GetFlag() const;

private:
    HBITMAP m_bitmap = nullptr;
    HBITMAP m_mask = nullptr;
    DWORD m_key = 0;
    RECT m_rect{};
    DWORD m_flag = 1;
};

// The composed images of a composer in the order they were made, each also found by its key.
class CImageArray : public CDualArray {
public:
    CImageArray();

    CImageEntry* GetEntry(int index) const;
    // A monochrome mask of the bitmap, 1 where it has the transparent colour (the given one, or
    // that of pixel (pixelX, pixelY)); those pixels of the bitmap become black.
    static BOOL CreateMask(HBITMAP* mask, HBITMAP bitmap, const SkinImageOptions& options);
    // Appends an entry (rectangle 0, 0 and the bitmap's size; key and flag from the options)
    // that takes bitmap and mask; its index, or -1.
    int AddImage(HBITMAP bitmap, HBITMAP mask, const SkinImageOptions& options);
    // Loads a bitmap file or the resource options.key of `module` (null: the program's own);
    // with makeMask builds its mask, with `add` appends the entry (the array then owns both).
    // The bitmap, or null.
    HBITMAP LoadFromFile(LPCSTR path, const SkinImageOptions& options, BOOL add);
    HBITMAP LoadFromResource(HINSTANCE module, const SkinImageOptions& options, BOOL add);

private:
    HBITMAP Loaded(HBITMAP bitmap, const SkinImageOptions& options, BOOL add);
};

// The eight slices cut from a nine-slice source, in this order.
enum SkinSlice {
    kSliceTopLeft,
    kSliceBottomLeft,
    kSliceLeft,
    kSliceTopRight,
    kSliceBottomRight,
    kSliceRight,
    kSliceTop,
    kSliceBottom,
    kSliceCount
};
struct SkinSlices {
    RECT slice[kSliceCount]{};
};

class CSkinImage : public CBaseObject {
public:
    CSkinImage();
    CSkinImage(const CSkinImage&) = delete;
    CSkinImage& operator=(const CSkinImage&) = delete;
    ~CSkinImage() override;

    // The resource module every bitmap id is then looked up in (as a data file); 0 for an empty
    // path, a missing file or a failed load (GetModuleError keeps the system's code).
    virtual BOOL LoadResourceModule(LPCSTR path);
    virtual BOOL FreeResourceModule();
    // Image and given slices, without a marker.
    virtual BOOL LoadFileWithSlices(LPCSTR imageFile, const SkinSlices& slices);
    virtual BOOL LoadResourceWithSlices(int imageId, const SkinSlices& slices);
    // Image and marker (optional: null or 0); the slices come from the marker.
    virtual BOOL LoadFiles(LPCSTR imageFile, LPCSTR markerFile);
    virtual BOOL LoadResources(int imageId, int markerId);
    // Builds the image for the window (the target rectangle, or its client rectangle) and keeps
    // it in the image array; null without window or source. The sources are deleted after.
    virtual HBITMAP Compose(HWND window, int makeMask, int transparentGiven, COLORREF transparent,
                            COLORREF* fill);
    // The composed bitmap at `index` (0: the first composed) and its rectangle; null outside.
    virtual HBITMAP GetImage(int index, RECT* rect);
    // Draws the composed image at `index`, with the skin texts over it when asked.
    virtual BOOL Draw(HWND window, HDC dc, int index, BOOL withTexts);
    virtual BOOL SetOffset(int x, int y);
    virtual BOOL SetTargetRect(int left, int top, int right, int bottom);
    virtual BOOL SetTargetRect(const RECT& rect);
    virtual RECT GetTargetRect() const;
    virtual BOOL SetMaskFlag(int value);
    virtual BOOL ClearTexts();
    virtual BOOL AddTextInRect(const RECT& rect, LPCSTR text, UINT format, int height, int weight,
                               BOOL italic, BOOL underline, COLORREF colour);
    virtual BOOL AddTextAt(int x, int y, LPCSTR text, UINT format, int height, int weight,
                           BOOL italic, BOOL underline, COLORREF colour);
    virtual BOOL SetStretch(int value);
    virtual BOOL SetTextShadow(int offset);
    virtual COLORREF GetFillColour() const;
    // 1 when a skin text lies under the point (a shortened one then pops up in full).
    virtual BOOL ShowFullText(POINT point);
    // Stores the text mode; mode 0 also cancels a pending full-text popup.
    virtual BOOL SetTextMode(int mode);
    // Back to the state after construction.
    virtual BOOL Reset();
    virtual BOOL StoreTextMode(int mode);
    virtual BOOL SetKey(int key);
    virtual int GetKey() const;
    virtual BOOL SetTextColour(COLORREF colour, BOOL use);
    // Stretches the composed image at `index` into a new bitmap of rect.right x rect.bottom
    // (drawn at rect.left, rect.top), which replaces it at the end of the array; null on failure.
    virtual HBITMAP Restretch(HWND window, int index, const RECT& rect);
    virtual BOOL LoadFileBitmap(LPCSTR path, HBITMAP* bitmap);
    virtual BOOL LoadResourceBitmap(int id, HBITMAP* bitmap);
    // Reads the slice set from the marker.
    virtual BOOL ComputeSlices();
    virtual BOOL SetSlices(const SkinSlices& slices);

    // Load errors: 0 none, 2 the image, 1 the marker.
    static constexpr int kLoadErrorMarker = 1;
    static constexpr int kLoadErrorImage = 2;
    int GetLoadError() const { return m_loadError; }
    DWORD GetModuleError() const { return m_moduleError; }
    HINSTANCE GetResourceModule() const { return m_module; }
    const SkinSlices& GetSlices() const { return m_slices; }
    CImageArray& Images() { return m_images; }

protected:
    // The source image from a file or resource (load error 2 when it fails), sources before
    // deleted; then the marker's outcome (load error 1, or the slices read from it).
    BOOL LoadSourceFile(LPCSTR imageFile);
    BOOL LoadSourceResource(int imageId);
    BOOL MarkerLoaded(BOOL loaded);
    // What composing starts with: the window given to the text list, the mask flag and target
    // rectangle defaulted.
    void PrepareCompose(HWND window, int makeMask);
    // Masks (when asked) and keeps a composed bitmap, then deletes the sources.
    HBITMAP KeepComposed(HBITMAP bitmap, COLORREF transparent);
    void DeleteSources();
    // The skin texts' side of composing and drawing; the list is made on first use.
    CSkinTextList& Texts();
    void AttachTexts(HWND window);
    void SetPopupColour(COLORREF colour);
    void PaintTexts(HDC dc);
    void RemoveTexts();
    // The first `most` colour changes along a marker's top row or left column: positions of a
    // pixel that differs from the one before it. Positions past those found are left as they
    // were; the number found.
    static int ColourChanges(HBITMAP marker, bool alongRow, LONG* positions, int most);
    // A bitmap compatible with the window; null when it cannot be made.
    static HBITMAP WindowBitmap(HWND window, int width, int height);
    static void FillColour(HDC dc, const RECT& rect, COLORREF colour);
    // The pixel of a bitmap, CLR_INVALID outside.
    static COLORREF PixelOf(HBITMAP bitmap, int x, int y);

    HINSTANCE m_module = nullptr;
    CPathStr m_modulePath;
    SkinSlices m_slices;
    CPathStr m_imageFile;
    CPathStr m_markerFile;
    HBITMAP m_image = nullptr;
    HBITMAP m_marker = nullptr;
    int m_loadError = 0;
    DWORD m_moduleError = 0;
    int m_makeMask = 0;
    int m_offsetX = 0;
    int m_offsetY = 0;
    int m_centre = 0;
    RECT m_target{};
    std::unique_ptr<CSkinTextList, CSkinTextListDeleter> m_texts;
    int m_stretch = 0;
    COLORREF m_fill = 0;
    int m_textMode = -1;
    COLORREF m_textColour = 0;
    BOOL m_useTextColour = FALSE;
    int m_key = -1;
    CImageArray m_images;
};
