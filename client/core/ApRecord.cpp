#include "client/core/ApRecord.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "client/ListItems.h"
#include "client/core/BtInfo.h"
#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/core/RecordText.h"
#include "lib/classlib/CritSec.h"
#include "platform/win32/date_format.h"

namespace {

// A slot name from a row, cut to leave its terminator.
void TakeSlotName(char (&name)[52], const char* source, size_t room) {
    const size_t length = strnlen(source, std::min(room, sizeof(name) - 1));
    std::memcpy(name, source, length);
    std::memset(name + length, 0, sizeof(name) - length);
}

// Supported profiles of the kinds of the older remote-device record.
constexpr DWORD kProfilesOfKind[8] = {1, 3, 9, 0xB, 5, 7, 0xD, 0xF};

// Picture ids of the device picture table, by row.
constexpr DWORD kPictureIds[CBtInfo::kDevicePictures] = {357, 557, 558, 360, 364, 503,
                                                         356, 359, 361, 365, 504};

// The LMP feature bits (Bluetooth Core, feature mask) a device record keeps: byte, bit.
constexpr int kEncryptionFeature[2] = {0, 2};
constexpr int kRoleSwitchFeature[2] = {0, 5};
constexpr int kPowerControlFeature[2] = {2, 2};

DWORD Feature(const BYTE* features, const int (&bit)[2]) {
    return (features[bit[0]] >> bit[1]) & 1;
}

// The text a comment holds for a device that connected on its own.
constexpr UiTextId kIncomingText = 324;

static_assert(sizeof(SearchProfileEntry) == sizeof(ProfileTableEntry));

// The network profiles (profile indexes) and the port text they show.
constexpr int kPanIndex = 3;
constexpr int kPanUserIndex = 9;
constexpr int kPanGroupIndex = 10;
constexpr UiTextId kNetworkPortText = 91;

// What the serial port profile (index 4, mask 0x8) stands in for when both ends have it: the
// modem (DUN, 0x2) and telephony (CTP, 0x80) profiles leave the AP profile mask; the serial port
// itself stays offered.
constexpr DWORD kSerialBits = 0x80 | 0x2;

}  // namespace

CApRecord::CApRecord() {
    Reset();
}

void CApRecord::Reset() {
    ClearSlots();
    m_HasConnected = 0;
    std::memset(m_LinkKey, 0, sizeof(m_LinkKey));
    TouchLastAccessTime();
    m_Address.Clear();
    m_Name = "";
    m_Comment = "";
    m_Encryption = m_MasterSlave = m_PowerControl = m_RemoveFromHabitats = m_LinkKeyKnown = 0;
    m_SupportedProfiles = m_ClassOfDevice = m_LmpVersion = m_LmpSubVersion = 0;
    m_Picture = CBtInfo::kDefaultDevicePicture;
    m_CompanyId = kUnknownCompany;
    std::memset(m_LmpFeatures, 0, sizeof(m_LmpFeatures));
    m_Active = 1;
    m_Habitats.Clear();
    m_ConnectedProfiles = m_Filled = m_LinkQuality = m_ApProfileMask = m_ForgetLinkKey = 0;
    m_UseCount = 0;
}

ApHabitatRecord* CApRecord::NewHabitatRecord(LPCSTR habitat) {
    if (habitat == nullptr) {
        return nullptr;
    }
    auto* record = new ApHabitatRecord{};
    SetPipeText(record->key, m_Address.ToString());
    SetPipeText(record->habitat, habitat);
    return record;
}

ApHabitatRecord* CApRecord::NewHabitatRecordFirst() {
    return NewHabitatRecord(m_Habitats.GetFirst());
}

ApHabitatRecord* CApRecord::NewHabitatRecordNext() {
    return NewHabitatRecord(m_Habitats.GetNext());
}

