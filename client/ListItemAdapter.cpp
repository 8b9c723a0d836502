// A device search result row: the device's name, address and profiles, coloured by what is
// known of it, with the profile table the search found.
#include <cstring>

#include "client/ListItems.h"
#include "client/core/BtInfo.h"
#include "platform/win32/nls.h"

namespace {

constexpr UiTextId kUnknownDeviceText = 148;
constexpr UiTextId kRowMenuText = 158;
constexpr int kDescribeSize = 510;

// Ignores case and compares by multibyte characters, since the texts are ANSI and may hold
// double-byte ones.
int CompareTexts(const CStr& one, const CStr& other) {
    return _mbsicmp(reinterpret_cast<const unsigned char*>(one.GetBuffer()),
                    reinterpret_cast<const unsigned char*>(other.GetBuffer()));
}

// A text field that need not end inside itself, converted from UTF-8 when it is UTF-8.
void SetFromField(CStr& target, const char* field, size_t size) {
    target.SetN(field, static_cast<int>(size));
    target.Utf8ToAnsi();
}

}  // namespace

CListItemAdapter::CListItemAdapter(CListViewCtrl* list) : CListItem(list) {}

// `other` is cast without a check, so a list sorted with these rows must hold no other row type.
// Column -1 is the order CListViewCtrl::Sort asks for when it gets a negative column; a column
// without an order of its own leaves rows equal.
int CListItemAdapter::Compare(const CBaseObject* other, int column) const {
    const auto* row = static_cast<const CListItemAdapter*>(other);
    switch (column) {
        case 1:
            return CompareTexts(m_name, row->m_name);
        case 3:
            return CompareTexts(m_address, row->m_address);
        case -1:
            // Rows that offer the profile first; among them those without highlight.
            if (m_offersProfile != row->m_offersProfile) {
                return m_offersProfile ? -1 : 1;
            }
            // The flags are reduced to zero or non-zero first, so two rows with different non-zero
            // highlights still count as equal.
            if (m_offersProfile && (m_highlight != 0) != (row->m_highlight != 0)) {
                return m_highlight ? 1 : -1;
            }
            return 0;
        default:
            return 0;
    }
}

// An id of 0 ends the table early; a full table has no end mark and is read to its last entry.
DWORD CListItemAdapter::ProfileMask() const {
    const CBtInfo info;
    DWORD mask = 0;
    for (const SearchProfileEntry& entry : m_profileTable) {
        if (entry.profileId == 0) {
            break;
        }
        mask |= info.ProfileIndexToMask(static_cast<int>(entry.profileId));
    }
    return mask;
}

LPCSTR CListItemAdapter::GetText(int column) {
    switch (column) {
        case 1:
            return m_name.GetBuffer();
        case 2: {
            CBtInfo info;
            // The names are rebuilt from the table on each request, replacing the device name that
            // SetFromRecord put into this member. The returned pointer therefore shows the latest
            // build.
            m_profiles.Set(info.ProfileMaskNames(",", ProfileMask()), 0);
            return m_profiles.GetBuffer();
        }
        case 3:
            return m_address.GetBuffer();
        default:
            return "";
    }
}

// OK is enabled just for a selected row that is both verified and offers the profile. The click
// handlers below call this with FALSE to turn the button off.
LRESULT CListItemAdapter::OnSelChange(HWND /*list*/, BOOL selected) {
    EnableWindow(GetDlgItem(Dialog(), IDOK), m_verified && m_offersProfile && selected);
    return 0;
}

LRESULT CListItemAdapter::OnCustomDraw(NMLVCUSTOMDRAW* draw) {
    if (m_highlight == 0) {
        return CDRF_DODEFAULT;
    }
    if (m_font != nullptr) {
        SelectObject(draw->nmcd.hdc, m_font);
    }
    // Offering the profile outranks being verified. The values are COLORREFs, with blue in the
    // high byte, so kUnverifiedColour (0xFF0000) is blue, not red.
    draw->clrText = m_offersProfile ? kOffersProfileColour : m_verified ? kVerifiedColour : kUnverifiedColour;
    return 1;
}

