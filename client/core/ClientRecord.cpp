#include "client/core/ClientRecord.h"

#include <cstring>

#include "client/core/Habitat.h"
#include "client/core/PipePaket.h"
#include "client/core/RecordText.h"
#include "lib/classlib/CritSec.h"

namespace {

WORD U16At(const BYTE* block, size_t offset) {
    WORD value;
    std::memcpy(&value, block + offset, sizeof(value));
    return value;
}

}  // namespace

void CClientRecord::ReleaseUse() {
    if (m_UseCount > 0) {
        --m_UseCount;
    }
}

void CClientRecord::FromInfoBlock(const BYTE* block) {
    char name[255];
    std::memcpy(name, block + 68, sizeof(name));
    TakeRecordText(m_Name, name);
    if (m_Comment.IsEmpty()) {
        m_Comment = m_Name;
    }
    m_Address.Set(block + 54);
    const BYTE* features = block + 36;
    m_Encryption = (features[0] >> 2) & 1;
    m_MasterSlave = (features[0] >> 5) & 1;
    m_PowerControl = (features[2] >> 2) & 1;
    for (int i = 0; i < 8; ++i) {
        m_LmpFeatures[i] = features[i];
    }
    m_Versions[0] = U16At(block, 44);
    m_Version = U16At(block, 46);
    m_Versions[1] = U16At(block, 48);
    m_Versions[2] = U16At(block, 50);
    m_Versions[3] = U16At(block, 52);
    std::memcpy(m_VersionText, block + 323, kVersionTextLength);
    m_VersionText[kVersionTextLength] = '\0';
}

BOOL CClientRecord::SetText(int property, LPCSTR text) {
    LPCSTR value = text != nullptr ? text : "";
    switch (property) {
        case kCpName:
            m_Name = value;
            return TRUE;
        case kCpComment:
            m_Comment = value;
            return TRUE;
        case kCpHabitatName:
            m_HabitatName = value;
            return TRUE;
        case kCpAddress:
            return m_Address.Parse(value);
        default:
            return FALSE;
    }
}

BOOL CClientRecord::SetInt(int property, DWORD value) {
    DWORD* field = nullptr;
    switch (property) {
        case kCpAutostartGui:
            field = &m_AutostartGui;
            break;
        case kCpAutoConnect:
            field = &m_AutoConnect;
            break;
        case kCpInquiryScan:
            field = &m_InquiryScan;
            break;
        case kCpEncryption:
            field = &m_Encryption;
            break;
        case kCpMasterSlave:
            field = &m_MasterSlave;
            break;
        case kCpPowerControl:
            field = &m_PowerControl;
            break;
        case kCpVersion:
            field = &m_Version;
            break;
        case kCpState:
            field = &m_State;
            break;
        case kCpPoolValue:
            field = &m_PoolValue;
            break;
        case kCpProfileMask:
            field = &m_ProfileMask;
            break;
        case kCpDeviceHandle:
            field = &m_DeviceHandle;
            break;
        case kCpIncomingCall:
            field = &m_IncomingCall;
            break;
        case kCpShowSwitchBox:
            field = &m_ShowSwitchBox;
            break;
        default:
            return FALSE;
    }
    *field = value;
    return TRUE;
}

DWORD CClientRecord::GetInt(int property) const {
    switch (property) {
        case kCpAutostartGui:
            return m_AutostartGui;
        case kCpAutoConnect:
            return m_AutoConnect;
        case kCpInquiryScan:
            return m_InquiryScan;
        case kCpEncryption:
            return m_Encryption;
        case kCpMasterSlave:
            return m_MasterSlave;
        case kCpPowerControl:
            return m_PowerControl;
        case kCpShowSwitchBox:
            return m_ShowSwitchBox;
        default:
            return 0;
    }
}

DWORD CClientRecord::GetInt2(int property) const {
    switch (property) {
        case kCpVersion:
            return m_Version;
        case kCpState:
            return m_State;
        case kCpPoolValue:
            return m_PoolValue;
        case kCpProfileMask:
            return m_ProfileMask;
        default:
            return 0;
    }
}

LPCSTR CClientRecord::GetText(int property) {
    switch (property) {
        case kCpName:
            return m_Name.GetBuffer();
        case kCpComment:
            return m_Comment.GetBuffer();
        case kCpHabitatName:
            return m_HabitatName.GetBuffer();
        case kCpAddress:
            return m_Address.ToString();
        default:
            return nullptr;
    }
}

