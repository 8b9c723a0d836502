#pragma once
// The window procedures of user32's own classes, registered once for every module.
#include "platform/ui/winuser.h"

namespace zeq::ui {

// Once per process, before the first window is made.
void RegisterSystemClasses();

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ListBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ComboListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// "MDICLIENT" (mdi.cpp).
bool RegisterMdiClientClass();

}  // namespace zeq::ui
