#include "client/core/Habitat.h"

#include "client/core/BtInfo.h"
#include "client/core/RecordText.h"
#include "lib/classlib/CritSec.h"

namespace {

// The two PAN variants (profile indexes 9 and 10) and their mask bits.
constexpr DWORD kPanIndexA = 9;
constexpr DWORD kPanIndexB = 10;
constexpr DWORD kPanBitA = 0x100;
constexpr DWORD kPanBitB = 0x200;
// SPP and DUN: one group.
constexpr DWORD kSerialIndex = 4;
constexpr DWORD kDialUpIndex = 2;
constexpr DWORD kSerialBit = 0x8;
constexpr DWORD kDialUpBit = 0x2;

// The profiles whose connection makes a group busy.
constexpr DWORD kBusyBits[] = {0x1, 0x8, 0x40, 0x80, 0x100, 0x400, 0x800, 0x2000, 0x4000};

bool SameAddress(CHabitatAp& entry, const CBdAddress& address) {
    CBdAddress own;
    entry.CopyAddressTo(CHabitatAp::kAddress, own);
    return own.IsEqual(address.GetBytes()) != 0;
}

}  // namespace

DWORD CProfileTally::GroupOf(DWORD profileIndex) {
    if (profileIndex == kSerialIndex) {
        return kDialUpIndex;
    }
    return profileIndex == kPanIndexB ? kPanIndexA : profileIndex;
}

void CProfileTally::AddCounter(DWORD profileIndex) {
    m_counters.try_emplace(GroupOf(profileIndex), Counter{profileIndex, 1, 0});
}

void CProfileTally::Count(DWORD profileIndex) {
    auto [counter, made] =
        m_counters.try_emplace(GroupOf(profileIndex), Counter{profileIndex, 1, 0});
    ++counter->second.count;
}

CHabitat::CHabitat() {
    m_Devices.SetDeleteData(0);
}

BOOL CHabitat::AddDevice(CApRecord* device, int position) {
    return m_Devices.AddIfNew(device, position);
}

BOOL CHabitat::AddEntry(CHabitatAp* entry) {
    return entry != nullptr && m_Entries.AddElement(entry);
}

template <typename Match>
CHabitatAp* CHabitat::FindEntry(Match match, int* indexOut) {
    int index = 0;
    for (CBaseObject* data = m_Entries.GetFirstData(); data != nullptr;
         data = m_Entries.GetNextData(), ++index) {
        auto* entry = static_cast<CHabitatAp*>(data);
        if (match(*entry)) {
            if (indexOut != nullptr) {
                *indexOut = index;
            }
            return entry;
        }
    }
    return nullptr;
}

template <typename Match>
void CHabitat::RemoveEntriesWhere(Match match) {
    for (int index = m_Entries.GetCount() - 1; index >= 0; --index) {
        if (match(*static_cast<CHabitatAp*>(m_Entries.GetData(index)))) {
            m_Entries.DeleteElement(index);
        }
    }
}

void CHabitat::RemoveMarkedEntries() {
    RemoveEntriesWhere([](CHabitatAp& entry) { return entry.GetValue() != 0; });
}

void CHabitat::RemoveEntriesOfAddress(LPCSTR address) {
    CBdAddress parsed;
    parsed.Parse(address);
    RemoveEntriesWhere([&](CHabitatAp& entry) { return SameAddress(entry, parsed); });
}

CHabitatAp* CHabitat::EntryByProfile(DWORD profileIndex, int* indexOut) {
    return FindEntry([&](CHabitatAp& entry) { return entry.GetProfileIndex() == profileIndex; },
                     indexOut);
}

CHabitatAp* CHabitat::EntryByAddress(LPCSTR address, int* indexOut) {
    CBdAddress parsed;
    parsed.Parse(address);
    return FindEntry([&](CHabitatAp& entry) { return SameAddress(entry, parsed); }, indexOut);
}

