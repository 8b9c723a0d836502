/*
 * Keeps a dialog's text control, a bitmap button and a popup menu in step with one chosen item of
 * an array. Init loads the button's bitmap and shows a starting item, ShowMenu offers the items,
 * and the resulting WM_COMMAND has to be passed by the owner to OnCommand, which makes the choice.
 * Both paths set the full text first and let ShowFullText derive the fitted one. Derived classes
 * supply the texts for the field and for the menu.
 */
#include "client/MenuSelector.h"

#include "lib/classlib/FitStr.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/dll.h"

namespace {

// The button's bitmap as the dialogs draw it: a DIB section of its own size with the 3-D colours
// mapped and its first pixel's colour transparent.
constexpr UINT kButtonBitmapLoad =
    LR_CREATEDIBSECTION | LR_DEFAULTSIZE | LR_LOADMAP3DCOLORS | LR_VGACOLOR | LR_LOADTRANSPARENT;

}  // namespace

CMenuSelector::CMenuSelector(HWND owner, CDynArray* items, const CMenuSelectorControls* controls,
                             int current, int placement)
    : m_owner(owner),
      m_controls(controls),
      m_items(items),
      m_placement(placement),
      m_current(current) {}

CMenuSelector::~CMenuSelector() {
    if (m_menu != nullptr) {
        DestroyMenu(m_menu);
    }
    if (m_bitmap != nullptr) {
        DeleteObject(m_bitmap);
    }
}

int CMenuSelector::ItemCount() const {
    return m_items != nullptr ? m_items->CurrSize() : 0;
}

void CMenuSelector::ShowFullText() {
    CFitStr fitted(m_fullText.GetBuffer(), m_fullText.GetLength() + 1,
                   GetDlgItem(m_owner, static_cast<int>(m_controls->textId)), "...", ",");
    // The fitted text is kept so that Refresh can set it again without another fitting, while the
    // owner is always sent the full text.
    m_shownText = fitted.FitText(TRUE);
    SendMessageA(m_owner, kTextChanged, m_controls->textId,
                 reinterpret_cast<LPARAM>(m_fullText.GetBuffer()));
    SetDlgItemTextA(m_owner, static_cast<int>(m_controls->textId), m_shownText.GetBuffer());
}

BOOL CMenuSelector::Init(int index) {
    if (m_owner == nullptr || m_controls == nullptr || m_items == nullptr) {
        return FALSE;
    }
    m_current = index;
    bool textSet = true;
    if (index == -1) {
        // With -1 the emptied text still goes through ShowFullText, so the control is blanked and
        // the owner hears of it.
        m_fullText.Clear();
    } else if (index >= 0 && index < ItemCount()) {
        m_fullText = GetItemText(index);
    } else {
        textSet = false;
    }
    if (textSet) {
        ShowFullText();
    }
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_controls->bitmapId),
                   IMAGE_BITMAP, 0, 0, kButtonBitmapLoad));
    if (m_bitmap != nullptr) {
        DeleteObject(m_bitmap);
    }
    // A button does not take ownership of an image set by BM_SETIMAGE, so the handle stays here
    // for the destructor or the next Init to delete.
    m_bitmap = bitmap;
    SendDlgItemMessageA(m_owner, static_cast<int>(m_controls->buttonId), BM_SETIMAGE,
                        IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_bitmap));
    return TRUE;
}

BOOL CMenuSelector::ShowMenu() {
    if (m_owner == nullptr || m_controls == nullptr || m_items == nullptr) {
        return FALSE;
    }
    m_menu = CreatePopupMenu();
    for (int i = 0; i < ItemCount(); ++i) {
        LPCSTR text = GetMenuText(i);
        // A null text still gets an entry, an empty one, so every item can be chosen.
        AppendMenuA(m_menu, MF_STRING, kFirstCommand + i, text != nullptr ? text : "");
    }
    // FALSE means the default is looked up by command, not position: with item 2 current it is
    // 10002.
    SetMenuDefaultItem(m_menu, kFirstCommand + m_current, FALSE);
    // The menu's owner has to be the foreground window for a click outside the menu to close it.
    SetForegroundWindow(m_owner);
    RECT button{};
    GetWindowRect(GetDlgItem(m_owner, static_cast<int>(m_controls->buttonId)), &button);
    POINT at{};
    if (m_placement == kAtTopRight) {
        at = {button.right, button.top};
    } else if (m_placement == kBelow) {
        at = {button.left, button.bottom};
    } else {
        GetCursorPos(&at);
    }
    // Without TPM_RETURNCMD the choice arrives as a WM_COMMAND at the owner; it carries only the
    // command number, so the menu can be destroyed at once.
    TrackPopupMenu(m_menu, TPM_LEFTBUTTON, at.x, at.y, 0, m_owner, nullptr);
    DestroyMenu(m_menu);
    m_menu = nullptr;
    return TRUE;
}

BOOL CMenuSelector::OnCommand(WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    // Menu commands have a zero high word, which sorts out most control notifications; the range
    // check below drops other commands.
    if (m_owner == nullptr || m_controls == nullptr || m_items == nullptr ||
        HIWORD(wParam) != 0 || m_controls->textId == 0) {
        return TRUE;
    }
    // Command 10003 gives index 3; anything below 10000 turns negative and is ignored.
    const int index = static_cast<int>(LOWORD(wParam)) - static_cast<int>(kFirstCommand);
    if (index < 0 || index >= ItemCount()) {
        return TRUE;
    }
    m_fullText = GetItemText(index);
    ShowFullText();
    // The index changes only after kTextChanged was sent, so during that message GetCurrentIndex
    // still gives the old item; by kItemChosen text and index agree.
    m_current = index;
    SendMessageA(m_owner, kItemChosen, m_controls->textId, index);
    return TRUE;
}

BOOL CMenuSelector::Refresh() {
    if (m_owner == nullptr || m_controls == nullptr) {
        return FALSE;
    }
    SendMessageA(m_owner, kTextChanged, m_controls->textId,
                 reinterpret_cast<LPARAM>(m_fullText.GetBuffer()));
    SetDlgItemTextA(m_owner, static_cast<int>(m_controls->textId), m_shownText.GetBuffer());
    return TRUE;
}
