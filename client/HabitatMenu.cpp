/*
 * Turns the entries of a habitat array into menu texts and answers what the chosen entry holds.
 * The getters reach an entry through one index check, so a missing entry ends in null, 0 or FALSE.
 * The entry list and the current index are inherited; the composed menu line is the one text
 * stored here.
 */
#include "client/HabitatMenu.h"

#include "client/core/HabitatAp.h"

namespace {

LPCSTR OrEmpty(LPCSTR text) {
    return text != nullptr ? text : "";
}

}  // namespace

CHabitatMenu::CHabitatMenu(HWND owner, CDynArray* habitats, const CMenuSelectorControls* controls,
                           int current, int placement)
    : CMenuSelector(owner, habitats, controls, current, placement) {}

// The cast is unchecked, so the list must hold nothing but CHabitatAp objects. Both -1 and
// ItemCount() give null.
CHabitatAp* CHabitatMenu::Entry(int index) const {
    if (index < 0 || index >= ItemCount()) {
        return nullptr;
    }
    return static_cast<CHabitatAp*>(m_items->GetAt(index));
}

LPCSTR CHabitatMenu::GetItemText(int index) {
    CHabitatAp* entry = Entry(index);
    return entry != nullptr ? entry->GetText(CHabitatAp::kDeviceName) : nullptr;
}

LPCSTR CHabitatMenu::GetMenuText(int index) {
    CHabitatAp* entry = Entry(index);
    if (entry == nullptr) {
        return nullptr;
    }
    if (entry->GetValue() != 0) {
        return entry->GetText(CHabitatAp::kDeviceName);
    }
    // Profile names are stored in UTF-8; the menu shows ANSI.
    CStr profile(entry->GetText(CHabitatAp::kProfileName));
    profile.Utf8ToAnsi();
    // The line is built in a member so that it outlives the call; the next entry composed this way
    // overwrites it. Null texts are made empty before they reach a %s.
    return m_menuText.sprintf("%s (%s <-> %s)", OrEmpty(entry->GetText(CHabitatAp::kDeviceName)),
                              OrEmpty(entry->GetText(CHabitatAp::kDriverName)),
                              profile.GetBuffer());
}

// An entry without an address counts as a failure, and `address` is then left untouched.
BOOL CHabitatMenu::CopyCurrentAddress(CBdAddress* address) {
    CHabitatAp* entry = Entry(m_current);
    if (entry == nullptr || address == nullptr || entry->IsAddressEmpty()) {
        return FALSE;
    }
    return entry->CopyAddressTo(CHabitatAp::kAddress, *address);
}

LPCSTR CHabitatMenu::GetCurrentName() {
    CHabitatAp* entry = Entry(m_current);
    return entry != nullptr ? entry->GetText(CHabitatAp::kDeviceName) : nullptr;
}

LONG CHabitatMenu::GetCurrentValue() {
    CHabitatAp* entry = Entry(m_current);
    return entry != nullptr ? static_cast<LONG>(entry->GetProfileIndex()) : 0;
}

LPCSTR CHabitatMenu::GetCurrentText3() {
    CHabitatAp* entry = Entry(m_current);
    return entry != nullptr ? entry->GetText(CHabitatAp::kProfileName) : nullptr;
}

LPCSTR CHabitatMenu::GetCurrentText2() {
    CHabitatAp* entry = Entry(m_current);
    return entry != nullptr ? entry->GetText(CHabitatAp::kDriverName) : nullptr;
}
