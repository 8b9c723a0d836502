#pragma once
// Rectangle arithmetic of the display's parts.
#include "platform/ui/windef.h"

// The rectangle moved by (dx, dy).
inline RECT MovedRect(const RECT& rect, int dx, int dy) {
    return {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

// Whether the point lies in the rectangle (right and bottom excluded).
inline bool RectContains(const RECT& rect, POINT point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top &&
           point.y < rect.bottom;
}
