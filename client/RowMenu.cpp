// A row's context menu: one popup of the row's entries at the dialog that holds the list.
#include "client/ContextMenu.h"
#include "client/ListViewCtrl.h"
#include "client/dialogs/MenuItem.h"
#include "lib/classlib/DynArray.h"

void CListItem::ShowContextMenu(const MenuEntry* entries, int count) const {
    CDynArray items(count);
    for (int i = 0; i < count; ++i) {
        const MenuEntry& entry = entries[i];
        const bool separator = entry.text == 0;
        items.Append(new CMenuItem(separator ? "" : UiText(entry.text), separator ? CMenuItem::kSeparator : CMenuItem::kItem,
                                   0, FALSE, entry.command, entry.enabled, FALSE));
    }
    CContextMenu menu(Dialog(), &items);
}
