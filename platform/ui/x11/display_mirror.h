#pragma once
// What a display backend keeps of the screen's shown top-level windows: for each, its place, its
// shape, what kind of window it is on a desktop, and a copy of its pixels with the part that
// changed since the backend last put them. Refreshed from the window manager under its locks; read
// and drawn by the backend's thread alone, without the window manager's locks.
#include <map>
#include <string>
#include <vector>

#include "platform/ui/region.h"
#include "platform/ui/surface.h"
#include "platform/ui/windef.h"

namespace zeq::ui {

struct MirroredWindow {
    RECT rect{};             // on the screen
    Region shape;            // window coordinates
    bool popup = false;      // menus, drop-down lists, tool tips: no desktop frame, no focus
    bool panel = false;      // the suite's taskbar
    std::string title;
    std::vector<Pixel> pixels;  // rect's size, row by row
    RECT dirty{};               // window coordinates; empty when the copy was put
    int order = 0;              // 0 at the bottom
};

class DisplayMirror {
public:
    // Under the window manager's locks: takes each shown top-level window's state and the pixels
    // that changed; windows no longer shown leave the mirror.
    void Refresh();
    // Marks a window's whole copy as to be put again (its display window lost its pixels).
    void Invalidate(HWND window);

    std::map<HWND, MirroredWindow>& Windows() { return m_windows; }

private:
    std::map<HWND, MirroredWindow> m_windows;
};

}  // namespace zeq::ui
