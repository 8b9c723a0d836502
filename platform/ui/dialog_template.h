#pragma once
// Dialog templates: the text format of the resource folder (dialog/<name>.dlg, described in
// resources/README.md), parsed into the template the dialog manager makes windows from, and the
// dialog units of its font.
//
//   # a comment
//   DIALOG 0, 0, 200, 120
//   STYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
//   EXSTYLE WS_EX_TOOLWINDOW
//   CAPTION "Settings"
//   FONT 8, "MS Sans Serif"
//   CONTROL "&Name:", -1, "Static", SS_LEFT, 7, 9, 40, 8
//   CONTROL "", 1001, "Edit", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 50, 7, 143, 12
//   CONTROL "OK", IDOK, "Button", BS_DEFPUSHBUTTON | WS_TABSTOP, 143, 99, 50, 14
//
// A control is WS_CHILD | WS_VISIBLE unless its style says NOT WS_VISIBLE. Texts are UTF-8 in
// double quotes (escapes \" \\ \n \t \xHH), taken in the process's ANSI code page; a text "#123"
// names resource 123 (the icon or bitmap of an SS_ICON or SS_BITMAP static). Numbers are decimal
// or 0x hexadecimal; styles are names and numbers joined by '|'.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {

struct DialogItem {
    std::string className;
    std::string text;
    int id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT units{};  // x, y, x + cx, y + cy in dialog units
};

struct DialogTemplate {
    DWORD style = WS_POPUP | WS_BORDER;
    DWORD exStyle = 0;
    RECT units{};
    std::string caption;
    bool hasFont = false;
    int pointSize = 0;
    std::string face;
    LONG weight = FW_NORMAL;
    bool italic = false;
    std::vector<DialogItem> items;
};

// Outside input: nullopt for malformed text (the line is traced), more than kMaxItems controls or
// more than kMaxTemplate bytes.
inline constexpr size_t kMaxTemplate = 256 * 1024;
inline constexpr size_t kMaxItems = 1024;
std::optional<DialogTemplate> ParseDialogTemplate(std::string_view text);
// The template of a module's RT_DIALOG resource; nullopt with the last error set.
std::optional<DialogTemplate> LoadDialogTemplate(HINSTANCE module, LPCSTR name);

// The base units of a template's font in pixels: fixed for each point size (6 x 13 for 8 points
// at 96 dots per inch, scaled with both), 8 x 16 (the system font's) without a font.
SIZE DialogBaseUnits(const DialogTemplate& dialog);
// Dialog units to pixels with the base units (place and size each rounded).
RECT DialogUnitsToPixels(const RECT& units, SIZE base);

// The value of a style, id or other constant name the templates and menus may use; nullopt for
// an unknown name.
std::optional<DWORD> TemplateConstant(std::string_view name);

}  // namespace zeq::ui
