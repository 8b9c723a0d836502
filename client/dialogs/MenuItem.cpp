#include "client/dialogs/MenuItem.h"

#include <cstring>

CMenuItem::CMenuItem(LPCSTR text, int level, int parentLevel, BOOL isDefault, UINT commandId,
                     BOOL enabled, BOOL checked)
    : m_level(level),
      m_parentLevel(parentLevel),
      m_default(isDefault),
      m_commandId(commandId),
      m_enabled(enabled),
      m_checked(checked) {
    if (text != nullptr) {
        std::strncpy(m_text, text, kTextSize);
    }
}

CMenuItem::~CMenuItem() = default;

void CMenuItem::SetEnabled(BOOL enabled) {
    m_enabled = enabled;
}