BOOL CHabitat::MarkEntriesOfAddress(LPCSTR address) {
    CBdAddress parsed;
    parsed.Parse(address);
    BOOL marked = FALSE;
    for (CBaseObject* data = m_Entries.GetFirstData(); data != nullptr;
         data = m_Entries.GetNextData()) {
        auto* entry = static_cast<CHabitatAp*>(data);
        if (SameAddress(*entry, parsed)) {
            entry->SetValue(CHabitatAp::kDeleteMark, 1);
            marked = TRUE;
        }
    }
    return marked;
}

DWORD CHabitat::IncomingProfileMask() {
    DWORD mask = 0;
    for (int i = 0; i < m_Devices.GetCount(); ++i) {
        mask |= m_Devices.GetAt(i)->GetInt(kRpConnectedProfiles);
    }
    if ((mask & (kPanBitA | kPanBitB)) != 0) {
        mask |= kPanBitA | kPanBitB;
    }
    return mask;
}

DWORD CHabitat::EntryProfileMask() {
    const CBtInfo info;
    DWORD mask = 0;
    for (CBaseObject* data = m_Entries.GetFirstData(); data != nullptr;
         data = m_Entries.GetNextData()) {
        mask |= info.ProfileIndexToMask(
            static_cast<int>(static_cast<CHabitatAp*>(data)->GetProfileIndex()));
    }
    return mask;
}

BOOL CHabitat::HasConnectedDevice() {
    for (int i = 0; i < m_Devices.GetCount(); ++i) {
        CApRecord* device = m_Devices.GetAt(i);
        device->UpdateHasConnected();
        if (device->HasConnectedProfile()) {
            return TRUE;
        }
    }
    return FALSE;
}

void CHabitat::CountConnectedProfiles(CProfileTally* tally, int* count) {
    for (int i = 0; i < m_Devices.GetCount(); ++i) {
        CApRecord* device = m_Devices.GetAt(i);
        if (!device->HasConnectedProfile()) {
            continue;
        }
        for (int slot = 0; slot < CApRecord::kSlots; ++slot) {
            const DWORD profileIndex = device->GetProfileValue(kRpProfileIndex, slot);
            if (profileIndex == 0) {
                break;
            }
            const bool pan = profileIndex == kPanIndexA || profileIndex == kPanIndexB;
            if (device->GetProfileValue(kRpConnectionHandle, slot) == 0 ||
                (pan && device->GetProfileValue(kRpIgnore, slot) != 0)) {
                continue;
            }
            ++*count;
            if (tally != nullptr) {
                tally->Count(profileIndex);
            }
        }
    }
}

BOOL CHabitat::RemoveBusyProfiles(DWORD& mask) {
    if (mask == 0) {
        return FALSE;
    }
    const CBtInfo info;
    CProfileTally tally;
    for (const DWORD bit : kBusyBits) {
        tally.AddCounter(static_cast<DWORD>(info.MaskToProfileIndex(bit)));
    }
    int count = 0;
    CountConnectedProfiles(&tally, &count);
    if (count == 0) {
        return FALSE;
    }
    for (const auto& [group, counter] : tally.Counters()) {
        if (counter.count < counter.limit) {
            continue;
        }
        mask &= ~info.ProfileIndexToMask(static_cast<int>(counter.profileIndex));
        if (counter.profileIndex == kPanIndexA || counter.profileIndex == kPanIndexB) {
            mask &= ~(kPanBitA | kPanBitB);
        } else if (counter.profileIndex == kSerialIndex || counter.profileIndex == kDialUpIndex) {
            mask &= ~(kSerialBit | kDialUpBit);
        }
    }
    return TRUE;
}

CHabitat* CHabitatList::FindByName(LPCSTR name) {
    classlib::CritSecLock hold(m_lock);
    for (CBaseObject* data = GetFirstData(); data != nullptr; data = GetNextData()) {
        auto* habitat = static_cast<CHabitat*>(data);
        if (habitat->IsName(name)) {
            return habitat;
        }
    }
    return nullptr;
}

