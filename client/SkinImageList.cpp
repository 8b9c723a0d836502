// CSkinImageList: the four state pictures of a display strip or skinned button, each drawn from
// a run of the list's layers into a black bitmap of the target's size.
#include "client/SkinImageList.h"

#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {
// Layers wait in an owning list until ComposeStates uses them up: it blacks one bitmap per state,
// draws that state's run of layers on it and passes it to KeepComposed. The list is emptied at the
// end, so composing again needs the layers added again. Searching by key and stepping through the
// layers share the position the list keeps.
constexpr int kStates = 4;
}

CSkinImageList::CSkinImageList() {
    m_layers.SetDeleteData(1);
}

CSkinImageList::~CSkinImageList() = default;

BOOL CSkinImageList::Reset() {
    CSkinImage::Reset();
    return m_layers.ClearList();
}

BOOL CSkinImageList::AddImage(CSkinImage* image) {
    return m_layers.AddElement(image);
}

BOOL CSkinImageList::ContainsKey(int key) {
    // This moves the list's own position, so a caller in the middle of a FirstImage/NextImage walk
    // loses its place.
    for (CSkinImage* image = FirstImage(); image != nullptr; image = NextImage()) {
        if (image->GetKey() == key) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CSkinImageList::ReplaceImage(int index, CSkinImage* image) {
    if (image == nullptr || !ContainsKey(index)) {
        return FALSE;
    }
    m_layers.DeleteElement(index);
    return m_layers.InsertAt(index, image);
}

CSkinImage* CSkinImageList::FirstImage() {
    return static_cast<CSkinImage*>(m_layers.GetFirstData());
}

CSkinImage* CSkinImageList::NextImage() {
    return static_cast<CSkinImage*>(m_layers.GetNextData());
}

HBITMAP CSkinImageList::ComposeStates(HWND window, const int bounds[5], int makeMask) {
    if (window == nullptr || bounds == nullptr) {
        return nullptr;
    }
    // Has to run before m_target is read below, because it fills in a missing target rectangle.
    PrepareCompose(window, makeMask);
    COLORREF kept = 0;
    HBITMAP last = nullptr;
    for (int s = 0; s < kStates; ++s) {
        HBITMAP state = WindowBitmap(window, m_target.right, m_target.bottom);
        if (state == nullptr) {
            continue;
        }
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, state);
        FillColour(dc, RECT{0, 0, m_target.right, m_target.bottom}, RGB(0, 0, 0));
        // With bounds {0, 2, 3, 5, 6}, state 0 draws layers 0 and 1, state 1 layer 2, state 2
        // layers 3 and 4, state 3 layer 5. Two equal neighbours leave that state plain black.
        for (int i = bounds[s]; i < bounds[s + 1]; ++i) {
            auto* layer = static_cast<CSkinImage*>(m_layers.GetData(i));
            if (layer == nullptr) {
                continue;
            }
            // The popup takes the fill colour of the third state's first layer; it stays black
            // when that run is empty.
            if (s == 2 && i == bounds[s]) {
                kept = layer->GetFillColour();
            }
            layer->Draw(window, dc, 0, FALSE);
        }
        // The bitmap must leave this context first, since GDI lets a bitmap be selected into only
        // one context at a time.
        SelectObject(dc, old);
        DeleteDC(dc);
        last = KeepComposed(state, RGB(0, 0, 0));  // black is transparent
    }
    SetPopupColour(kept);
    m_layers.ClearList();
    DeleteSources();
    return last;
}
