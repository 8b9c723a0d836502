#pragma once
// The window handles of the client window, the device and profile tree dialog and the version
// dialog while they are open (0 otherwise). Each dialog writes its own; the window base's
// message box chooses its owner among them, on any thread.
#include <atomic>

#include "platform/ui/windef.h"

extern std::atomic<HWND> g_hClientDlg;
extern std::atomic<HWND> g_hDeviceTreeDlg;
extern std::atomic<HWND> g_hVersionDlg;
