#pragma once
// The non-client area in the classic look: the frame's size, hit-testing and painting, and the
// caption buttons (also DrawFrameControl's).
#include "platform/ui/dc.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {

// What DefWindowProcA does. Without the window manager's lock.
LRESULT NcHitTest(HWND window, POINT screen);
// Paints the frame into the window's DC, or (WM_PRINT) into `dc` with the window's top left at
// its origin.
void NcPaint(HWND window, HDC dc = nullptr);
// A window rectangle (any coordinates) becomes the client rectangle the window's style leaves.
void NcCalcSize(HWND window, RECT& rect);

// Under the GDI lock, device coordinates. Two-pixel 3D edges (raised: light top left; `button`:
// the face colours of a push button), one-pixel ones, and a caption button with its glyph.
void DrawEdge3d(DcObject& dc, const RECT& rect, bool raised, bool button);
void DrawThinEdge(DcObject& dc, const RECT& rect, bool raised);
void DrawCaptionButton(DcObject& dc, const RECT& rect, UINT state);

}  // namespace zeq::ui
