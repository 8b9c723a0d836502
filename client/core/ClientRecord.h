#pragma once
// CClientRecord: the client's record of one local adapter the stack service reports: address,
// names, the settings the service stores for it, the adapter information, its device handle and
// state and its current habitat. CClientList holds them; its first record is the current client.
#include "lib/classlib/BdAddress.h"
#include "lib/classlib/List.h"
#include "lib/classlib/Str.h"
#include "lib/shared/cfgstore/Records.h"
#include "platform/win32/windows.h"

class CHabitat;

// Property ids of CClientRecord.
enum ClientPropertyId : int {
    kCpAutostartGui = 1050,
    kCpAutoConnect = 1051,
    kCpInquiryScan = 1052,
    kCpEncryption = 1053,  // 1053-1055: features of the adapter
    kCpMasterSlave = 1054,
    kCpPowerControl = 1055,
    kCpName = 1056,
    kCpComment = 1057,
    kCpHabitatName = 1058,
    kCpVersion = 1059,
    kCpState = 1060,
    kCpPoolValue = 1061,
    kCpProfileMask = 1062,
    kCpDeviceHandle = 1063,
    kCpIncomingCall = 1064,
    kCpAddress = 1065,
    kCpShowSwitchBox = 1066,
};

// Adapter states of 1060.
inline constexpr DWORD kAdapterPresent = 242;
inline constexpr DWORD kAdapterAbsent = 243;

// The adapter information block of ID_INFO_CLIENT_CONF.
inline constexpr size_t kInfoBlockSize = 420;

class CClientRecord : public CBaseObject {
public:
    static constexpr int kVersionTextLength = 17;

    void AddUse() { ++m_UseCount; }
    void ReleaseUse();
    int GetUseCount() const { return m_UseCount; }
    void SetAddress(const BYTE* bytes) { m_Address.Set(bytes); }
    // Name, address, features and versions from the adapter information; an empty comment
    // takes the name. The adapter's encryption, role switch and power control come from its
    // LMP features (byte 0 bit 2, byte 0 bit 5, byte 2 bit 2).
    virtual void FromInfoBlock(const BYTE* block);
    virtual BOOL SetText(int property, LPCSTR text);
    virtual BOOL SetInt(int property, DWORD value);
    BOOL IsAddress(const BYTE* bytes) const { return m_Address.IsEqual(bytes); }
    // 1050-1055 and 1066; 0 for other ids.
    virtual DWORD GetInt(int property) const;
    virtual LPCSTR GetText(int property);
    const BYTE* GetAddressBytes() const { return m_Address.GetBytes(); }
    // 1059-1062; 0 for other ids.
    virtual DWORD GetInt2(int property) const;
    DWORD GetDeviceHandle() const { return m_DeviceHandle; }
    DWORD GetIncomingCall() const { return m_IncomingCall; }
    LPCSTR GetVersionText() const { return m_VersionText; }
    // The current habitat (not owned) and its name as 1058.
    void SetHabitat(CHabitat* habitat);
    CHabitat* GetHabitat() const { return m_Habitat; }

    // The wire form the service stores, without the program path; and back.
    void ToClientDataRecord(cfgstore::ClientDataRecord& record);
    void FromClientDataRecord(const cfgstore::ClientDataRecord& record);

private:
    int m_UseCount = 0;
    DWORD m_AutostartGui = 1;
    DWORD m_AutoConnect = 1;
    DWORD m_InquiryScan = 1;
    DWORD m_Encryption = 0;
    DWORD m_MasterSlave = 0;
    DWORD m_PowerControl = 0;
    CBdAddress m_Address;
    CStr m_Name;
    CStr m_Comment;
    char m_VersionText[kVersionTextLength + 1] = {};
    CStr m_HabitatName;
    DWORD m_LmpFeatures[8] = {};
    DWORD m_Versions[4] = {};
    DWORD m_Version = 0;
    DWORD m_State = 0;
    DWORD m_PoolValue = 0;
    DWORD m_ProfileMask = 0;
    DWORD m_IncomingCall = 2;
    DWORD m_DeviceHandle = 0;
    CHabitat* m_Habitat = nullptr;
    DWORD m_ShowSwitchBox = 1;
};

// The local adapters; owns its records, every operation under the list's lock.
class CClientList : public CList {
public:
    CClientRecord* GetAt(int index);
    CClientRecord* FindByDeviceHandle(DWORD deviceHandle);
    CClientRecord* FindByAddressText(LPCSTR address);
    CClientRecord* FindByAddress(const BYTE* bytes);
    // The record of the handle, else of the address, else the first record re-addressed, else a
    // new one; it takes the handle and the state it implies.
    CClientRecord* AddOrUpdateDevice(LPCSTR address, DWORD deviceHandle);
    // Names the record of the address, appending one when there is none.
    BOOL SetNameByAddress(const BYTE* bytes, LPCSTR name);
    BOOL DeleteByAddress(LPCSTR address);

    CRITICAL_SECTION& Lock() { return m_lock; }

private:
    template <typename Match>
    CClientRecord* FindWhere(Match match, int* indexOut);
};