void CClientRecord::SetHabitat(CHabitat* habitat) {
    m_Habitat = habitat;
    m_HabitatName = habitat != nullptr ? habitat->GetName() : "";
}

void CClientRecord::ToClientDataRecord(cfgstore::ClientDataRecord& record) {
    std::memset(&record, 0, sizeof(record));
    SetPipeText(record.key, m_Address.ToString());
    SetPipeText(record.name, m_Name.GetBuffer());
    SetPipeText(record.comment, m_Comment.GetBuffer());
    record.inquiryScan = m_InquiryScan;
    record.autoConnect = m_AutoConnect;
    record.incomingCall = m_IncomingCall;
    SetPipeText(record.currentHabitat, m_HabitatName.GetBuffer());
    record.autostartGui = m_AutostartGui;
    record.showSwitchBox = m_ShowSwitchBox;
}

void CClientRecord::FromClientDataRecord(const cfgstore::ClientDataRecord& record) {
    CStr address;
    TakeRecordText(address, record.key);
    m_Address.Parse(address.GetBuffer());
    TakeRecordText(m_Name, record.name);
    TakeRecordText(m_Comment, record.comment);
    m_InquiryScan = record.inquiryScan;
    m_AutoConnect = record.autoConnect;
    m_IncomingCall = record.incomingCall;
    TakeRecordText(m_HabitatName, record.currentHabitat);
    m_AutostartGui = record.autostartGui;
    m_ShowSwitchBox = record.showSwitchBox;
}

template <typename Match>
CClientRecord* CClientList::FindWhere(Match match, int* indexOut) {
    return FindInList<CClientRecord>(*this, m_lock, match, indexOut);
}

CClientRecord* CClientList::GetAt(int index) {
    classlib::CritSecLock hold(m_lock);
    return index >= 0 && index < GetCount() ? static_cast<CClientRecord*>(GetData(index)) : nullptr;
}

CClientRecord* CClientList::FindByDeviceHandle(DWORD deviceHandle) {
    return FindWhere([&](const CClientRecord& r) { return r.GetDeviceHandle() == deviceHandle; },
                     nullptr);
}

CClientRecord* CClientList::FindByAddressText(LPCSTR address) {
    CBdAddress parsed;
    parsed.Parse(address);
    return FindByAddress(parsed.GetBytes());
}

CClientRecord* CClientList::FindByAddress(const BYTE* bytes) {
    return FindWhere([&](const CClientRecord& r) { return r.IsAddress(bytes) != 0; }, nullptr);
}

CClientRecord* CClientList::AddOrUpdateDevice(LPCSTR address, DWORD deviceHandle) {
    classlib::CritSecLock hold(m_lock);
    CClientRecord* record = deviceHandle != 0 ? FindByDeviceHandle(deviceHandle) : nullptr;
    if (record == nullptr) {
        record = FindByAddressText(address);
    }
    if (record == nullptr && GetCount() > 0) {
        record = GetAt(0);
        record->SetText(kCpAddress, address);
    }
    if (record == nullptr) {
        record = new CClientRecord;
        record->SetText(kCpAddress, address);
        AddElement(record);
    }
    record->SetInt(kCpDeviceHandle, deviceHandle);
    record->SetInt(kCpState, deviceHandle != 0 ? kAdapterPresent : kAdapterAbsent);
    return record;
}

BOOL CClientList::SetNameByAddress(const BYTE* bytes, LPCSTR name) {
    if (bytes == nullptr) {
        return FALSE;
    }
    classlib::CritSecLock hold(m_lock);
    CClientRecord* record = FindByAddress(bytes);
    if (record == nullptr) {
        record = new CClientRecord;
        record->SetAddress(bytes);
        AddElement(record);
    }
    return record->SetText(kCpName, name);
}

BOOL CClientList::DeleteByAddress(LPCSTR address) {
    CBdAddress parsed;
    parsed.Parse(address);
    classlib::CritSecLock hold(m_lock);
    int index = -1;
    if (FindWhere([&](const CClientRecord& r) { return r.IsAddress(parsed.GetBytes()) != 0; },
                  &index) == nullptr) {
        return FALSE;
    }
    return DeleteElement(index);
}
