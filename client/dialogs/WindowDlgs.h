#pragma once
// The client's windows the tray opens: the client window (template 311, modeless), the version
// dialog (316, modal) and the device tree dialog (322, modal; in search mode it runs the device
// search hidden). Each Show function with `destroy` set deletes its window object (0); the
// client window's and the device tree's handles are kept in the data pool's window registry.
#include "platform/ui/windef.h"

inline constexpr int kClientDlgTemplate = 311;
inline constexpr int kVersionDlgTemplate = 316;
inline constexpr int kDeviceTreeDlgTemplate = 322;

// Gives the window's class the Bluetooth icon (283) the task bar and Alt+Tab show.
void SetBluetoothClassIcon(HWND hwnd);

// The client window's handle (null when one is open already or it could not be made).
HWND ShowClientDlg(HWND parent, BOOL destroy);
// The version dialog's result; 0 while one is open.
INT_PTR ShowVersionDlg(HWND parent, BOOL destroy);
// Runs the device tree dialog modally (hidden in search mode): its result; 0 while one is open.
INT_PTR ShowDeviceTreeDlg(HWND parent, BOOL destroy, BOOL searchMode);
