#include "platform/mfc/gdi.h"

#include "platform/mfc/module_state.h"

BOOL CGdiObject::Attach(HGDIOBJ object) {
    if (!object || m_hObject) {
        return FALSE;
    }
    m_hObject = object;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    const HGDIOBJ object = m_hObject;
    m_hObject = nullptr;
    return object;
}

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

BOOL CImageList::Attach(HIMAGELIST list) {
    if (!list || m_hImageList) {
        return FALSE;
    }
    m_hImageList = list;
    return TRUE;
}

HIMAGELIST CImageList::Detach() {
    const HIMAGELIST list = m_hImageList;
    m_hImageList = nullptr;
    return list;
}

BOOL CImageList::DeleteImageList() {
    const HIMAGELIST list = Detach();
    return list && ImageList_Destroy(list);
}

int CImageList::Add(CBitmap* bitmap, COLORREF mask) {
    return m_hImageList && bitmap ? ImageList_AddMasked(m_hImageList, *bitmap, mask) : -1;
}

int CImageList::GetImageCount() const { return m_hImageList ? ImageList_GetImageCount(m_hImageList) : 0; }
