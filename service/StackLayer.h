#pragma once
// The service's side of the stack message interface: zeqxpli loaded by name, the service
// registered as a stack application on every stack device that arrives, one receive thread per
// device, every confirmation and indication decoded and answered, the state of each logical
// connection the service opened, and one operation per request the service makes. Results go to
// the one manager (CStackEvents) that BtSvc_Init is given.
//
// Locks: the device-list lock, then the connection-list lock, never the other way round; none
// is held while the manager is called or while a thread is waited for.
//
// Handles: a device entry's and a connection's address travel to the client as handles of the
// process's handle table (platform/base/handle_table.h); BtSvc_FindConnection and
// BtSvc_FindDevice turn them back, checked against their lists.
#include <cstdint>

#include "drivers/stack/msg/btmsg.h"
#include "lib/access/zeqxpli.h"
#include "service/ServiceRegistry.h"

// Results of the layer.
inline constexpr DWORD kBtSvcInitFailed = 32769;
inline constexpr DWORD kBtSvcNoRecord = 32772;
inline constexpr DWORD kBtSvcEmptyList = 32773;
inline constexpr DWORD kBtSvcMissing = 32774;        // no device entry, address or PIN
inline constexpr DWORD kBtSvcPending = 32775;        // a client-information request is pending
inline constexpr DWORD kBtSvcBusy = 32776;           // a check or a data test of that kind runs
inline constexpr DWORD kBtSvcUnknownConnection = 32779;
inline constexpr DWORD kBtSvcConnectionLost = 32781;

inline constexpr uint16_t kManagementProfile = 59;
inline constexpr uint16_t kCheckProfile = 60;

struct XpliDeviceEntry {
    uint32_t connectionsRemain;
    uint16_t applId;
    XpliApplication* application;
    XpliDevice* device;
    uint32_t stop;
    HANDLE thread;
    uint32_t handle;  // the device number the client sees
};

enum class ConnectionState : uint32_t {
    Idle = 0,
    ConnectSent = 1,
    Confirmed = 2,  // PLCI known
    Active = 3,
    Disconnected = 4,  // DISCONNECT_CONF without an NCCI
    B3Connecting = 6,
    B3Ending = 7,
    B3Active = 8,
};

struct StackConnection {
    ConnectionState state;
    uint32_t active;
    uint32_t plci;
    uint32_t ncci;
    int16_t messageNumber;
    uint16_t lastInfo;
    uint16_t profile;
    XpliDeviceEntry* device;
    uint32_t handle;     // the device handle the client sees (management connections)
    uint32_t abandoned;  // freed once its disconnect is through
};

// Twelve u32 in the order the client gets them: receive values before transmit values.
struct StackStatistics {
    uint32_t sendPowerLevel, receiveRssi, signalNoiseRatio, lineQuality;
    uint32_t rxError, txError, rxPackets, txPackets, rxBytes, txBytes, connectionTime, info;
};
static_assert(sizeof(StackStatistics) == 48);

#pragma pack(push, 1)
// What ID_INFO_CLIENT_CONF carries at +32.
struct ClientInfoBlock {
    uint32_t info;
    uint8_t controllerProfile[64];
    char localName[255];
    char serialNumber[17];
    char manufacturer[64];
    uint32_t version[4];
};
#pragma pack(pop)
static_assert(sizeof(ClientInfoBlock) == 420);
static_assert(offsetof(ClientInfoBlock, serialNumber) == 323);
static_assert(offsetof(ClientInfoBlock, version) == 404);

// A Profile Connect indication's fields (texts NUL-terminated, at most 254 characters).
struct ProfileConnectInd {
    uint32_t slci;
    const uint8_t* address;  // 6 bytes
    uint16_t profile;
    const char* remoteProfileName;
    const char* deviceName;
    const char* profileName;
    uint32_t deviceClass;
};

struct ProfileDisconnectInd {
    uint32_t slci;
    const uint8_t* address;  // 6 bytes, or null
    uint16_t profile;
    const char* profileName;
    uint32_t info;
    const char* remoteProfileName;
};

