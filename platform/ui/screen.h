#pragma once
// The headless screen: a surface of the screen's size into which the desktop and the visible
// top-level windows are composed, bottom to top, each through its window region. Windows keep
// their pixels in their backing stores; the screen is composed when something reads it (the
// screen DC, a snapshot). A display backend of a later day reads the same backing stores, regions
// and z-order through ForEachShownWindow, and feeds its input through input_injector.h.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/region.h"
#include "platform/ui/surface.h"
#include "platform/ui/windef.h"

namespace zeq::ui {

// Under the window manager's lock: each top-level window that is on the screen (visible, or
// with drawing switched off by WM_SETREDRAW, and not minimised), bottom first: its handle, its
// rectangle on the screen, its backing store and its shape (window coordinates).
using ShownWindow = std::function<void(HWND, const RECT&, const Surface&, const Region&)>;
void ForEachShownWindow(const ShownWindow& f);

// The screen as it is now (a copy).
std::shared_ptr<Surface> ComposeScreen();
// A DC over a freshly composed screen (GetDC(NULL)); what is drawn into it is gone at the next
// composition.
HDC ScreenDc();

// PNG files (mode 0600): the screen as RGB, or a window as RGBA (its pixels in its backing store,
// transparent outside its region). False with the last error set.
bool SaveScreenPng(const std::string& path);
bool SaveWindowPng(HWND window, const std::string& path);

}  // namespace zeq::ui
