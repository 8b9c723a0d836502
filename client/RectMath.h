#pragma once
// Small rectangle arithmetic of the skin texts and the tray icon: the right and bottom edges lie
// outside, as in the window manager.
#include "platform/ui/windef.h"

inline bool RectContains(const RECT& rect, POINT point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top &&
           point.y < rect.bottom;
}

inline RECT RectMoved(RECT rect, int dx, int dy) {
    rect.left += dx;
    rect.right += dx;
    rect.top += dy;
    rect.bottom += dy;
    return rect;
}