// The manager's entry points. Each is called without any of the layer's locks held.
class CStackEvents {
public:
    virtual ~CStackEvents() = default;
    virtual void OnDeviceArrival(XpliDeviceEntry* entry, const uint8_t address[6], const char* serial) = 0;
    virtual void OnDeviceRemoval(XpliDeviceEntry* entry) = 0;
    virtual void OnManagementConnectConf(StackConnection* connection, uint32_t info) = 0;
    virtual void OnManagementConnectInd(StackConnection* connection, uint32_t info) = 0;
    virtual void OnManagementDisconnectConf(StackConnection* connection, uint32_t info) = 0;
    virtual void OnManagementDisconnectInd(StackConnection* connection, uint32_t reason) = 0;
    virtual void OnProfileNameList(StackConnection* connection, const ProfileNameEntry* entries, uint32_t count) = 0;
    virtual void ScheduleProfileNameList(StackConnection* connection) = 0;
    virtual void OnProfileConnectConf(StackConnection* connection, uint32_t info, uint32_t slci, uint16_t number) = 0;
    virtual void OnProfileConnectInd(StackConnection* connection, const ProfileConnectInd& ind) = 0;
    virtual void OnProfileDisconnectConf(StackConnection* connection, uint32_t info, uint16_t number) = 0;
    virtual void OnProfileDisconnectInd(StackConnection* connection, const ProfileDisconnectInd& ind) = 0;
    virtual void OnInquiryConf(StackConnection* connection, uint32_t info) = 0;
    virtual void OnInquiryResult(StackConnection* connection, const uint8_t address[6], uint32_t deviceClass) = 0;
    virtual void OnInquiryStopConf(StackConnection* connection, uint32_t info) = 0;
    virtual void OnInquiryStopInd(StackConnection* connection, uint32_t info) = 0;
    virtual void OnClientInfoConf(StackConnection* connection, const ClientInfoBlock& block) = 0;
    // `number` is the request's; `name` what the stack confirmed (empty when none).
    virtual void OnLocalNameConf(StackConnection* connection, uint32_t info, uint16_t number, const char* name) = 0;
    // A Read Remote Name result: the check's while it reads the name, else the manager's.
    virtual void OnRemoteName(StackConnection* connection, uint32_t remotePlci, const char* name, uint32_t info) = 0;
    virtual void OnLocalStatistics(StackConnection* connection, uint32_t slci, uint32_t info,
                                   const StackStatistics& statistics) = 0;
    virtual void OnRemoteStatisticsConf(StackConnection* connection, uint32_t info) = 0;
    virtual void OnRemoteStatistics(StackConnection* connection, uint32_t slci, const StackStatistics& statistics) = 0;
    virtual void OnDataTestConf(StackConnection* connection, uint32_t kind, uint32_t value1, uint32_t info) = 0;
    virtual void OnPassiveConnectModeConf(StackConnection* connection, uint32_t info) = 0;
    virtual void OnIncomingQuery(StackConnection* connection, uint16_t profile, const uint8_t address[6]) = 0;
    virtual void OnPinRequest(StackConnection* connection, const uint8_t address[6], uint32_t handle) = 0;
    // `key` is 16 bytes, or null when the stack reports the key gone.
    virtual void OnLinkKey(StackConnection* connection, const uint8_t address[6], const uint8_t* key) = 0;
    virtual void OnScanConfigConf(StackConnection* connection, uint32_t info) = 0;
    // The check connection's events (event numbers of the remote device check).
    virtual void OnCheckEvent(uint32_t event, uint32_t info) = 0;
    virtual void OnCheckFeatures(uint32_t features, uint32_t features2) = 0;
    virtual void OnCheckVersion(uint16_t lmpVersion, uint16_t lmpSubversion, uint16_t companyId) = 0;
    // One service of an SDP Client indication; false once the check keeps no more.
    virtual bool OnCheckService(uint16_t profile, const char* name, size_t length) = 0;
};

// Lifetime.
DWORD BtSvc_Init(CStackEvents* manager, const char* libraryName, SERVICE_STATUS_HANDLE statusHandle);
void BtSvc_Stop();
void BtSvc_Exit();
DWORD BtSvc_ServiceHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

// Handles from the client, checked against the lists; null when not listed.
StackConnection* BtSvc_FindConnection(uint32_t handle);
XpliDeviceEntry* BtSvc_FindDevice(uint32_t handle);
// Removes a device entry (and every connection still pointing at it).
void BtSvc_RemoveDevice(XpliDeviceEntry* entry);
uint32_t BtSvc_DeviceCount();
void BtSvc_ClearClientInfoPending();

// Requests. Each answers 0 when sent, else the error.
DWORD BtSvc_ManagementConnect(XpliDeviceEntry* entry, StackConnection** connection);
DWORD BtSvc_Disconnect(StackConnection* connection);
// Sends `count` entries in as many requests as they need; a query sends none.
DWORD BtSvc_ProfileNameList(StackConnection* connection, bool query, uint32_t count, const ProfileNameEntry* entries);
DWORD BtSvc_ProfileConnect(StackConnection* connection, uint16_t profile, const char* profileName,
                           const uint8_t* address, const char* destinationProfileName, uint16_t* number);
DWORD BtSvc_ProfileDisconnect(StackConnection* connection, uint32_t slci, uint16_t* number);
DWORD BtSvc_StartInquiry(StackConnection* connection);
DWORD BtSvc_StopInquiry(StackConnection* connection);
DWORD BtSvc_ClientInfo(StackConnection* connection);
DWORD BtSvc_SetLocalName(StackConnection* connection, const char* name, uint16_t* number = nullptr);
DWORD BtSvc_ReadRemoteStatistic(StackConnection* connection, uint32_t slci);
DWORD BtSvc_ReadLocalStatistic(StackConnection* connection, uint32_t slci);
DWORD BtSvc_SetPassiveConnectMode(StackConnection* connection, uint16_t profile, uint32_t mode);
DWORD BtSvc_PinResponse(StackConnection* connection, const uint8_t* address, const char* pin, uint32_t handle);
DWORD BtSvc_IncomingResponse(StackConnection* connection, uint16_t profile, const uint8_t* address, uint16_t reason);
DWORD BtSvc_ScanConfiguration(StackConnection* connection, uint32_t inquiryScan, uint32_t pageScan);
DWORD BtSvc_DataTest(StackConnection* connection, uint32_t kind, uint32_t value1, uint32_t value2, uint32_t value3);

// The remote device check's requests. The check connection lives on the management
// connection's device; its record is freed by BtSvc_FreeConnection.
DWORD BtSvc_CheckConnect(StackConnection* management, const uint8_t address[6], StackConnection** check);
DWORD BtSvc_ReadRemote(StackConnection* management, StackConnection* check, uint16_t selector);
DWORD BtSvc_AskService(StackConnection* check, uint16_t profile);
DWORD BtSvc_CheckDisconnect(StackConnection* check);
bool BtSvc_HasPlci(StackConnection* check);
void BtSvc_FreeConnection(StackConnection* connection);
// Disconnects a connection nobody follows any more; freed once the stack says it is gone.
void BtSvc_Abandon(StackConnection* connection);

// For the tests and the fuzzer: one decoded message as a device's receive thread handles it.
void BtSvc_HandleMessage(XpliDeviceEntry* entry, const BtMsgRecord& record);