void CApRecord::ToApDataRecord(ApDataRecord& record) {
    std::memset(&record, 0, sizeof(record));
    SetPipeText(record.key, m_Address.ToString());
    SetPipeText(record.name, m_Name.GetBuffer());
    SetPipeText(record.comment, m_Comment.GetBuffer());
    if (strcasecmp(record.comment, cfgstore::kDeletionMarkerText) == 0) {
        SetPipeText(record.comment, std::string(m_Comment.GetBuffer()) + " ");
    }
    std::memcpy(record.lastAccess, &m_LastAccess, sizeof(record.lastAccess));
    std::memcpy(record.linkKey, m_LinkKey, sizeof(record.linkKey));
    record.linkKeyKnown = m_LinkKeyKnown;
    record.classOfDevice = m_ClassOfDevice;
    record.supportedProfiles = m_SupportedProfiles;
    record.bitmapId = m_Picture;
    size_t row = 0;
    for (int slot = 0; slot < SlotCount(); ++slot) {
        if (m_Slots[slot].ignore == 0) {
            record.profiles[row].value = m_Slots[slot].profileIndex;
            std::memcpy(record.profiles[row].name, m_Slots[slot].name,
                        sizeof(record.profiles[row].name));
            ++row;
        }
    }
    record.encrypt = m_Encryption;
    record.masterSlave = m_MasterSlave;
    record.powerControl = m_PowerControl;
    std::memcpy(record.lmpFeatures, m_LmpFeatures, sizeof(record.lmpFeatures));
    record.lmpVersion = m_LmpVersion;
    record.lmpSubVersion = m_LmpSubVersion;
    record.lmpCompanyId = m_CompanyId;
    record.passive = m_Active == 0 ? 1 : 0;
}

template <typename Record>
void CApRecord::TakeIdentity(const Record& record) {
    CStr address;
    TakeRecordText(address, record.key);
    m_Address.Parse(address.GetBuffer());
    TakeRecordText(m_Name, record.name);
    TakeRecordText(m_Comment, record.comment);
    std::memcpy(&m_LastAccess, record.lastAccess, sizeof(record.lastAccess));
}

void CApRecord::FromApDataRecord(const ApDataRecord& record) {
    TakeIdentity(record);
    std::memcpy(m_LinkKey, record.linkKey, sizeof(m_LinkKey));
    m_LinkKeyKnown = record.linkKeyKnown;
    m_ClassOfDevice = record.classOfDevice;
    m_SupportedProfiles = record.supportedProfiles;
    SetPictureFromWire(record.bitmapId);
    TakeRows(record.profiles);
    m_Encryption = record.encrypt;
    m_MasterSlave = record.masterSlave;
    m_PowerControl = record.powerControl;
    std::memcpy(m_LmpFeatures, record.lmpFeatures, sizeof(m_LmpFeatures));
    m_LmpVersion = record.lmpVersion;
    m_LmpSubVersion = record.lmpSubVersion;
    m_CompanyId = record.lmpCompanyId;
    m_Filled = 1;
    m_ConnectedProfiles = 0;
    m_ForgetLinkKey = 0;
    m_Active = record.passive == 0 ? 1 : 0;
}

void CApRecord::FormatLastAccessTime(CStr* date, CStr* time) const {
    char text[64] = {};
    if (date != nullptr) {
        GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &m_LastAccess, nullptr, text, sizeof text);
        *date = text;
    }
    text[0] = '\0';
    if (time != nullptr) {
        GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, &m_LastAccess,
                       nullptr, text, sizeof text);
        *time = text;
    }
}

void CApRecord::FromVerifyBlock(const BYTE* block) {
    char name[272 - 14];
    std::memcpy(name, block + 14, sizeof(name));
    TakeRecordText(m_Name, name);
    m_Name.Utf8ToAnsi();
    std::memcpy(m_LmpFeatures, block + 272, sizeof(m_LmpFeatures));
    WORD values[3];
    std::memcpy(values, block + 280, sizeof(values));
    m_LmpVersion = values[0];
    m_LmpSubVersion = values[1];
    m_CompanyId = values[2];
    ProfileTableEntry rows[kSlots];
    std::memcpy(rows, block + 292, sizeof(rows));
    TakeRows(rows);
    m_Active = 1;
    m_Filled = 1;
}

