#pragma once
// CSkinBackground: the painter of a skinned window's background, five horizontal bands of a
// skin bitmap stretched to the window's height, with the skin texts drawn over it.
#include "lib/classlib/BaseObject.h"
#include "platform/ui/windef.h"

class CSkinBackground : public CBaseObject {
public:
    CSkinBackground();
    ~CSkinBackground() override;

    // The resource library the skin bitmaps come from; 0 for an empty or missing path.
    virtual BOOL LoadResourceModule(LPCSTR path);
    // Image, band marker and ratio marker from the resources.
    virtual BOOL LoadResources3(int imageId, int bandMarkerId, int ratioMarkerId);
    // Percent of the window's height given to bands 1 and 3.
    virtual BOOL SetRatio(int band1Percent, int band3Percent);
    virtual BOOL SetTargetRect(int left, int top, int right, int bottom);
    // Builds the background for the window; null without window or image.
    virtual HBITMAP Compose(HWND window, int makeMask, int unused, COLORREF transparent,
                            COLORREF* fill);
    // Draws the composed image at `index` into the device context, with the texts when asked.
    virtual BOOL Draw(HWND window, HDC dc, int index, BOOL withTexts);
    virtual BOOL ClearTexts();
    virtual BOOL AddTextInRect(const RECT& rect, LPCSTR text, UINT format, int height, int weight,
                               BOOL italic, BOOL underline, COLORREF colour);
};
