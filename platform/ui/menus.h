#pragma once
// Menus inside: the items of a menu as the popup window and the scripted record read them, and
// the menu resource's text format.
//
//   # a comment
//   POPUP "&File"
//   MENUITEM "&Open\tCtrl+O", 100
//   MENUITEM SEPARATOR
//   MENUITEM "E&xit", 101, MF_GRAYED | MF_CHECKED
//   POPUP "&Recent", MF_GRAYED
//   MENUITEM "One", 110
//   END
//   END
//
// The lines at the top level are the items of the menu (a menu bar, whose popups
// GetSubMenu gives); POPUP opens a submenu that END closes. Texts as in dialog templates.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/scripted_ui.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {

struct MenuEntry {
    std::string text;
    UINT id = 0;
    UINT flags = 0;  // MF_ bits: MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP, MF_SEPARATOR
    HMENU submenu = nullptr;
    bool isDefault = false;

    bool Separator() const { return (flags & MF_SEPARATOR) != 0; }
    bool Enabled() const { return !(flags & (MF_GRAYED | MF_DISABLED)); }
};

// A menu bar's popup in the popup menu loop (the bar's own loop is menu_bar.cpp's). The loop
// ends with a command chosen; with another of the bar's items to open (Left and Right wrap, or
// the mouse moved onto it); back on the bar (Escape); or closed (a click outside the popups and
// the bar's other items, Alt).
struct BarPopup {
    HWND owner = nullptr;
    int item = 0;   // the bar's item whose popup this is
    int count = 0;  // the bar's items
    std::function<int(POINT screen)> itemAt;  // the bar's item there, -1 for none
};
struct BarPopupEnd {
    UINT chosen = 0;
    int moveTo = -1;
    bool byKey = false;  // moved by Left or Right
    bool backToBar = false;
};
// The popup at `at` (screen; `flipX` where it goes left when it does not fit), with its first
// item selected when opened from the keyboard.
BarPopupEnd TrackBarPopup(HMENU popup, POINT at, int flipX, const BarPopup& bar, bool selectFirst);

// The next message of a menu loop on this thread, one the message filter hooks (MSGF_MENU) let
// through; false when the thread is to end (its WM_QUIT posted again for its own loop).
bool NextMenuMessage(MSG& msg);

// The menu's items now; nullopt for a handle that is no menu.
std::optional<std::vector<MenuEntry>> MenuEntries(HMENU menu);
// The menu with its submenus, for the scripted record.
std::vector<MenuRecord> MenuTree(HMENU menu);

// A parsed menu resource (outside input): nullopt for malformed text, more than kMaxItems
// items in all, popups nested deeper than kMaxMenuDepth or more than kMaxTemplate bytes.
inline constexpr int kMaxMenuDepth = 16;
std::optional<std::vector<MenuRecord>> ParseMenuTemplate(std::string_view text);
// An accelerator resource's entries (accel/<name>.acc, the format in winuser.h); nullopt when a
// line is no entry.
std::optional<std::vector<ACCEL>> ParseAcceleratorTable(std::string_view text);

}  // namespace zeq::ui