void CApRecord::FromRemoteDataRecord(const RemoteDataRecord& record) {
    Reset();
    TakeIdentity(record);
    m_LinkKeyKnown = record.linkKeyKnown;
    std::memcpy(m_LinkKey, record.linkKey, sizeof(m_LinkKey));
    m_SupportedProfiles =
        record.profileKind < std::size(kProfilesOfKind) ? kProfilesOfKind[record.profileKind] : 0;
    m_Filled = 1;
}

void CApRecord::TakeRows(const ProfileTableEntry* rows) {
    UpdateHasConnected();
    if (m_HasConnected) {
        MergeProfileTable(rows);
    } else {
        SetSlotsFromRows(rows);
    }
}

void CApRecord::ToListItem(CListItemAdapter& row) {
    row.m_address = m_Address.ToString();
    row.m_name = GetText(kRpName);
    row.m_profiles = m_Comment;
    CopyRowsOut(reinterpret_cast<ProfileTableEntry*>(row.m_profileTable));
    row.m_classOfDevice = m_ClassOfDevice;
    std::memcpy(row.m_recordValue32, m_LmpFeatures, sizeof(row.m_recordValue32));
    row.m_recordValue16[0] = static_cast<WORD>(m_LmpVersion);
    row.m_recordValue16[1] = static_cast<WORD>(m_LmpSubVersion);
    row.m_recordValue16[2] = static_cast<WORD>(m_CompanyId);
    row.m_searchValue = m_LinkKeyKnown;
    row.m_highlight = 0;
    row.m_verified = 1;
    row.m_offersProfile = 1;
}

BOOL CApRecord::EqualsListItem(const CListItemAdapter& row) {
    CBdAddress address;
    address.Parse(row.m_address.GetBuffer());
    if (!m_Address.IsEqual(address.GetBytes()) || !(m_Name == row.m_name) ||
        std::memcmp(m_LmpFeatures, row.m_recordValue32, sizeof(m_LmpFeatures)) != 0 ||
        m_LmpVersion != row.m_recordValue16[0] || m_LmpSubVersion != row.m_recordValue16[1] ||
        m_CompanyId != row.m_recordValue16[2] || m_ClassOfDevice != row.m_classOfDevice) {
        return FALSE;
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        const SearchProfileEntry& entry = row.m_profileTable[slot];
        if (entry.profileId != m_Slots[slot].profileIndex ||
            std::strncmp(entry.name, m_Slots[slot].name, sizeof(m_Slots[slot].name)) != 0) {
            return FALSE;
        }
        if (entry.profileId == 0) {
            break;
        }
    }
    return TRUE;
}

void CApRecord::FromListItem(const CListItemAdapter& row) {
    m_Address.Parse(row.m_address.GetBuffer());
    m_Name = row.m_name;
    TouchLastAccessTime();
    m_ForgetLinkKey = 0;
    if (!m_Filled) {
        if (m_Comment.IsEmpty()) {
            m_Comment = row.m_profiles.IsEmpty() ? row.m_name : row.m_profiles;
        }
        if (!m_LinkKeyKnown) {
            std::memset(m_LinkKey, 0, sizeof(m_LinkKey));
        }
        m_ConnectedProfiles = 0;
    }
    if (*PoolText(kIncomingText) != '\0' && m_Comment == PoolText(kIncomingText)) {
        m_Comment = row.m_name;
    }
    std::memcpy(m_LmpFeatures, row.m_recordValue32, sizeof(m_LmpFeatures));
    m_Encryption = Feature(m_LmpFeatures, kEncryptionFeature);
    m_MasterSlave = Feature(m_LmpFeatures, kRoleSwitchFeature);
    m_PowerControl = Feature(m_LmpFeatures, kPowerControlFeature);
    m_ClassOfDevice = row.m_classOfDevice;
    m_Active = row.m_value;
    TakeRows(reinterpret_cast<const ProfileTableEntry*>(row.m_profileTable));
    m_Picture = static_cast<DWORD>(CBtInfo().DevicePicture(m_ClassOfDevice, m_Address.GetBytes()));
    UpdateSupportedProfiles();
    m_LmpVersion = row.m_recordValue16[0];
    m_LmpSubVersion = row.m_recordValue16[1];
    m_CompanyId = row.m_recordValue16[2];
    m_Filled = 1;
}

