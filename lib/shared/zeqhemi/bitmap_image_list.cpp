#include "lib/shared/zeqhemi/bitmap_image_list.h"

int CBitmapImageList::AddBitmapResource(UINT id, COLORREF mask) {
    m_bitmap.DeleteObject();
    if (!m_bitmap.LoadBitmap(id)) {
        return -1;
    }
    return Add(&m_bitmap, mask);
}
