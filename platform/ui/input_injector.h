#pragma once
// The input devices' path: mouse and key events in screen coordinates, as a real mouse and
// keyboard report them. Each event goes to the window under the cursor (the focus window of the
// foreground thread for keys and the wheel) and waits in that window's thread's queue until the
// thread asks for messages; the thread then makes the message (hit-testing, the capture, activation
// on a click, the cursor, double clicks). Tests drive the screen with these, and a display backend
// feeds its devices' events through them.
#include "platform/ui/windef.h"

namespace zeq::ui {

void InjectMouseMove(int x, int y);
// button: VK_LBUTTON, VK_RBUTTON or VK_MBUTTON, at the cursor.
void InjectMouseButton(int button, bool down);
// delta: multiples of WHEEL_DELTA, positive away from the user.
void InjectMouseWheel(int delta);
void InjectKey(BYTE key, bool down);

// A move to the point, a press and a release.
void InjectClick(int x, int y, int button = 1);

}  // namespace zeq::ui
