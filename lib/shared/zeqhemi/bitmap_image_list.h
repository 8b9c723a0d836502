#pragma once
// The controls' bitmap image list: a CImageList with the bitmap it was filled from.
#include "platform/mfc/gdi.h"

class CBitmapImageList : public CImageList {
public:
    // Loads the bitmap resource from the first module of the resource chain that has it, keeps
    // it, and adds its pictures with mask as their transparent colour; the first one's index or -1.
    int AddBitmapResource(UINT id, COLORREF mask);

    CBitmap m_bitmap;
};
