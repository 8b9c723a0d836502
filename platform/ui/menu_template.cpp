// Menu resources: the text format of the resource folder (menu/<name>.mnu) and LoadMenuA.
#include "platform/base/trace.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/menus.h"
#include "platform/ui/resources.h"
#include "platform/ui/template_text.h"

namespace zeq::ui {
namespace {

// Turns a menu resource's text into live menu handles in two stages. The text is first read line
// by line into a tree of records, which refuses the whole template at the first bad line, so no
// menu handle is made from malformed text. The tree is then walked depth first, each submenu being
// finished before it is appended to its parent. The caller gets the finished menu or null.
const TraceTag kMenuTemplateTag("ui.menus");

// Flags outside this mask fail the line, so a template cannot set MF_POPUP itself; Build reads
// that bit as "the item holds a submenu".
constexpr UINT kItemFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_MENUBREAK | MF_MENUBARBREAK;

// ", flags" after an item, if any.
bool ParseFlags(TemplateLine& line, UINT& flags) {
    if (line.AtEnd()) {
        return true;
    }
    DWORD value = 0;
    if (!line.Comma() || !line.Expression(value) || (value & ~kItemFlags)) {
        return false;
    }
    flags |= value;
    return true;
}

// MENUITEM SEPARATOR | MENUITEM "text", id[, flags]
bool ParseItem(TemplateLine& line, MenuRecord& item) {
    std::string word;
    if (line.Word(word)) {
        item.flags = MF_SEPARATOR;
        return word == "SEPARATOR";
    }
    int id = 0;
    // The id must fit 16 bits, as WM_COMMAND carries it in the low word of wParam.
    if (!line.String(item.text) || !line.Comma() || !line.Number(id) || id < 0 || id > 0xFFFF) {
        return false;
    }
    item.id = static_cast<UINT>(id);
    return ParseFlags(line, item.flags);
}

// Builds the menus of a parsed template; null (nothing left behind) when one cannot be made.
HMENU Build(const std::vector<MenuRecord>& items, bool bar) {
    HMENU menu = bar ? CreateMenu() : CreatePopupMenu();
    if (!menu) {
        return nullptr;
    }
    for (const MenuRecord& item : items) {
        UINT_PTR what = item.id;
        if (item.flags & MF_POPUP) {
            what = reinterpret_cast<UINT_PTR>(Build(item.submenu, false));
        }
        if ((!what && (item.flags & MF_POPUP)) ||
            !AppendMenuA(menu, item.flags, what, item.text.c_str())) {
            // A popup that was not appended has no parent yet, so it is destroyed on its own;
            // those already appended go with the menu.
            if (item.flags & MF_POPUP) {
                DestroyMenu(reinterpret_cast<HMENU>(what));
            }
            DestroyMenu(menu);
            return nullptr;
        }
    }
    return menu;
}

}  // namespace

std::optional<std::vector<MenuRecord>> ParseMenuTemplate(std::string_view text) {
    if (text.size() > kMaxTemplate) {
        return std::nullopt;
    }
    std::vector<MenuRecord> top;
    // The pointers stay valid because new records go only into the innermost open popup's list;
    // the list holding that popup cannot grow until END pops it.
    std::vector<MenuRecord*> open;  // the popups being filled, innermost last
    size_t count = 0;
    for (TemplateLines lines(text); lines.Next();) {
        TemplateLine line = lines.Line();
        if (line.AtEnd()) {
            continue;
        }
        std::vector<MenuRecord>& into = open.empty() ? top : open.back()->submenu;
        std::string keyword;
        bool ok = line.Word(keyword) && ++count <= kMaxItems;
        if (ok && keyword == "MENUITEM") {
            MenuRecord item;
            ok = ParseItem(line, item);
            into.push_back(std::move(item));
        } else if (ok && keyword == "POPUP") {
            MenuRecord popup;
            popup.flags = MF_POPUP;
            // The depth is tested before the push: with 15 popups open a 16th is accepted, with 16
            // open the next fails.
            ok = line.String(popup.text) && ParseFlags(line, popup.flags) &&
                 open.size() < static_cast<size_t>(kMaxMenuDepth);
            into.push_back(std::move(popup));
            open.push_back(&into.back());
        } else if (ok && keyword == "END") {
            ok = !open.empty();
            if (ok) {
                open.pop_back();
            }
        } else {
            ok = false;
        }
        // Text left over after a complete entry also fails the template.
        if (!ok || !line.AtEnd()) {
            ZEQ_TRACE(kMenuTemplateTag, "menu template: line %d does not read", lines.Number());
            return std::nullopt;
        }
    }
    if (!open.empty()) {
        ZEQ_TRACE(kMenuTemplateTag, "menu template: a POPUP has no END");
        return std::nullopt;
    }
    return top;
}

}  // namespace zeq::ui

using namespace zeq::ui;

HMENU WINAPI LoadMenuA(HINSTANCE instance, LPCSTR name) {
    const std::vector<uint8_t>* data = ResourceData(instance, name, RT_MENU);
    if (!data) {
        return nullptr;
    }
    std::optional<std::vector<MenuRecord>> items = ParseMenuTemplate(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!items) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Only the outermost menu is made as a bar; Build makes each nested one as a popup.
    return Build(*items, true);
}
