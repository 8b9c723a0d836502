#pragma once
// The rows of the client's list views: a device search result (CListItemAdapter), a PAN network
// (CPanListItem) and a plain row of three texts (CProfileListItem).
#include "client/ListViewCtrl.h"
#include "client/core/PanStatus.h"
#include "client/core/SearchRecord.h"
#include "lib/classlib/Str.h"

// A device search result.
class CListItemAdapter : public CListItem {
public:
    static constexpr int kProfileEntries = DeviceSearchRecord::kProfileCount;
    // Row text colours (COLORREF) by what is known of the device.
    static constexpr COLORREF kOffersProfileColour = 0x964B96;
    static constexpr COLORREF kVerifiedColour = 0xC0C0C0;
    static constexpr COLORREF kUnverifiedColour = 0xFF0000;
    static constexpr UINT kDblClickWithoutProfile = WM_APP + 9;
    static constexpr UINT kRowMenuCommand = 9140;

    explicit CListItemAdapter(CListViewCtrl* list);

    int Compare(const CBaseObject* other, int column) const override;
    LPCSTR GetText(int column) override;
    LRESULT OnSelChange(HWND list, BOOL selected) override;
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW* draw) override;
    LRESULT OnDblClick(const NMITEMACTIVATE* activation) override;
    LRESULT OnClick(const NMITEMACTIVATE* activation) override;
    LRESULT OnRClick(const NMITEMACTIVATE* activation) override;

    // Name, values and profile table from a search result; every text is read within its field.
    virtual BOOL SetFromRecord(const DeviceSearchRecord* record);
    // Whether the table holds the profile, and at which index.
    virtual BOOL FindProfile(DWORD profileId, int* index) const;
    // One line per table entry into the target: profile name (or number) and entry name.
    virtual BOOL Describe(CStr* target) const;

    // Set by the search dialog and the record classes.
    CStr m_address;
    CStr m_name;
    CStr m_profiles;
    DWORD m_classOfDevice = 0;
    DWORD m_highlight = 1;
    DWORD m_offersProfile = 0;
    DWORD m_recordValue32[2] = {0, 0};
    WORD m_recordValue16[3] = {0, 0, 0xFFFF};
    DWORD m_verified = 0;
    DWORD m_value = 1;
    DWORD m_searchValue = 0;
    SearchProfileEntry m_profileTable[kProfileEntries] = {};
    CStr m_text1;
    CStr m_text2;

private:
    // The profile-mask bits of all table entries.
    DWORD ProfileMask() const;
};

// A PAN network: a copy of the PAN application's entry for the peer, with the local address.
class CPanListItem : public CListItem {
public:
    static constexpr UINT kDblClickMessage = WM_APP + 0x17;
    // The row menu's commands, sent to the dialog as WM_COMMAND.
    static constexpr UINT kProxyCommand = 9142;
    static constexpr UINT kInternetAccessCommand = 9143;
    static constexpr UINT kConnectCommand = 9144;
    static constexpr UINT kTestCommand = 9145;

    explicit CPanListItem(CListViewCtrl* list);

    int Compare(const CBaseObject* other, int column) const override;
    LPCSTR GetText(int column) override;
    LRESULT OnSelChange(HWND list, BOOL selected) override;
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW* draw) override;
    LRESULT OnDblClick(const NMITEMACTIVATE* activation) override;
    LRESULT OnClick(const NMITEMACTIVATE* activation) override;
    LRESULT OnRClick(const NMITEMACTIVATE* activation) override;

    // Copies the entry with the local IPv4 address and mask; the match flags compare the entry's
    // peer address with the data pool's two current PAN values (proxy and pending connect).
    virtual BOOL SetEntry(const PanStatusEntry* entry, DWORD localIp, DWORD localMask);

    CStr m_mac;
    CStr m_name;
    CStr m_ip;
    COLORREF m_colour = 0;
    PanStatusEntry m_entry = {};
    DWORD m_proxyMatch = 0;
    DWORD m_connectMatch = 0;
    DWORD m_localIp = 0;
    DWORD m_localMask = 0;

private:
    LPCSTR Column(int column) const;
};

// A row of three texts.
class CProfileListItem : public CListItem {
public:
    static constexpr int kTextSize = 255;

    explicit CProfileListItem(CListViewCtrl* list);

    // All three texts must be given, else 0.
    virtual BOOL SetTexts(LPCSTR first, LPCSTR second, LPCSTR third);

    int Compare(const CBaseObject* other, int column) const override;
    LPCSTR GetText(int column) override;
    LRESULT OnSelChange(HWND list, BOOL selected) override;
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW* draw) override;
    LRESULT OnDblClick(const NMITEMACTIVATE* activation) override;
    LRESULT OnClick(const NMITEMACTIVATE* activation) override;
    LRESULT OnRClick(const NMITEMACTIVATE* activation) override;

private:
    char m_texts[3][kTextSize] = {};
};