void CApRecord::SetPictureFromWire(DWORD value) {
    if (value < static_cast<DWORD>(CBtInfo::kDevicePictures)) {
        m_Picture = value;
        return;
    }
    const auto* found = std::find(std::begin(kPictureIds), std::end(kPictureIds), value);
    m_Picture = found != std::end(kPictureIds) ? static_cast<DWORD>(found - std::begin(kPictureIds))
                                               : CBtInfo::kDefaultDevicePicture;
}

ApProfileSlot* CApRecord::Slot(int slot) {
    return slot >= 0 && slot < kSlots ? &m_Slots[slot] : nullptr;
}

const ApProfileSlot* CApRecord::Slot(int slot) const {
    return slot >= 0 && slot < kSlots ? &m_Slots[slot] : nullptr;
}

int CApRecord::SlotCount() const {
    int count = 0;
    while (count < kSlots && m_Slots[count].profileIndex != 0) {
        ++count;
    }
    return count;
}

DWORD CApRecord::GetProfileValue(int property, int slot) const {
    const ApProfileSlot* s = Slot(slot);
    if (s == nullptr) {
        return 0;
    }
    switch (property) {
        case kRpConnectionHandle:
            return s->connectionHandle;
        case kRpTicket:
            return s->ticket;
        case kRpIgnore:
            return s->ignore;
        case kRpProfileIndex:
            return s->profileIndex;
        default:
            return 0;
    }
}

LPCSTR CApRecord::GetProfileName(int slot) const {
    const ApProfileSlot* s = Slot(slot);
    return s != nullptr ? s->name : nullptr;
}

BOOL CApRecord::SetProfileSlot(int slot, DWORD profileIndex, LPCSTR name) {
    ApProfileSlot* s = Slot(slot);
    if (s == nullptr) {
        return FALSE;
    }
    s->profileIndex = profileIndex;
    return SetProfileName(slot, name);
}

BOOL CApRecord::GetPortTexts(int slot, CStr* name, CStr* port, CStr* profileText) const {
    *name = "";
    *port = "";
    *profileText = "";
    const ApProfileSlot* s = Slot(slot);
    if (s == nullptr || s->profileIndex == 0 || s->ignore != 0) {
        return FALSE;
    }
    const CBtInfo info;
    const int profileIndex = static_cast<int>(s->profileIndex);
    *profileText = PoolText(static_cast<UiTextId>(info.ProfileIndexToTextId(profileIndex)));
    *name = s->name;
    if (profileIndex == kPanIndex || profileIndex == kPanUserIndex ||
        profileIndex == kPanGroupIndex) {
        *port = PoolText(kNetworkPortText);
        return TRUE;
    }
    const std::string_view text(s->name);
    for (size_t open = text.find('('); open != std::string_view::npos;
         open = text.find('(', open + 1)) {
        const std::string_view inside = text.substr(open + 1, text.find(')', open) - open - 1);
        if (inside.starts_with("COM") || inside.starts_with("LPT")) {
            CStr found(std::string(inside).c_str());
            found.TrimLeft();
            found.TrimRight();
            *port = found;
            break;
        }
    }
    if (port->IsEmpty()) {
        *port = PoolText(static_cast<UiTextId>(info.ProfileIndexToTextId2(profileIndex)));
    }
    return TRUE;
}

