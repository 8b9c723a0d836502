#include "client/core/AreaPictures.h"

CStateImages FrameDescription(HWND parent, int controlId, const RECT& rect,
                              const int (&pictures)[CItemStrip::kStateCount], int guide) {
    CStateImages frame;
    frame.parent = parent;
    frame.controlId = controlId;
    frame.SetRect(rect);
    for (int state = 0; state < CItemStrip::kStateCount; ++state) {
        CStatePicture& layer = frame.states[state][0];
        layer.bitmapId = pictures[state];
        layer.markerId = guide;
        layer.SetRect(rect);
        layer.makeMask = TRUE;
    }
    frame.initialState = CItemStrip::kNormal;
    return frame;
}

BOOL LoadPicture(CSkinImage& picture, HWND window, const CPathStr& resourcePath, int id, int x,
                 int y, const RECT& rect) {
    picture.Reset();
    picture.SetOffset(x, y);
    picture.SetTargetRect(rect);
    if (resourcePath.GetLength() > 0) {
        picture.LoadResourceModule(resourcePath.GetBuffer());
    }
        // The skin's pictures are keyed by the colour of their top-left pixel.
    return picture.LoadResources(id, 0) && picture.Compose(window, 1, 0, 0, nullptr) != nullptr;
}
