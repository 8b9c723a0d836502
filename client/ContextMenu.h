#pragma once
// CContextMenu: a popup menu at the mouse position built from CMenuItem entries (separators,
// grayed and checked items, a default item, up to five submenus off the top level). The chosen
// command reaches the owner as WM_COMMAND; the items stay the caller's.
#include "client/MenuSelector.h"

class CMenuItem;

class CContextMenu : public CMenuSelector {
public:
    static constexpr int kSubmenus = 5;

    // With an owner and items the menu is shown at once (Attach).
    explicit CContextMenu(HWND owner = nullptr, CDynArray* items = nullptr);
    ~CContextMenu() override;

    BOOL ShowMenu() override;
    // The choice goes to the owner as WM_COMMAND: nothing to take here.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LPCSTR GetItemText(int index) override;
    LPCSTR GetMenuText(int index) override;
    // Stores owner and items; with both and no menu open, shows the menu and returns 1.
    virtual BOOL Attach(HWND owner, CDynArray* items);
    // The submenu an item heads (level - 2), -1 for separators and plain items.
    virtual int GetSubmenuIndex(int index);
    virtual BOOL IsSubmenuHeader(int index);
    virtual BOOL IsDefaultItem(int index);
    virtual UINT GetCommand(int index);
    // The submenu an item belongs to (parent level - 2), -1 for the main menu.
    virtual int GetParentSubmenu(int index);
    // MF_ flags of an item: separator, popup, grayed, checked.
    virtual UINT GetMenuFlags(int index);

private:
    CMenuItem* Item(int index) const;
    void DestroyMenus();

    HMENU m_submenus[kSubmenus] = {};
};
