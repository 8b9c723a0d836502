#pragma once
// Menu bars inside: where a top-level window's bar lies, how it is painted, and the loop that
// runs it from the mouse and the keyboard.
#include "platform/ui/winuser.h"

namespace zeq::ui {

// The bar's height for a window of that style, menu and width (0: none): a row for as many items
// as fit, the bar wrapping into further rows when the window is narrower than its items. With a
// maximised MDI child (`child`), its icon and buttons take room on the first row.
int MenuBarHeight(DWORD style, HMENU menu, HWND child, int width);
// The bar's items, and the maximised MDI child's icon and buttons, into a DC whose origin is the
// window's top left.
void PaintMenuBar(HMENU menu, HWND child, HDC dc, const RECT& bar);
// An MDI frame's bar carries its maximised child (null: none): the child's system-menu icon at
// the bar's left, its minimise, restore and close buttons at the first row's right.
void SetMenuBarChild(HWND frame, HWND child);
HWND MenuBarChild(HWND frame);
// WM_SYSCOMMAND SC_KEYMENU and SC_MOUSEMENU: the bar of the window's top-level window.
void MenuBarCommand(HWND window, WPARAM command, LPARAM lParam);
// The default procedure's part of the keys: Alt or F10 pressed alone open the bar when they go
// up, Alt with a letter the item of that mnemonic. True when the message was the bar's.
bool MenuBarKey(HWND window, UINT message, WPARAM key, LPARAM lParam);
// An accelerator's command for the window: when an item of its bar's popups carries it, the
// window hears WM_INITMENU and WM_INITMENUPOPUP for that popup first, and a greyed item keeps the
// command from being sent (false).
bool MenuBarAllows(HWND window, UINT command);

}  // namespace zeq::ui
