#pragma once
// The handle of the client's hidden tray window: 0 until its WM_CREATE and after its
// destruction. While it exists, the last modeless window gone does not end the message loop.
#include <atomic>

#include "platform/ui/windef.h"

extern std::atomic<HWND> g_hTrayWnd;
