#pragma once
// CHabitatMenu: the selection field of the locations (habitat entries) of the location page.
#include "client/MenuSelector.h"

class CBdAddress;
class CHabitatAp;

class CHabitatMenu : public CMenuSelector {
public:
    CHabitatMenu(HWND owner, CDynArray* habitats, const CMenuSelectorControls* controls,
                 int current, int placement);

    // The entry's name (1081); null for a missing entry.
    LPCSTR GetItemText(int index) override;
    // The name alone when the entry's 1085 is set, else "name (1082 <-> 1083)"; null for a
    // missing entry.
    LPCSTR GetMenuText(int index) override;
    // The current entry's address (1080) into `address` when it has one.
    virtual BOOL CopyCurrentAddress(CBdAddress* address);
    virtual LPCSTR GetCurrentName();
    virtual LONG GetCurrentValue();
    virtual LPCSTR GetCurrentText3();
    virtual LPCSTR GetCurrentText2();

private:
    CHabitatAp* Entry(int index) const;

    CStr m_menuText;
};
