#pragma once
// WM_SYSCOMMAND as DefWindowProcA carries it out: close, minimise, maximise, restore, and the
// move loop of a caption drag.
#include "platform/ui/winuser.h"

namespace zeq::ui {

LRESULT SystemCommand(HWND window, WPARAM command, LPARAM lParam);

}  // namespace zeq::ui
