// A PAN network row: a computer of the PAN with its name, Bluetooth address and IPv4 address, a
// copy of the PAN application's entry for it and the local address, and the menu that routes the
// internet connection through it.
#include <cstring>

#include "client/ListItems.h"
#include "client/core/DataPool.h"
#include "platform/win32/nls.h"

namespace {

// The row menu's texts: "Enable/Disable Internet Proxy", "Enable/Disable Internet Access",
// "Connect Computer", "Test Network Connection".
constexpr UiTextId kEnableProxyText = 208;
constexpr UiTextId kDisableProxyText = 209;
constexpr UiTextId kEnableAccessText = 210;
constexpr UiTextId kDisableAccessText = 211;
constexpr UiTextId kConnectText = 212;
constexpr UiTextId kTestText = 213;

constexpr COLORREF kLocalRowColour = 0xFF0000;
constexpr LONG kBoldWeight = 700;

// Whether the entry's peer is the address a current PAN value names (0 names none).
DWORD Matches(DWORD peer, DWORD current) {
    return current != 0 && peer == current ? 1 : 0;
}

}  // namespace

CPanListItem::CPanListItem(CListViewCtrl* list) : CListItem(list) {}

LPCSTR CPanListItem::Column(int column) const {
    switch (column) {
        case 1:
            return m_name.GetBuffer();
        case 2:
            return m_mac.GetBuffer();
        case 3:
            return m_ip.GetBuffer();
        default:
            return nullptr;
    }
}

int CPanListItem::Compare(const CBaseObject* other, int column) const {
    LPCSTR mine = Column(column);
    LPCSTR theirs = static_cast<const CPanListItem*>(other)->Column(column);
    if (mine == nullptr || theirs == nullptr) {
        return 0;
    }
    return _mbsicmp(reinterpret_cast<const unsigned char*>(mine), reinterpret_cast<const unsigned char*>(theirs));
}

LPCSTR CPanListItem::GetText(int column) {
    LPCSTR text = Column(column);
    return text != nullptr ? text : "";
}

LRESULT CPanListItem::OnSelChange(HWND /*list*/, BOOL /*selected*/) {
    return 0;
}

LRESULT CPanListItem::OnCustomDraw(NMLVCUSTOMDRAW* draw) {
    SelectObject(draw->nmcd.hdc, RowFont(m_colour == kLocalRowColour ? kBoldWeight : 0));
    draw->clrText = m_colour;
    return 1;
}

LRESULT CPanListItem::OnDblClick(const NMITEMACTIVATE* /*activation*/) {
    SendMessageA(Dialog(), kDblClickMessage, reinterpret_cast<WPARAM>(this), 0);
    return 0;
}

LRESULT CPanListItem::OnClick(const NMITEMACTIVATE* activation) {
    return ReportClickInColumn(activation);
}

LRESULT CPanListItem::OnRClick(const NMITEMACTIVATE* /*activation*/) {
    const DWORD c = m_entry.ipv4;               // the peer's IPv4 address
    const DWORD q = m_entry.stateFlag[0];       // the entry's first state flag
    const DWORD p = LOWORD(m_entry.stateFlag[1]);  // the low half of its second
    const DWORD ip = m_localIp;

    MenuEntry proxy{kEnableProxyText, kProxyCommand, FALSE};
    if (c && p && ip && !m_proxyMatch) {
        proxy.enabled = TRUE;
    } else if (p && m_proxyMatch && ip) {
        proxy = {kDisableProxyText, kProxyCommand, TRUE};
    }
    // Internet access is never offered through this computer itself.
    MenuEntry access{kEnableAccessText, kInternetAccessCommand, FALSE};
    if (c && q && ip && !m_connectMatch && ip != c) {
        access.enabled = TRUE;
    } else if (q && m_connectMatch && ip) {
        access = {kDisableAccessText, kInternetAccessCommand, TRUE};
    }
    const MenuEntry entries[] = {
        proxy,
        access,
        {0, 0, TRUE},
        {kConnectText, kConnectCommand, c != 0},
        {kTestText, kTestCommand, c != 0},
    };
    ShowContextMenu(entries, 5);
    return 0;
}

BOOL CPanListItem::SetEntry(const PanStatusEntry* entry, DWORD localIp, DWORD localMask) {
    if (entry == nullptr) {
        return FALSE;
    }
    std::memcpy(&m_entry, entry, sizeof m_entry);
    m_localIp = localIp;
    m_localMask = localMask;
    m_proxyMatch = Matches(entry->ipv4, DataPool().GetPanProxyAddress());
    m_connectMatch = Matches(entry->ipv4, DataPool().GetPanPendingConnectAddress());
    return TRUE;
}