BOOL CApRecord::SetProfileValue(int property, int slot, DWORD value) {
    ApProfileSlot* s = Slot(slot);
    if (s == nullptr) {
        return FALSE;
    }
    switch (property) {
        case kRpConnectionHandle:
            s->connectionHandle = value;
            return TRUE;
        case kRpTicket:
            s->ticket = value;
            return TRUE;
        case kRpIgnore:
            s->ignore = value;
            return TRUE;
        case kRpProfileIndex:
            s->profileIndex = value;
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL CApRecord::SetProfileName(int slot, LPCSTR name) {
    ApProfileSlot* s = Slot(slot);
    if (s == nullptr) {
        return FALSE;
    }
    TakeSlotName(s->name, name != nullptr ? name : "", sizeof(s->name));
    return TRUE;
}

void CApRecord::ClearSlots() {
    std::memset(m_Slots, 0, sizeof(m_Slots));
}

void CApRecord::SetSlotsFromRows(const ProfileTableEntry* rows) {
    ClearSlots();
    for (int slot = 0; slot < kSlots && rows[slot].value != 0; ++slot) {
        m_Slots[slot].profileIndex = rows[slot].value;
        TakeSlotName(m_Slots[slot].name, rows[slot].name, sizeof(rows[slot].name));
    }
}

void CApRecord::MergeProfileTable(const ProfileTableEntry* rows) {
    ApProfileSlot old[kSlots];
    std::memcpy(old, m_Slots, sizeof(old));
    SetSlotsFromRows(rows);
    for (const ApProfileSlot& kept : old) {
        if (kept.connectionHandle == 0) {
            continue;
        }
        int slot = FindSlot(kept.profileIndex, kept.name);
        if (slot < 0) {
            slot = SlotCount();
            if (slot == kSlots) {
                continue;
            }
            m_Slots[slot].profileIndex = kept.profileIndex;
            std::memcpy(m_Slots[slot].name, kept.name, sizeof(kept.name));
        }
        m_Slots[slot].connectionHandle = kept.connectionHandle;
        m_Slots[slot].ticket = kept.ticket;
        m_Slots[slot].ignore = kept.ignore;
    }
}

void CApRecord::CopySlotsOut(ApProfileSlot* slots) const {
    std::memcpy(slots, m_Slots, sizeof(m_Slots));
}

void CApRecord::CopyRowsOut(ProfileTableEntry* rows) const {
    for (int slot = 0; slot < kSlots; ++slot) {
        rows[slot].value = m_Slots[slot].profileIndex;
        std::memcpy(rows[slot].name, m_Slots[slot].name, sizeof(rows[slot].name));
    }
}

BOOL CApRecord::RemoveSlot(int slot) {
    if (Slot(slot) == nullptr) {
        return FALSE;
    }
    std::memmove(&m_Slots[slot], &m_Slots[slot + 1], sizeof(ApProfileSlot) * (kSlots - slot - 1));
    std::memset(&m_Slots[kSlots - 1], 0, sizeof(ApProfileSlot));
    return TRUE;
}

template <typename Match>
int CApRecord::FindSlotWhere(Match match) const {
    for (int slot = 0; slot < SlotCount(); ++slot) {
        if (match(m_Slots[slot])) {
            return slot;
        }
    }
    return -1;
}

int CApRecord::FindSlot(DWORD profileIndex, LPCSTR name) const {
    return FindSlotWhere([&](const ApProfileSlot& s) {
        return s.profileIndex == profileIndex &&
               (name == nullptr || std::strcmp(s.name, name) == 0);
    });
}

int CApRecord::FindUnconnectedSlot(DWORD profileIndex, LPCSTR name) const {
    return FindSlotWhere([&](const ApProfileSlot& s) {
        return s.connectionHandle == 0 && s.profileIndex == profileIndex &&
               (name == nullptr || std::strcmp(s.name, name) == 0);
    });
}

int CApRecord::FindConnectedSlot(DWORD profileIndex) const {
    return FindSlotWhere([&](const ApProfileSlot& s) {
        return s.connectionHandle != 0 && s.ignore == 0 && s.profileIndex == profileIndex;
    });
}

int CApRecord::FindSlotByTicket(DWORD ticket) const {
    return FindSlotWhere([&](const ApProfileSlot& s) { return s.ticket == ticket; });
}

int CApRecord::FindSlotByHandle(DWORD connectionHandle) const {
    return FindSlotWhere(
        [&](const ApProfileSlot& s) { return s.connectionHandle == connectionHandle; });
}

int CApRecord::FindSlotWithTicket() const {
    return FindSlotWhere([](const ApProfileSlot& s) { return s.ticket != 0; });
}

int CApRecord::FindConnectedIgnoreSlot(DWORD profileIndex) const {
    return FindSlotWhere([&](const ApProfileSlot& s) {
        return s.ignore != 0 && s.connectionHandle != 0 && s.profileIndex == profileIndex;
    });
}

DWORD CApRecord::FirstConnectionHandle() const {
    const int slot = FindSlotWhere([](const ApProfileSlot& s) { return s.connectionHandle != 0; });
    return slot >= 0 ? m_Slots[slot].connectionHandle : 0;
}

BOOL CApRecord::HandleHasNoTicket(DWORD connectionHandle) const {
    const int slot = FindSlotByHandle(connectionHandle);
    return slot >= 0 && m_Slots[slot].ticket == 0;
}

BOOL CApRecord::SetConnectionByTicket(DWORD ticket, DWORD connectionHandle) {
    const int slot = FindSlotByTicket(ticket);
    if (slot < 0 || m_Slots[slot].connectionHandle != 0) {
        return FALSE;
    }
    m_Slots[slot].connectionHandle = connectionHandle;
    return TRUE;
}

BOOL CApRecord::HasSeveralConnections() const {
    int connected = 0;
    for (int slot = 0; slot < SlotCount(); ++slot) {
        connected += m_Slots[slot].connectionHandle != 0 ? 1 : 0;
    }
    return connected > 1;
}

BOOL CApRecord::ConnectionEnded(DWORD connectionHandle) {
    const int slot = FindSlotByHandle(connectionHandle);
    if (slot < 0) {
        return FALSE;
    }
    m_Slots[slot].connectionHandle = 0;
    m_Slots[slot].ticket = 0;
    if (m_Slots[slot].ignore != 0) {
        RemoveSlot(slot);
    }
    return TRUE;
}

void CApRecord::ResetConnections() {
    for (int slot = SlotCount() - 1; slot >= 0; --slot) {
        m_Slots[slot].connectionHandle = 0;
        m_Slots[slot].ticket = 0;
        if (m_Slots[slot].ignore != 0) {
            RemoveSlot(slot);
        }
    }
}

BOOL CApRecord::ClearTicket(DWORD connectionHandle) {
    const int slot = FindSlotByHandle(connectionHandle);
    if (slot < 0) {
        return FALSE;
    }
    m_Slots[slot].ticket = 0;
    return TRUE;
}

DWORD CApRecord::GetInt(int property) const {
    switch (property) {
        case kRpEncryption:
            return m_Encryption;
        case kRpPowerControl:
            return m_PowerControl;
        case kRpRemoveFromHabitats:
            return m_RemoveFromHabitats;
        case kRpLinkKeyKnown:
            return m_LinkKeyKnown;
        case kRpSupportedProfiles:
            return m_SupportedProfiles;
        case kRpClassOfDevice:
            return m_ClassOfDevice;
        case kRpPicture:
            return m_Picture;
        case kRpMasterSlave:
            return m_MasterSlave;
        case kRpConnectedProfiles:
            return m_ConnectedProfiles;
        case kRpFilled:
            return m_Filled;
        case kRpLmpVersion:
            return m_LmpVersion;
        case kRpLmpSubVersion:
            return m_LmpSubVersion;
        case kRpCompanyId:
            return m_CompanyId;
        case kRpLinkQuality:
            return m_LinkQuality;
        case kRpActive:
            return m_Active;
        case kRpApProfileMask:
            return m_ApProfileMask;
        case kRpForgetLinkKey:
            return m_ForgetLinkKey;
        default:
            return 0;
    }
}

BOOL CApRecord::SetInt(int property, DWORD value) {
    DWORD* field = nullptr;
    switch (property) {
        case kRpEncryption:
            field = &m_Encryption;
            break;
        case kRpPowerControl:
            field = &m_PowerControl;
            break;
        case kRpRemoveFromHabitats:
            field = &m_RemoveFromHabitats;
            break;
        case kRpLinkKeyKnown:
            field = &m_LinkKeyKnown;
            break;
        case kRpSupportedProfiles:
            field = &m_SupportedProfiles;
            break;
        case kRpClassOfDevice:
            field = &m_ClassOfDevice;
            break;
        case kRpPicture:
            field = &m_Picture;
            break;
        case kRpMasterSlave:
            field = &m_MasterSlave;
            break;
        case kRpConnectedProfiles:
            field = &m_ConnectedProfiles;
            break;
        case kRpFilled:
            field = &m_Filled;
            break;
        case kRpLmpVersion:
            field = &m_LmpVersion;
            break;
        case kRpLmpSubVersion:
            field = &m_LmpSubVersion;
            break;
        case kRpCompanyId:
            field = &m_CompanyId;
            break;
        case kRpLinkQuality:
            field = &m_LinkQuality;
            break;
        case kRpActive:
            field = &m_Active;
            break;
        case kRpApProfileMask:
            field = &m_ApProfileMask;
            break;
        case kRpForgetLinkKey:
            field = &m_ForgetLinkKey;
            break;
        default:
            return FALSE;
    }
    *field = value;
    return TRUE;
}

LPCSTR CApRecord::GetText(int property) {
    switch (property) {
        case kRpName:
            if (m_Name.IsUtf8(m_Name.GetBuffer())) {
                m_Name.Utf8ToAnsi();
            }
            return m_Name.GetBuffer();
        case kRpComment:
            return m_Comment.GetBuffer();
        case kRpAddress:
            return m_Address.ToString();
        default:
            return nullptr;
    }
}

BOOL CApRecord::TextEquals(int property, LPCSTR text) {
    LPCSTR own = property == kRpName || property == kRpComment ? GetText(property) : nullptr;
    return own != nullptr && text != nullptr && std::strcmp(own, text) == 0;
}

BOOL CApRecord::SetText(int property, LPCSTR text) {
    switch (property) {
        case kRpName:
            m_Name = text != nullptr ? text : "";
            return TRUE;
        case kRpComment:
            m_Comment = text != nullptr ? text : "";
            return TRUE;
        case kRpAddress:
            return m_Address.Parse(text);
        default:
            return FALSE;
    }
}

void CApRecord::TouchLastAccessTime() {
    GetLocalTime(&m_LastAccess);
}

void CApRecord::GetLinkkey(BYTE* key) const {
    std::memcpy(key, m_LinkKey, sizeof(m_LinkKey));
}

BOOL CApRecord::SetLinkkey(const BYTE* key, int length) {
    if (key == nullptr) {
        if (length != 0) {
            return FALSE;
        }
        std::memset(m_LinkKey, 0, sizeof(m_LinkKey));
        m_LinkKeyKnown = 0;
        return TRUE;
    }
    if (length < 0 || length > kLinkKeySize) {
        return FALSE;
    }
    BYTE padded[kLinkKeySize] = {};
    std::memcpy(padded, key, static_cast<size_t>(length));
    if (std::memcmp(padded, m_LinkKey, sizeof(padded)) == 0) {
        return FALSE;
    }
    std::memcpy(m_LinkKey, padded, sizeof(padded));
    m_LinkKeyKnown = 1;
    return TRUE;
}

void CApRecord::UpdateHasConnected() {
    m_HasConnected =
        FindSlotWhere([](const ApProfileSlot& s) { return s.connectionHandle != 0; }) >= 0 ? 1 : 0;
}

BOOL CApRecord::AddHabitat(LPCSTR name) {
    return m_Habitats.Add(name, -1);
}

BOOL CApRecord::HasHabitat(LPCSTR name) {
    int index = 0;
    return m_Habitats.Find(name, &index);
}

void CApRecord::ReleaseUse() {
    if (m_UseCount > 0) {
        --m_UseCount;
    }
}

void CApRecord::UpdateSupportedProfiles() {
    const CBtInfo info;
    m_SupportedProfiles = 0;
    for (int slot = 0; slot < SlotCount(); ++slot) {
        m_SupportedProfiles |=
            info.ProfileIndexToMask(static_cast<int>(m_Slots[slot].profileIndex));
    }
}

void CApRecord::UpdateApProfileMask(BOOL withoutSerial) {
    UpdateSupportedProfiles();
    m_ApProfileMask = m_SupportedProfiles;
    if (withoutSerial) {
        m_ApProfileMask &= ~kSerialBits;
    }
}

void CApRecord::UpdateProfileMask4(DWORD mask) {
    const DWORD serial = CBtInfo().ProfileIndexToMask(4);
    UpdateSupportedProfiles();
    UpdateApProfileMask((serial & mask) != 0 && (serial & m_SupportedProfiles) != 0);
}

CApList::CApList() {
    SetDeleteData(0);
}

template <typename Match>
CApRecord* CApList::FindWhere(Match match, int* indexOut) {
    return FindInList<CApRecord>(*this, m_lock, match, indexOut);
}

CApRecord* CApList::GetAt(int index) {
    classlib::CritSecLock hold(m_lock);
    return index >= 0 && index < GetCount() ? static_cast<CApRecord*>(GetData(index)) : nullptr;
}

CApRecord* CApList::FindByAddress(LPCSTR address, int* indexOut) {
    CBdAddress wanted;
    wanted.Parse(address);
    return FindWhere(
        [&](const CApRecord& record) { return record.IsAddress(wanted.GetBytes()) != 0; },
        indexOut);
}

CApRecord* CApList::FindByTicket(DWORD ticket) {
    return FindWhere([&](const CApRecord& record) { return record.FindSlotByTicket(ticket) >= 0; },
                     nullptr);
}

CApRecord* CApList::FindByConnectionHandle(DWORD connectionHandle) {
    return FindWhere(
        [&](const CApRecord& record) { return record.FindSlotByHandle(connectionHandle) >= 0; },
        nullptr);
}

CApRecord* CApList::AddOrUpdateFromListItem(const CListItemAdapter& row) {
    classlib::CritSecLock hold(m_lock);
    CApRecord* record = FindByAddress(row.m_address.GetBuffer(), nullptr);
    if (record == nullptr) {
        record = new CApRecord;
        AddElement(record);
    }
    record->FromListItem(row);
    return record;
}

CApRecord* CApList::AddOrUpdateFromRemoteData(const RemoteDataRecord& older) {
    classlib::CritSecLock hold(m_lock);
    CStr address;
    TakeRecordText(address, older.key);
    CApRecord* record = FindByAddress(address.GetBuffer(), nullptr);
    if (record != nullptr) {
        record->FromRemoteDataRecord(older);
        return record;
    }
    record = new CApRecord;
    record->FromRemoteDataRecord(older);
    AddElement(record);
    return record;
}

void CApList::ResetStates() {
    classlib::CritSecLock hold(m_lock);
    for (CBaseObject* data = GetFirstData(); data != nullptr; data = GetNextData()) {
        auto* record = static_cast<CApRecord*>(data);
        record->SetHasConnected(0);
        record->SetInt(kRpLinkQuality, 0);
        record->SetInt(kRpConnectedProfiles, 0);
        record->ResetConnections();
    }
}

BOOL CApList::AddIfNew(CApRecord* record, int position) {
    classlib::CritSecLock hold(m_lock);
    if (record == nullptr ||
        FindWhere(
            [&](const CApRecord& held) { return held.IsAddress(record->GetAddressBytes()) != 0; },
            nullptr) != nullptr) {
        return FALSE;
    }
    return position < 0 ? AddElement(record) : InsertAt(position, record);
}
