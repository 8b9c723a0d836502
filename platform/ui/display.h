#pragma once
// The screen on a real display. Without one the screen is headless (screen.h): windows live in
// their backing stores, and only snapshots and the screen DC show them. Connected to an X display,
// each shown top-level window of the process also becomes an X window of the same place and size,
// shaped by its window region, its pixels put from its backing store as they change; popup menus,
// drop-down lists and tool tips are override-redirect windows; the X pointer, buttons, wheel and
// keys over those windows go through the input devices' path (input_injector.h); and the
// foreground window gets the X input focus. The screen keeps its own size.
#include <string>

#include "platform/ui/windef.h"

namespace zeq::ui {

// Connects to the X display of that name ("" for $DISPLAY). False, with a message in plain English
// in `error`, when there is none or it cannot show the screen's pixels; true when connected (also
// when it already was).
bool ConnectDisplay(const std::string& name, std::string* error = nullptr);
// Back to the headless screen: the X windows go, the connection closes.
void DisconnectDisplay();
// False also once the display went away (the screen is headless again then; a program goes on).
bool DisplayConnected();
// The X window that shows a top-level window, 0 while there is none.
unsigned long DisplayWindowOf(HWND window);

// The switch a program's first top-level window throws: with $DISPLAY set, and $ZEQ_SCREEN not
// "headless", the screen connects to that display once (a failure is told on standard error and
// the screen stays headless).
void ConnectDisplayFromEnvironment();

}  // namespace zeq::ui
