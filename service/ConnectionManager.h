#pragma once
// CConnectionManager: the service's Bluetooth side. It turns the client's requests into stack
// requests, the stack's confirmations and indications into records for the client, keeps one
// management connection and a profile connection table per adapter, pushes stored link keys and
// profile defaults into the stack, runs the automatic profile connections, stores the link keys
// the stack reports (sealed, never shown to the client) and runs the remote device check.
//
// The management role (PINs, incoming-connection answers, stored pairings and defaults, the
// adapter's name and reachability) is served only to a client whose account is SYSTEM or an
// Administrator; another client is refused with result 5 and the stack's questions are answered
// as if no client were attached.
#include <cstdint>
#include <memory>

#include "service/ConfigDispatcher.h"
#include "service/RemoteCheck.h"
#include "service/StackLayer.h"

inline constexpr uint32_t kRefusedAccess = 5;          // ERROR_ACCESS_DENIED
inline constexpr uint32_t kUnknownSlci = 8194;         // a profile disconnect for an SLCI not in the table
inline constexpr uint16_t kIncomingRefused = 25858;    // Passive-Connect Mode reason: refused

class CNameListWorker;

class CConnectionManager : public CConfigDispatcher, public CStackEvents {
public:
    CConnectionManager();
    ~CConnectionManager() override;

    void ScheduleProfileNameList(StackConnection* connection) override;
    virtual void CollectAutoConnectProfiles(CBtDevice& adapter);
    virtual void SendProfileNameList(StackConnection* connection, bool withProfiles, bool withLinkKeys);

    // Type 0 and Type 1 requests of the client.
    void OnCallClientRequest(const PipePaket& record);
    void OnServiceRequest(const PipePaket& record);
    // After a resume from suspend: every adapter's connection table cleared and its management
    // connection set up again as after its activation.
    void OnPowerResume();

    // CStackEvents.
    void OnDeviceArrival(XpliDeviceEntry* entry, const uint8_t address[6], const char* serial) override;
    void OnDeviceRemoval(XpliDeviceEntry* entry) override;
    void OnManagementConnectConf(StackConnection* connection, uint32_t info) override;
    void OnManagementConnectInd(StackConnection* connection, uint32_t info) override;
    void OnManagementDisconnectConf(StackConnection* connection, uint32_t info) override;
    void OnManagementDisconnectInd(StackConnection* connection, uint32_t reason) override;
    void OnProfileNameList(StackConnection* connection, const ProfileNameEntry* entries, uint32_t count) override;
    void OnProfileConnectConf(StackConnection* connection, uint32_t info, uint32_t slci, uint16_t number) override;
    void OnProfileConnectInd(StackConnection* connection, const ProfileConnectInd& ind) override;
    void OnProfileDisconnectConf(StackConnection* connection, uint32_t info, uint16_t number) override;
    void OnProfileDisconnectInd(StackConnection* connection, const ProfileDisconnectInd& ind) override;
    void OnInquiryConf(StackConnection* connection, uint32_t info) override;
    void OnInquiryResult(StackConnection* connection, const uint8_t address[6], uint32_t deviceClass) override;
    void OnInquiryStopConf(StackConnection* connection, uint32_t info) override;
    void OnInquiryStopInd(StackConnection* connection, uint32_t info) override;
    void OnClientInfoConf(StackConnection* connection, const ClientInfoBlock& block) override;
    void OnLocalNameConf(StackConnection* connection, uint32_t info, uint16_t number, const char* name) override;
    void OnRemoteName(StackConnection* connection, uint32_t remotePlci, const char* name, uint32_t info) override;
    void OnLocalStatistics(StackConnection* connection, uint32_t slci, uint32_t info,
                           const StackStatistics& statistics) override;
    void OnRemoteStatisticsConf(StackConnection* connection, uint32_t info) override;
    void OnRemoteStatistics(StackConnection* connection, uint32_t slci, const StackStatistics& statistics) override;
    void OnDataTestConf(StackConnection* connection, uint32_t kind, uint32_t value1, uint32_t info) override;
    void OnPassiveConnectModeConf(StackConnection* connection, uint32_t info) override;
    void OnIncomingQuery(StackConnection* connection, uint16_t profile, const uint8_t address[6]) override;
    void OnPinRequest(StackConnection* connection, const uint8_t address[6], uint32_t handle) override;
    void OnLinkKey(StackConnection* connection, const uint8_t address[6], const uint8_t* key) override;
    void OnScanConfigConf(StackConnection* connection, uint32_t info) override;
    void OnCheckEvent(uint32_t event, uint32_t info) override;
    void OnCheckFeatures(uint32_t features, uint32_t features2) override;
    void OnCheckVersion(uint16_t lmpVersion, uint16_t lmpSubversion, uint16_t companyId) override;
    bool OnCheckService(uint16_t profile, const char* name, size_t length) override;

protected:
    void SendDeviceArrived(CBtDevice& adapter) override;
    void SendProfileConnectInd(CBtDevice& adapter, const ProfileSlot& slot) override;
    void ForgetCheck() override;
    void ApplyAdapterSettings(CBtDevice& adapter) override;

private:
    // The check's requests and records.
    class CheckLink : public CheckTransport {
    public:
        explicit CheckLink(CConnectionManager& manager) : m_manager(manager) {}
        DWORD Connect(const uint8_t address[6], uint32_t& handle) override;
        DWORD ReadRemoteName() override;
        DWORD ReadRemoteFeatures() override;
        DWORD ReadRemoteVersion() override;
        DWORD AskService(uint16_t profile) override;
        bool HasPlci() override;
        DWORD Disconnect() override;
        void FreeConnection() override;
        void Abandon() override;
        void StartConfirmed(const uint8_t address[6]) override;
        void StopConfirmed() override;
        void Report(uint32_t result, const CheckResultRecord& record) override;

