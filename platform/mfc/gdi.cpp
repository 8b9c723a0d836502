#include "platform/mfc/gdi.h"

#include <utility>

#include "platform/mfc/module_state.h"

namespace {

// An object takes a handle only while it holds none.
template <typename Handle>
BOOL Take(Handle& slot, Handle value) {
    if (!value || slot) {
        return FALSE;
    }
    slot = value;
    return TRUE;
}

}  // namespace

BOOL CGdiObject::Attach(HGDIOBJ object) { return Take(m_hObject, object); }

HGDIOBJ CGdiObject::Detach() { return std::exchange(m_hObject, nullptr); }

BOOL CGdiObject::DeleteObject() {
    const HGDIOBJ object = Detach();
    return object && ::DeleteObject(object);
}

BOOL CBitmap::LoadBitmap(UINT id) {
    const HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEA(id), RT_BITMAP);
    return module && Attach(LoadBitmapA(module, MAKEINTRESOURCEA(id)));
}

int CBitmap::GetBitmap(BITMAP* info) const { return GetObjectA(m_hObject, sizeof(BITMAP), info); }

BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
    return Attach(ImageList_Create(cx, cy, flags, initial, grow));
}

BOOL CImageList::Attach(HIMAGELIST list) { return Take(m_hImageList, list); }

HIMAGELIST CImageList::Detach() { return std::exchange(m_hImageList, nullptr); }

BOOL CImageList::DeleteImageList() {
    const HIMAGELIST list = Detach();
    return list && ImageList_Destroy(list);
}

int CImageList::Add(CBitmap* bitmap, COLORREF mask) {
    return m_hImageList && bitmap ? ImageList_AddMasked(m_hImageList, *bitmap, mask) : -1;
}

int CImageList::GetImageCount() const { return m_hImageList ? ImageList_GetImageCount(m_hImageList) : 0; }