CHabitat* CHabitatList::GetAt(int index) {
    classlib::CritSecLock hold(m_lock);
    return index >= 0 && index < GetCount() ? static_cast<CHabitat*>(GetData(index)) : nullptr;
}

BOOL CHabitatList::DeleteByName(LPCSTR name) {
    classlib::CritSecLock hold(m_lock);
    for (int index = 0; index < GetCount(); ++index) {
        auto* habitat = static_cast<CHabitat*>(GetData(index));
        if (habitat->IsName(name)) {
            if (m_Selected == habitat) {
                m_Selected = nullptr;
            }
            if (m_Current == habitat) {
                m_Current = nullptr;
            }
            return DeleteElement(index);
        }
    }
    return FALSE;
}

LPCSTR CHabitatList::NameAt(int index) {
    CHabitat* habitat = GetAt(index);
    return habitat != nullptr ? habitat->GetName() : nullptr;
}

CHabitatAp* CHabitatList::SelectByName(LPCSTR name) {
    classlib::CritSecLock hold(m_lock);
    m_Selected = FindByName(name);
    return m_Selected != nullptr ? m_Selected->FirstEntry() : nullptr;
}

CHabitatAp* CHabitatList::NextSelectedEntry() {
    classlib::CritSecLock hold(m_lock);
    return m_Selected != nullptr ? m_Selected->NextEntry() : nullptr;
}

void CHabitatList::ClearEntries() {
    classlib::CritSecLock hold(m_lock);
    m_DeviceEntries.ClearList();
    m_ProfileEntries.ClearList();
}

void CHabitatList::AddConnectionEntry(CConnectionEntry* entry) {
    if (entry == nullptr) {
        return;
    }
    classlib::CritSecLock hold(m_lock);
    if (entry->GetType() == CConnectionEntry::kDevice) {
        if (m_DeviceEntries.FindFirstByAddress(entry->GetAddressText()) == nullptr) {
            m_DeviceEntries.AddElement(entry);
            return;
        }
    } else if (entry->GetProfileIndex() != 0) {
        CConnectionEntry* held = FindInList<CConnectionEntry>(
            m_ProfileEntries, m_ProfileEntries.Lock(),
            [&](CConnectionEntry& other) {
                return other.IsAddress(entry->GetAddressBytes()) &&
                       other.GetProfileIndex() == entry->GetProfileIndex() &&
                       other.IsLocalName(entry->GetText(CConnectionEntry::kLocalName)) &&
                       other.GetType() == entry->GetType();
            },
            nullptr);
        if (held == nullptr) {
            m_ProfileEntries.AddElement(entry);
            return;
        }
        held->SetRemoteName(CConnectionEntry::kRemoteName,
                            entry->GetText(CConnectionEntry::kRemoteName));
    }
    delete entry;
}

DWORD CHabitatList::ActiveProfileMask(DWORD profileIndex) {
    classlib::CritSecLock hold(m_lock);
    return m_ProfileEntries.FindByProfileType(profileIndex, CConnectionEntry::kActive) != nullptr
               ? CBtInfo().ProfileIndexToMask(static_cast<int>(profileIndex))
               : 0;
}

BOOL CHabitatList::SetDeviceName(LPCSTR address, LPCSTR name) {
    CBdAddress parsed;
    parsed.Parse(address);
    classlib::CritSecLock hold(m_lock);
    BOOL changed = FALSE;
    for (int index = 0; index < GetCount(); ++index) {
        CHabitatApList& entries = static_cast<CHabitat*>(GetData(index))->Entries();
        for (CBaseObject* data = entries.GetFirstData(); data != nullptr;
             data = entries.GetNextData()) {
            auto* entry = static_cast<CHabitatAp*>(data);
            if (SameAddress(*entry, parsed) && entry->SetText(CHabitatAp::kDeviceName, name)) {
                changed = TRUE;
            }
        }
    }
    return changed;
}