        StackConnection* management = nullptr;
        StackConnection* check = nullptr;

    private:
        CConnectionManager& m_manager;
    };

    // Records for the client.
    PipePaket CallRecord(uint32_t code, uint32_t result, const StackConnection* connection) const;
    void SendCall(uint32_t code, uint32_t result, const StackConnection* connection);
    void SendService(uint32_t code, uint32_t result, const StackConnection* connection, const uint8_t* address = nullptr);
    // A question of the stack to the client (PIN, incoming connection): the address and the
    // values at +32 and +36.
    void AskClient(uint32_t code, StackConnection* c, const uint8_t address[6], uint32_t at32, uint32_t at36);
    void LogUnknown(const char* what, int caller);
    // The adapter of a management connection; logs "Unknown Connection Handle received." with
    // `caller` when there is none.
    CBtDevice* AdapterOf(StackConnection* connection, int caller);

    void ActivateManagement(CBtDevice& adapter);
    bool RetryManagement(CBtDevice& adapter, StackConnection* failed, const char* what, uint32_t info);
    void RunAutoConnect(CBtDevice& adapter);
    DWORD ProfileConnect(StackConnection* connection, uint32_t profile, const char* remoteName, const uint8_t* address,
                         const char* localName, uint32_t ticket, bool automatic);
    void OnProfileConnectReq(const PipePaket& record, StackConnection* connection);
    void OnProfileDisconnectReq(const PipePaket& record, StackConnection* connection);
    void OnStartVerify(const PipePaket& record, StackConnection* connection);
    void OnStopVerify(const PipePaket& record, StackConnection* connection);
    void OnDriverTable(const PipePaket& record, StackConnection* connection);
    void OnDeleteLinkKey(const PipePaket& record);
    void RemoveAdapter(CBtDevice& adapter);
    void UpdateRemoteName(CBtDevice& adapter, uint32_t remotePlci, const char* name);
    bool IsKnownLinkKey(const uint8_t address[6]);
    void StoreLinkKey(const uint8_t address[6], const uint8_t* key);
    // The configuration store's key for an address, into the entry.
    void TakeStoredKey(ProfileNameEntry& entry);

    uint64_t m_offeredProfiles = 0;
    uint64_t m_wantedProfiles = 0;
    bool m_driverTableInProgress = false;
    uint32_t m_retries = 0;
    uint16_t m_nameReadNumber = 0;
    bool m_nameReadPending = false;
    CheckLink m_checkLink{*this};
    CRemoteCheck m_check{m_checkLink};
    std::unique_ptr<CNameListWorker> m_nameListWorker;
};
