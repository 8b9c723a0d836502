#pragma once
// CMenuSelector: a selection field of a dialog, a text control beside a bitmap button. The button
// opens a popup menu of the items of an array (commands 10000 + index); the chosen item's text is
// fitted into the text control and the owner hears WM_APP+0x1A (text) and WM_APP+0x1E (index).
#include "lib/classlib/BaseObject.h"
#include "lib/classlib/DynArray.h"
#include "lib/classlib/Str.h"
#include "platform/ui/winuser.h"

// The controls of a selection field; owned by the caller, outliving the selector.
struct CMenuSelectorControls {
    DWORD textId;    // the text control
    DWORD buttonId;  // the bitmap button
    WORD bitmapId;   // the button's bitmap resource
};

class CMenuSelector : public CBaseObject {
public:
    // Sent to the owner with the text control's id and the full text of the new item.
    static constexpr UINT kTextChanged = WM_APP + 0x1A;
    // Sent to the owner with the text control's id and the index of the chosen item.
    static constexpr UINT kItemChosen = WM_APP + 0x1E;
    // The popup menu's command of item i is kFirstCommand + i.
    static constexpr UINT kFirstCommand = 10000;

    // Placement of the popup: at the button's top-right corner, below its left edge, or (any
    // other value) at the mouse position.
    static constexpr int kAtTopRight = 0;
    static constexpr int kBelow = 1;
    static constexpr int kAtMouse = 2;

    CMenuSelector(HWND owner, CDynArray* items, const CMenuSelectorControls* controls, int current,
                  int placement);
    CMenuSelector(const CMenuSelector&) = delete;
    CMenuSelector& operator=(const CMenuSelector&) = delete;
    // Destroys an open menu and the button's bitmap.
    ~CMenuSelector() override;

    // Selects the item (-1: none, an empty text) and shows it; sets the button's bitmap. 0
    // without owner, controls or items.
    virtual BOOL Init(int index);
    virtual BOOL ShowMenu();
    // For the owner's WM_COMMAND: a menu command of an item selects it. Always 1.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // Tells the owner the full text again and shows the fitted text.
    virtual BOOL Refresh();
    virtual LPCSTR GetItemText(int index) = 0;
    virtual LPCSTR GetMenuText(int index) = 0;

    int GetCurrentIndex() const { return m_current; }
    LPCSTR GetShownText() const { return m_shownText.GetBuffer(); }
    LPCSTR GetFullText() const { return m_fullText.GetBuffer(); }

protected:
    int ItemCount() const;
    // Fits the full text into the text control and tells the owner (WM_APP+0x1A).
    void ShowFullText();

    HWND m_owner;
    HMENU m_menu = nullptr;
    const CMenuSelectorControls* m_controls;
    CDynArray* m_items;
    int m_placement;
    HBITMAP m_bitmap = nullptr;
    int m_current;
    CStr m_shownText;
    CStr m_fullText;
};
