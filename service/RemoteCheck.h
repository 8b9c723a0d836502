#pragma once
// The remote device check: connect to a remote device, read its name, LMP features and version,
// ask its service discovery server profile by profile, disconnect, and hand the client one
// result record. One check runs at a time in the whole service.
//
// The machine decides; CheckTransport sends. The message layer implements the transport and
// feeds the machine the events of the check connection; the caller holds the manager's lock
// around every call.
#include <cstddef>
#include <cstdint>

#include "platform/win32/windows.h"

inline constexpr uint32_t kCheckMaxServices = 32;
inline constexpr size_t kCheckServiceNameSize = 52;  // at most 49 characters and the NUL
inline constexpr size_t kCheckRemoteNameSize = 255;
// Profiles 1, 2, 3, 4, 7, 8, 9, 10, 11, 13, 14 and 15: what a check without a mask asks for.
inline constexpr uint32_t kCheckDefaultProfiles = 0xEF9E;

#pragma pack(push, 1)
struct CheckServiceEntry {
    uint32_t profileId;
    char name[kCheckServiceNameSize];
};
static_assert(sizeof(CheckServiceEntry) == 56);

// The body of ID_VERIFY_IND.
struct CheckResultRecord {
    uint32_t deviceHandle;  // the management connection's handle that started the check
    uint32_t connection;    // the check connection's handle while it runs, 0 after
    uint8_t address[6];
    char name[kCheckRemoteNameSize];
    uint8_t pad269[3];
    uint32_t features;
    uint32_t features2;
    uint16_t lmpVersion;
    uint16_t lmpSubversion;
    uint16_t companyId;  // 0xFFFF until the version was read
    uint16_t pad286;
    uint32_t serviceCount;
    CheckServiceEntry services[kCheckMaxServices];
    uint8_t zero[60];
};
#pragma pack(pop)
static_assert(sizeof(CheckResultRecord) == 2144);
static_assert(offsetof(CheckResultRecord, name) == 14);
static_assert(offsetof(CheckResultRecord, features) == 272);
static_assert(offsetof(CheckResultRecord, companyId) == 284);
static_assert(offsetof(CheckResultRecord, serviceCount) == 288);
static_assert(offsetof(CheckResultRecord, services) == 292);
static_assert(offsetof(CheckResultRecord, zero) == 2084);

enum class CheckState : uint32_t {
    Idle = 0,
    Connecting = 1,
    ReadingName = 2,
    ReadingFeatures = 3,
    ReadingVersion = 4,
    Discovering = 5,
    DisconnectingDone = 6,
    Stopping = 7,
    DisconnectingFailed = 8,
};

enum class CheckEvent : uint32_t {
    Start = 0,
    Active = 1,        // the check connection is up
    NameDone = 2,
    FeaturesDone = 3,
    VersionDone = 4,
    DiscoveryDone = 5, // one profile asked
    Gone = 6,          // the check connection ended, or its CONNECT_REQ failed
    Stop = 7,
};

// The message layer's side of a check. Requests answer 0 when sent, else the error.
class CheckTransport {
public:
    virtual ~CheckTransport() = default;
    // Makes the check connection and sends its CONNECT_REQ; on success `handle` names it.
    virtual DWORD Connect(const uint8_t address[6], uint32_t& handle) = 0;
    virtual DWORD ReadRemoteName() = 0;
    virtual DWORD ReadRemoteFeatures() = 0;
    virtual DWORD ReadRemoteVersion() = 0;
    virtual DWORD AskService(uint16_t profile) = 0;
    virtual bool HasPlci() = 0;
    virtual DWORD Disconnect() = 0;
    virtual void FreeConnection() = 0;
    // Disconnects a connection the check no longer follows; the layer frees it once it is gone.
    virtual void Abandon() = 0;
    virtual void StartConfirmed(const uint8_t address[6]) = 0;  // ID_START_VERIFY_CONF, 0
    virtual void StopConfirmed() = 0;                            // ID_STOP_VERIFY_CONF, 0
    virtual void Report(uint32_t result, const CheckResultRecord& record) = 0;  // ID_VERIFY_IND
};

class CRemoteCheck {
public:
    explicit CRemoteCheck(CheckTransport& transport) : m_transport(transport) {}

    // 32776 while a check runs, else starts one and answers 0.
    DWORD Start(uint32_t deviceHandle, const uint8_t address[6], uint32_t profileMask);
    DWORD Stop();
    void OnEvent(CheckEvent event, uint32_t info);
    // Back to idle without a report (the client's status request, the last adapter gone); a
    // check connection still open is disconnected rather than left to the remote device.
    void Forget();

    CheckState State() const { return m_state; }
    bool IsRunning() const { return m_state != CheckState::Idle; }

    // What the stack's indications bring while the check runs.
    void KeepName(const char* name, size_t length);
    void KeepFeatures(uint32_t features, uint32_t features2);
    void KeepVersion(uint16_t lmpVersion, uint16_t lmpSubversion, uint16_t companyId);
    // False once 32 services are kept.
    bool AddService(uint16_t profile, const char* name, size_t length);

private:
    void OnSuccess(CheckEvent event);
    void Fail(CheckEvent event, DWORD error);
    void Request(CheckEvent event, CheckState next, DWORD (CheckTransport::*request)());
    void DiscoveryStep(CheckEvent event);
    void DisconnectOrFail(CheckEvent event);
    void Report(uint32_t result);
    void EndStopped();
    void ReleaseConnection();

    CheckTransport& m_transport;
    CheckState m_state = CheckState::Idle;
    uint32_t m_remaining = 0;  // bit n: profile n still to ask
    uint16_t m_nextBit = 0;
    uint16_t m_asking = 0;
    uint32_t m_savedError = 0;
    bool m_hasConnection = false;
    CheckResultRecord m_result = {};
};
