#pragma once
// Helpers of the display areas: the frame description every area draws behind its slots, a
// slot picture loaded from the skin, and how far a pressed or hot picture moves.
#include "client/SkinImage.h"
#include "client/StateImages.h"
#include "client/core/ItemStrip.h"

// A frame of `rect` on the display control with one picture per state and a common guide,
// transparent where the skin keys it.
CStateImages FrameDescription(HWND parent, int controlId, const RECT& rect,
                              const int (&pictures)[CItemStrip::kStateCount], int guide);

// Resets `picture` and loads bitmap `id` (from the resource module when a path is set),
// composed to `rect` for `window` with the colour of its top-left pixel transparent, and drawn
// at (x, y).
BOOL LoadPicture(CSkinImage& picture, HWND window, const CPathStr& resourcePath, int id, int x,
                 int y, const RECT& rect);

// Pressed pictures are drawn pushed in (1), hot ones raised (-1).
inline int PushOffset(int state) {
    return state == CItemStrip::kPressed ? 1 : state == CItemStrip::kHighlighted ? -1 : 0;
}
