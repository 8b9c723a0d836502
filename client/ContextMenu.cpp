/*
 * Builds a popup menu from a list of items, shows it at the mouse and destroys it again, all
 * within the constructor or a call of Attach. ShowMenu goes through the items once, in order, and
 * asks the small query methods for the text, command, flags and place of each. The list belongs to
 * the caller. The chosen command arrives at the owner window as WM_COMMAND.
 */
#include "client/ContextMenu.h"

#include "client/dialogs/MenuItem.h"

namespace {

constexpr int kSeparator = CMenuItem::kSeparator;
constexpr int kPlain = CMenuItem::kItem;
constexpr int kFirstHeader = CMenuItem::kFirstSubmenu;

// The submenu a level names, -1 for the main menu or a level no submenu has.
int SubmenuOfLevel(int level) {
    // The level equal to kFirstHeader names submenu 0, the next one submenu 1, and so on up to
    // kSubmenus - 1.
    const int submenu = level - kFirstHeader;
    return submenu >= 0 && submenu < CContextMenu::kSubmenus ? submenu : -1;
}

}  // namespace

CContextMenu::CContextMenu(HWND owner, CDynArray* items)
    : CMenuSelector(nullptr, nullptr, nullptr, -1, kAtMouse) {
    Attach(owner, items);
}

CContextMenu::~CContextMenu() {
    DestroyMenus();
}

// The cast is unchecked, so the list must hold nothing but CMenuItem objects. The query methods
// below rely on the null for an index out of range.
CMenuItem* CContextMenu::Item(int index) const {
    if (index < 0 || index >= ItemCount()) {
        return nullptr;
    }
    return static_cast<CMenuItem*>(m_items->GetAt(index));
}

BOOL CContextMenu::Attach(HWND owner, CDynArray* items) {
    m_owner = owner;
    m_items = items;
    // Refuses while a menu is still open, though the new owner and items are already stored by
    // then.
    if (m_owner == nullptr || m_items == nullptr || m_menu != nullptr) {
        return FALSE;
    }
    ShowMenu();
    return TRUE;
}

BOOL CContextMenu::ShowMenu() {
    if (m_owner == nullptr || m_items == nullptr) {
        return FALSE;
    }
    m_menu = CreatePopupMenu();
    for (int i = 0; i < ItemCount(); ++i) {
        HMENU parent = m_menu;
        UINT_PTR entry = GetCommand(i);
        if (IsSubmenuHeader(i)) {
            const int submenu = GetSubmenuIndex(i);
            if (submenu < 0 || submenu >= kSubmenus) {
                continue;
            }
            if (m_submenus[submenu] == nullptr) {
                m_submenus[submenu] = CreatePopupMenu();
            }
            // For a popup entry AppendMenuA takes the submenu's handle in place of a command id.
            // The header itself goes into the main menu, so submenus are one level deep.
            entry = reinterpret_cast<UINT_PTR>(m_submenus[submenu]);
        } else {
            const int submenu = GetParentSubmenu(i);
            if (submenu >= 0) {
                // An item before its submenu's header has nowhere to go.
                parent = submenu < kSubmenus ? m_submenus[submenu] : nullptr;
                if (parent == nullptr) {
                    continue;
                }
            }
        }
        const LPCSTR text = GetItemText(i);
        if (!AppendMenuA(parent, GetMenuFlags(i), entry, text != nullptr ? text : "")) {
            continue;
        }
        if (IsDefaultItem(i)) {
            // TRUE selects by position, and the entry just appended is the last: with 3 entries it
            // is position 2.
            SetMenuDefaultItem(parent, static_cast<UINT>(GetMenuItemCount(parent) - 1), TRUE);
        }
    }
    POINT at{};
    GetCursorPos(&at);
    // Without the owner in the foreground, the menu would not close when the user clicks
    // elsewhere.
    SetForegroundWindow(m_owner);
    // Returns after the menu has closed. The command is posted with its id, not a handle, so the
    // menus can be destroyed right away.
    TrackPopupMenu(m_menu, TPM_LEFTBUTTON, at.x, at.y, 0, m_owner, nullptr);
    DestroyMenus();
    return TRUE;
}

void CContextMenu::DestroyMenus() {
    // Every submenu hangs in the main menu from its creation on and goes with it.
    for (HMENU& submenu : m_submenus) {
        submenu = nullptr;
    }
    if (m_menu != nullptr) {
        DestroyMenu(m_menu);
        m_menu = nullptr;
    }
}

BOOL CContextMenu::OnCommand(WPARAM, LPARAM) {
    return TRUE;
}

LPCSTR CContextMenu::GetItemText(int index) {
    const CMenuItem* item = Item(index);
    return item != nullptr ? item->m_text : nullptr;
}

LPCSTR CContextMenu::GetMenuText(int index) {
    return GetItemText(index);
}

// Has no upper limit, so the caller must compare the result with kSubmenus before using it as an
// index.
int CContextMenu::GetSubmenuIndex(int index) {
    const CMenuItem* item = Item(index);
    return item != nullptr && item->m_level >= kFirstHeader ? item->m_level - kFirstHeader
                                                               : -1;
}

// Every level that is neither separator nor plain item counts, even one that names no submenu;
// ShowMenu skips those.
BOOL CContextMenu::IsSubmenuHeader(int index) {
    const CMenuItem* item = Item(index);
    return item != nullptr && item->m_level != kSeparator && item->m_level != kPlain;
}

BOOL CContextMenu::IsDefaultItem(int index) {
    const CMenuItem* item = Item(index);
    return item != nullptr && item->m_default;
}

UINT CContextMenu::GetCommand(int index) {
    const CMenuItem* item = Item(index);
    return item != nullptr ? item->m_commandId : 0;
}

// -1 puts the item into the main menu.
int CContextMenu::GetParentSubmenu(int index) {
    const CMenuItem* item = Item(index);
    return item != nullptr && item->m_parentLevel >= kFirstHeader
               ? item->m_parentLevel - kFirstHeader
               : -1;
}

UINT CContextMenu::GetMenuFlags(int index) {
    const CMenuItem* item = Item(index);
    if (item == nullptr) {
        return 0;
    }
    // 0 stands for an enabled, unchecked text entry. The state flags are added to any kind, so a
    // disabled header is greyed and its submenu cannot be opened.
    UINT flags = 0;
    if (item->m_level == kSeparator) {
        flags = MF_SEPARATOR;
    } else if (SubmenuOfLevel(item->m_level) >= 0) {
        flags = MF_POPUP;
    }
    if (!item->m_enabled) {
        flags |= MF_GRAYED | MF_DISABLED;
    }
    if (item->m_checked) {
        flags |= MF_CHECKED;
    }
    return flags;
}