// A row that offers the profile acts as if OK had been pressed. For another row OK is disabled
// first, so that it is already off when the dialog handles the message.
LRESULT CListItemAdapter::OnDblClick(const NMITEMACTIVATE* /*activation*/) {
    if (m_offersProfile) {
        SendMessageA(Dialog(), WM_COMMAND, IDOK, 0);
    } else {
        OnSelChange(GetList()->GetHwnd(), FALSE);
        SendMessageA(Dialog(), kDblClickWithoutProfile, 0, 0);
    }
    return 0;
}

LRESULT CListItemAdapter::OnClick(const NMITEMACTIVATE* activation) {
    return ReportClickInColumn(activation);
}

LRESULT CListItemAdapter::OnRClick(const NMITEMACTIVATE* /*activation*/) {
    OnSelChange(GetList()->GetHwnd(), FALSE);
    const MenuEntry entries[] = {{kRowMenuText, kRowMenuCommand, TRUE}};
    ShowContextMenu(entries, 1);
    return 0;
}

// Does not set the address, which has to come from elsewhere. A null record leaves the row as it
// was.
BOOL CListItemAdapter::SetFromRecord(const DeviceSearchRecord* record) {
    if (record == nullptr) {
        return FALSE;
    }
    SetFromField(m_name, record->name, sizeof record->name);
    if (m_name.IsEmpty()) {
        m_name.Set(UiText(kUnknownDeviceText), 0);
    }
    // Must follow the fallback above, so that a nameless device passes the "unknown" text on here
    // too.
    m_profiles.Set(m_name.GetBuffer(), 0);
    m_recordValue32[0] = record->value1;
    m_recordValue32[1] = record->value2;
    m_recordValue16[0] = record->value3;
    m_recordValue16[1] = record->value4;
    m_recordValue16[2] = record->value5;
    static_assert(sizeof m_profileTable == sizeof record->profiles);
    std::memcpy(m_profileTable, record->profiles, sizeof m_profileTable);
    return TRUE;
}

// On a miss `index` keeps its old value. Asking for id 0 always fails, because 0 marks the table's
// end.
BOOL CListItemAdapter::FindProfile(DWORD profileId, int* index) const {
    for (int i = 0; i < kProfileEntries && m_profileTable[i].profileId != 0; ++i) {
        if (m_profileTable[i].profileId == profileId) {
            if (index != nullptr) {
                *index = i;
            }
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CListItemAdapter::Describe(CStr* target) const {
    if (target == nullptr) {
        return FALSE;
    }
    target->Set("", kDescribeSize);
    CStr entryName;
    CStr line;
    for (int i = 0; i < kProfileEntries && m_profileTable[i].profileId != 0; ++i) {
        const SearchProfileEntry& entry = m_profileTable[i];
        SetFromField(entryName, entry.name, sizeof entry.name);
        CBtInfo info;
        // Each id is turned into a mask of its own so that it can be named singly. When no name
        // comes back, the number stands in: id 7 with the entry name "Port" gives "7\t\t- Port".
        LPCSTR profileName = info.ProfileMaskNames(",", info.ProfileIndexToMask(static_cast<int>(entry.profileId)));
        if (profileName != nullptr && *profileName != '\0') {
            line.sprintf("%s\t\t- %s", profileName, entryName.GetBuffer());
        } else {
            line.sprintf("%d\t\t- %s", static_cast<int>(entry.profileId), entryName.GetBuffer());
        }
        // The first line gets one tab and later ones three, which leaves room for a label that the
        // caller puts before the first line.
        target->Addsprintf(i == 0 ? "\t%s\n" : "\t\t\t%s\n", line.GetBuffer());
    }
    return TRUE;
}
