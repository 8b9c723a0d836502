#pragma once
// CMenuItem: one entry of a popup menu the client builds itself (CContextMenu): a separator, an
// item, or the header of one of five submenus. The creator deletes the items after the menu
// closed.
#include "lib/classlib/BaseObject.h"
#include "platform/ui/windef.h"

class CMenuItem : public CBaseObject {
public:
    static constexpr int kTextSize = 255;
    // Levels: 0 separator, 1 item, 2-6 the header of submenu 0-4.
    static constexpr int kSeparator = 0;
    static constexpr int kItem = 1;
    static constexpr int kFirstSubmenu = 2;
    static constexpr int kLastSubmenu = 6;

    // `parentLevel`: below 2 the main menu, 2-6 submenu 0-4. The text is cut to 255 bytes.
    CMenuItem(LPCSTR text, int level, int parentLevel, BOOL isDefault, UINT commandId,
              BOOL enabled, BOOL checked);
    ~CMenuItem() override;

    virtual void SetEnabled(BOOL enabled);

    char m_text[kTextSize + 1] = {};
    int m_level;
    int m_parentLevel;
    BOOL m_default;
    UINT m_commandId;
    BOOL m_enabled;
    BOOL m_checked;
};
