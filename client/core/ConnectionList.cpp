#include "client/core/ConnectionList.h"

#include "client/core/BtInfo.h"
#include "client/core/RecordText.h"
#include "lib/classlib/CritSec.h"

CConnectionEntry::CConnectionEntry(LPCSTR address, DWORD profileIndex, LPCSTR localName,
                                   LPCSTR remoteName)
    : m_profileIndex(profileIndex), m_localName(localName), m_remoteName(remoteName) {
    m_address.Parse(address);
}

void CConnectionEntry::FromDriverTableEntry(const DriverTableEntry& entry) {
    m_address.Set(entry.address);
    m_profileIndex = entry.profileIndex;
    m_type = entry.type;
    TakeRecordText(m_localName, entry.localName);
    TakeRecordText(m_remoteName, entry.remoteName);
}

LPCSTR CConnectionEntry::GetText(int id) {
    switch (id) {
        case kLocalName:
            return m_localName.GetBuffer();
        case kRemoteName:
            return m_remoteName.GetBuffer();
        case kAddress:
            return m_address.ToString();
        default:
            return nullptr;
    }
}

BOOL CConnectionEntry::SetRemoteName(int id, LPCSTR name) {
    if (id != kRemoteName) {
        return FALSE;
    }
    m_remoteName = name;
    return TRUE;
}

namespace {

bool SameAddress(const CConnectionEntry& entry, const CBdAddress& address) {
    return address.IsEqual(entry.GetAddressBytes()) != 0;
}

}  // namespace

CConnectionList::CConnectionList() {
    SetDeleteData(1);
}

template <typename Match>
CConnectionEntry* CConnectionList::Search(bool fromFirst, Match match) {
    classlib::CritSecLock hold(m_lock);
    for (CListNode* node = fromFirst ? GetFirst() : GetNext(); node != nullptr; node = GetNext()) {
        auto* entry = static_cast<CConnectionEntry*>(node->data);
        if (match(*entry)) {
            return entry;
        }
    }
    return nullptr;
}

CConnectionEntry* CConnectionList::FindByProfile(DWORD profileIndex, LPCSTR localName) {
    return Search(true, [&](const CConnectionEntry& entry) {
        return entry.GetProfileIndex() == profileIndex &&
               (localName == nullptr || entry.IsLocalName(localName));
    });
}

CConnectionEntry* CConnectionList::FindFirstByAddress(LPCSTR address) {
    CBdAddress wanted;
    wanted.Parse(address);
    return Search(true, [&](const CConnectionEntry& entry) { return SameAddress(entry, wanted); });
}

CConnectionEntry* CConnectionList::FindByProfileType(DWORD profileIndex, DWORD type) {
    return Search(true, [&](const CConnectionEntry& entry) {
        return entry.GetProfileIndex() == profileIndex && entry.GetType() == type;
    });
}

CConnectionEntry* CConnectionList::FindNextByProfile(DWORD profileIndex, LPCSTR localName) {
    return Search(false, [&](const CConnectionEntry& entry) {
        return entry.GetProfileIndex() == profileIndex &&
               (localName == nullptr || entry.IsLocalName(localName));
    });
}

CConnectionEntry* CConnectionList::FindNextByAddress(LPCSTR address) {
    CBdAddress wanted;
    wanted.Parse(address);
    return Search(false, [&](const CConnectionEntry& entry) { return SameAddress(entry, wanted); });
}

CConnectionEntry* CConnectionList::FindNextByProfileType(DWORD profileIndex, DWORD type) {
    return Search(false, [&](const CConnectionEntry& entry) {
        return entry.GetProfileIndex() == profileIndex && entry.GetType() == type;
    });
}

CConnectionEntry* CConnectionList::FindByAddressProfileLocal(LPCSTR address, DWORD profileIndex,
                                                             LPCSTR localName) {
    CBdAddress wanted;
    wanted.Parse(address);
    return Search(true, [&](const CConnectionEntry& entry) {
        return SameAddress(entry, wanted) && entry.GetProfileIndex() == profileIndex &&
               (localName == nullptr || entry.IsLocalName(localName));
    });
}

CConnectionEntry* CConnectionList::FindByAddressProfileRemote(LPCSTR address, DWORD profileIndex,
                                                              LPCSTR remoteName) {
    CBdAddress wanted;
    wanted.Parse(address);
    return Search(true, [&](const CConnectionEntry& entry) {
        return SameAddress(entry, wanted) && entry.GetProfileIndex() == profileIndex &&
               (remoteName == nullptr || entry.IsRemoteName(remoteName));
    });
}

DWORD CConnectionList::ProfileMaskOfAddress(LPCSTR address) {
    CBdAddress wanted;
    wanted.Parse(address);
    const CBtInfo info;
    DWORD mask = 0;
    classlib::CritSecLock hold(m_lock);
    for (CBaseObject* data = GetFirstData(); data != nullptr; data = GetNextData()) {
        const auto& entry = static_cast<const CConnectionEntry&>(*data);
        if (SameAddress(entry, wanted)) {
            mask |= info.ProfileIndexToMask(static_cast<int>(entry.GetProfileIndex()));
        }
    }
    return mask;
}
