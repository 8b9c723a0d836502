#pragma once
// The picture description of a skinned item: CStatePicture is one picture layer of a button
// state, CStateImages the whole item (its place, size, four states of up to five layers each,
// initial state and click message) that a display strip composes and draws.
#include "lib/classlib/BaseObject.h"
#include "platform/ui/windef.h"

// Button states as the display strip numbers them.
enum ItemState : int {
    kStatePressed = 0,
    kStateNormal = 1,
    kStateHighlighted = 2,
    kStateDisabled = 3,
    kStateHidden = 4,
};

class CStatePicture : public CBaseObject {
public:
    // Bitmap id 0 ends the layers of a state; -1 skips this layer.
    static constexpr int kEndOfLayers = 0;
    static constexpr int kSkipLayer = -1;

    CStatePicture() = default;

    virtual void SetRect(const RECT& rect) { this->rect = rect; }
    virtual void SetPosition(int x, int y) {
        this->x = x;
        this->y = y;
    }
    virtual void SetStretch(BOOL stretch) { this->stretch = stretch; }

    int bitmapId = 0;
    int markerId = 0;  // 0: no marker, the source is used as it is (or stretched)
    int x = 0;         // where the layer is drawn in the item
    int y = 0;
    RECT rect{};       // the size the layer is composed to
    BOOL makeMask = FALSE;
    BOOL offsetRelative = FALSE;  // the strip's drawing offset is added to x and y
    BOOL stretch = FALSE;
};

class CStateImages : public CStatePicture {
public:
    static constexpr int kStates = 4;  // pressed, normal, highlighted, disabled
    static constexpr int kLayers = 5;

    CStateImages() = default;

    int controlId = 0;
    HWND parent = nullptr;
    CStatePicture states[kStates][kLayers];
    int initialState = kStateHidden;
    UINT clickMessage = 0;  // posted to the item window on a completed click
    BOOL reset = FALSE;     // a new Init resets the strip's composer instead of only its texts
};
