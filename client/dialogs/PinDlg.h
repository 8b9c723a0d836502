#pragma once
// The PIN query dialog of the main client.
#include "lib/classlib/Str.h"
#include "platform/ui/windef.h"

// Shows the PIN dialog for the device's address text, modally. With `destroy` set it deletes an
// open dialog and returns 0; while one is open it brings it forward and returns 0. Otherwise 1
// when the user pressed Continue (`pin` then holds the PIN, maybe empty), 2 when cancelled.
INT_PTR ShowPinDlg(HWND parent, LPCSTR address, CStr* pin, BOOL destroy);
