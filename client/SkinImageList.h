#pragma once
// CSkinImageList: four state pictures (pressed, normal, highlighted, disabled) composed from a
// list of CSkinImage layers; the display strips and skinned buttons are drawn from them.
#include "client/SkinImage.h"
#include "lib/classlib/List.h"

class CSkinImageList : public CSkinImage {
public:
    CSkinImageList();
    ~CSkinImageList() override;

    // Also empties the list of layers.
    BOOL Reset() override;

    // Appends a layer; the list owns it from then on.
    virtual BOOL AddImage(CSkinImage* image);
    // Composes the four states: state s draws the layers bounds[s] .. bounds[s + 1] - 1 into a
    // black bitmap of the target's size. The last state bitmap, null without a window.
    virtual HBITMAP ComposeStates(HWND window, const int bounds[5], int makeMask);
    // Whether a layer has this key.
    virtual BOOL ContainsKey(int key);
    // When a layer with key `index` exists, the layer at `index` is deleted and `image` takes its
    // place (the list owns it); otherwise 0 and the caller keeps `image`.
    virtual BOOL ReplaceImage(int index, CSkinImage* image);
    virtual CSkinImage* FirstImage();
    virtual CSkinImage* NextImage();

private:
    CList m_layers;
};
