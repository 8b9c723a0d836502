#pragma once
// Where windows are: screen positions, client areas, the frame a style gives, and the window under
// a point. All under the window manager's lock.
#include "platform/ui/window_manager.h"

namespace zeq::ui {

POINT WindowScreenOrigin(const Window& window);
POINT ClientScreenOrigin(const Window& window);
RECT WindowScreenRect(const Window& window);
// The window's top left in its top-level window's backing store.
POINT BackingOrigin(const Window& window);
int WindowWidth(const Window& window);
int WindowHeight(const Window& window);

// The deepest visible window under a screen point whose region holds it, searching from the top
// of the z-order; null when none. For input, a disabled child passes the point to its parent, and
// windows in `skip` (and their descendants) are passed over.
Window* WindowAt(POINT screen, bool forInput, const Window* skip = nullptr);

// The frame a style gives: the client area's insets from the window's edges (the caption counted
// in the top inset).
RECT FrameInsets(DWORD style, DWORD exStyle);
int BorderWidth(DWORD style, DWORD exStyle);  // without the client edge
int CaptionHeight(DWORD style, DWORD exStyle);
// The window rectangle (in the parent's client coordinates) whose client area is exactly `area`:
// the frame outside it.
RECT FrameAround(const RECT& area, DWORD style, DWORD exStyle);

// The caption and its buttons in window coordinates, for a window of that width.
struct CaptionLayout {
    RECT caption{};
    RECT close{};
    RECT maximize{};
    RECT minimize{};
    bool hasClose = false;
    bool hasBoxes = false;
};
CaptionLayout CaptionOf(DWORD style, DWORD exStyle, int width);

// The window's whole area (window coordinates) less what its region leaves out.
Region WindowShape(const Window& window);

}  // namespace zeq::ui
