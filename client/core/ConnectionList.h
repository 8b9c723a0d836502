#pragma once
// The client's view of the service's driver table: one CConnectionEntry per profile connection a
// local driver (a virtual port or a network adapter) offers or uses, filed into CConnectionList
// lists by the habitat list. Entries arrive on the mailbox's reader thread and are read on the
// window thread: every list operation takes the list's lock. The continuing searches go on from
// the list's one cursor, so a caller walking first-then-next holds the list's lock throughout.
#include "client/core/PipePaket.h"
#include "lib/classlib/BdAddress.h"
#include "lib/classlib/List.h"
#include "lib/classlib/Str.h"

class CConnectionEntry : public CDebugText {
public:
    // Entry types as the service reports them.
    static constexpr DWORD kPassive = 0;
    static constexpr DWORD kActive = 1;
    static constexpr DWORD kDevice = 2;
    // Text ids of GetText.
    static constexpr int kLocalName = 1100;
    static constexpr int kRemoteName = 1101;
    static constexpr int kAddress = 1102;

    // An active entry; an address text that does not parse leaves the all-zero address.
    explicit CConnectionEntry(LPCSTR address = "", DWORD profileIndex = 0, LPCSTR localName = "",
                              LPCSTR remoteName = "");

    // Takes address, type, profile index and both names from the service's record.
    void FromDriverTableEntry(const DriverTableEntry& entry);
    // The local name, the remote name or the address text; null for other ids.
    LPCSTR GetText(int id);
    // Sets the remote name (id kRemoteName only); 0 for other ids.
    BOOL SetRemoteName(int id, LPCSTR name);

    DWORD GetProfileIndex() const { return m_profileIndex; }
    DWORD GetType() const { return m_type; }
    // The client sends back only entries that are not passive.
    BOOL IsActive() const { return m_type != kPassive; }
    const BYTE* GetAddressBytes() const { return m_address.GetBytes(); }
    LPCSTR GetAddressText() { return m_address.ToString(); }
    BOOL IsAddressZero() const { return m_address.IsZero(); }
    BOOL IsAddress(const BYTE* bytes) const { return m_address.IsEqual(bytes); }
    BOOL IsNameEmpty() const { return m_localName.IsEmpty(); }
    BOOL IsLocalName(LPCSTR name) const { return m_localName == name; }
    BOOL IsRemoteName(LPCSTR name) const { return m_remoteName == name; }

private:
    CBdAddress m_address;
    DWORD m_profileIndex;
    DWORD m_type = kActive;
    CStr m_localName;
    CStr m_remoteName;
};

class CConnectionList : public CList {
public:
    CConnectionList();

    // From the first entry: the profile index and, for a local name that is not null, the
    // local name match.
    virtual CConnectionEntry* FindByProfile(DWORD profileIndex, LPCSTR localName);
    // The first entry of the address text.
    virtual CConnectionEntry* FindFirstByAddress(LPCSTR address);
    // From the first entry: profile index and type match.
    virtual CConnectionEntry* FindByProfileType(DWORD profileIndex, DWORD type);
    // The same searches continuing after the entry found last.
    virtual CConnectionEntry* FindNextByProfile(DWORD profileIndex, LPCSTR localName);
    virtual CConnectionEntry* FindNextByAddress(LPCSTR address);
    virtual CConnectionEntry* FindNextByProfileType(DWORD profileIndex, DWORD type);
    // The first entry of the address with the profile index and, when not null, the local
    // (remote) name.
    virtual CConnectionEntry* FindByAddressProfileLocal(LPCSTR address, DWORD profileIndex,
                                                        LPCSTR localName);
    virtual CConnectionEntry* FindByAddressProfileRemote(LPCSTR address, DWORD profileIndex,
                                                         LPCSTR remoteName);
    // The mask bits of the profiles of the address's entries (an all-zero or unreadable
    // address text counts the entries of the all-zero address).
    virtual DWORD ProfileMaskOfAddress(LPCSTR address);

    CRITICAL_SECTION& Lock() { return m_lock; }

private:
    template <typename Match>
    CConnectionEntry* Search(bool fromFirst, Match match);
};
