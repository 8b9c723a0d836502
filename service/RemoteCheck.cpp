#include "service/RemoteCheck.h"

#include <algorithm>
#include <cstring>

namespace {

inline constexpr DWORD kResultBusy = 32776;
inline constexpr DWORD kResultConnectionLost = 32781;

void CopyText(char* field, size_t fieldSize, const char* text, size_t length) {
    const size_t kept = std::min(length, fieldSize - 1);
    if (kept) std::memcpy(field, text, kept);
    std::memset(field + kept, 0, fieldSize - kept);
}

}  // namespace

DWORD CRemoteCheck::Start(uint32_t deviceHandle, const uint8_t address[6], uint32_t profileMask) {
    if (IsRunning()) return kResultBusy;
    m_result = {};
    m_result.deviceHandle = deviceHandle;
    std::memcpy(m_result.address, address, sizeof(m_result.address));
    m_result.companyId = 0xFFFF;
    m_nextBit = 0;
    m_remaining = profileMask ? (profileMask & ~1u) : kCheckDefaultProfiles;
    m_transport.StartConfirmed(m_result.address);
    OnEvent(CheckEvent::Start, 0);
    return 0;
}

DWORD CRemoteCheck::Stop() {
    if (m_state == CheckState::Idle)
        m_transport.StopConfirmed();
    else if (m_state != CheckState::Stopping)
        OnEvent(CheckEvent::Stop, 0);
    return 0;
}

void CRemoteCheck::Forget() {
    if (m_hasConnection) m_transport.Abandon();
    m_hasConnection = false;
    m_result.connection = 0;
    m_state = CheckState::Idle;
}

void CRemoteCheck::OnEvent(CheckEvent event, uint32_t info) {
    if (info != 0)
        Fail(event, info);
    else
        OnSuccess(event);
}

void CRemoteCheck::OnSuccess(CheckEvent event) {
    switch (event) {
    case CheckEvent::Start: {
        if (m_state != CheckState::Idle) return;
        uint32_t handle = 0;
        if (const DWORD error = m_transport.Connect(m_result.address, handle)) return Fail(event, error);
        m_result.connection = handle;
        m_hasConnection = true;
        m_state = CheckState::Connecting;
        return;
    }
    case CheckEvent::Active:
        if (m_state == CheckState::Connecting)
            return Request(event, CheckState::ReadingName, &CheckTransport::ReadRemoteName);
        if (m_state == CheckState::Stopping || m_state == CheckState::DisconnectingFailed) DisconnectOrFail(event);
        return;
    case CheckEvent::NameDone:
        if (m_state == CheckState::ReadingName)
            Request(event, CheckState::ReadingFeatures, &CheckTransport::ReadRemoteFeatures);
        return;
    case CheckEvent::FeaturesDone:
        if (m_state == CheckState::ReadingFeatures)
            Request(event, CheckState::ReadingVersion, &CheckTransport::ReadRemoteVersion);
        return;
    case CheckEvent::VersionDone:
        if (m_state != CheckState::ReadingVersion) return;
        if (m_remaining) m_state = CheckState::Discovering;
        return DiscoveryStep(event);
    case CheckEvent::DiscoveryDone:
        if (m_state == CheckState::Discovering) DiscoveryStep(event);
        return;
    case CheckEvent::Gone:
        switch (m_state) {
        case CheckState::Idle: return;
        case CheckState::DisconnectingDone: return Report(0);
        case CheckState::Stopping: return EndStopped();
        case CheckState::DisconnectingFailed: return Report(m_savedError);
        default: return Report(kResultConnectionLost);
        }
    case CheckEvent::Stop:
        switch (m_state) {
        case CheckState::Connecting:
            m_state = CheckState::Stopping;
            if (m_transport.HasPlci()) DisconnectOrFail(event);
            return;
        case CheckState::ReadingName:
        case CheckState::ReadingFeatures:
        case CheckState::ReadingVersion:
        case CheckState::Discovering:
            m_state = CheckState::Stopping;
            return DisconnectOrFail(event);
        case CheckState::DisconnectingDone:
        case CheckState::DisconnectingFailed: m_state = CheckState::Stopping; return;
        default: return;
        }
    }
}

// A request that could not be sent, or an event that brought an error.
void CRemoteCheck::Fail(CheckEvent event, DWORD error) {
    switch (m_state) {
    case CheckState::Idle:
    case CheckState::Connecting: return Report(error);
    case CheckState::DisconnectingFailed:
        // Its own disconnect ending reports why the check failed.
        return Report(event == CheckEvent::Gone ? m_savedError : error);
    case CheckState::Stopping: return EndStopped();
    default:
        if (event == CheckEvent::Gone) return Report(error);
        m_state = CheckState::DisconnectingFailed;
        m_savedError = error;
        if (const DWORD sendError = m_transport.Disconnect()) Report(sendError);
        return;
    }
}

void CRemoteCheck::Request(CheckEvent event, CheckState next, DWORD (CheckTransport::*request)()) {
    m_state = next;
    if (const DWORD error = (m_transport.*request)()) Fail(event, error);
}

void CRemoteCheck::DiscoveryStep(CheckEvent event) {
    if (m_remaining == 0) {
        m_state = CheckState::DisconnectingDone;
        return DisconnectOrFail(event);
    }
    for (uint32_t i = 0; i < 32; ++i) {
        const uint32_t bit = (m_nextBit + i) % 32;
        if (!(m_remaining & (1u << bit))) continue;
        m_remaining &= ~(1u << bit);
        m_asking = static_cast<uint16_t>(bit);
        m_nextBit = static_cast<uint16_t>(bit + 1);
        if (const DWORD error = m_transport.AskService(m_asking)) Fail(event, error);
        return;
    }
}

void CRemoteCheck::DisconnectOrFail(CheckEvent event) {
    if (const DWORD error = m_transport.Disconnect()) Fail(event, error);
}

void CRemoteCheck::ReleaseConnection() {
    if (m_hasConnection) m_transport.FreeConnection();
    m_hasConnection = false;
    m_result.connection = 0;
}

void CRemoteCheck::Report(uint32_t result) {
    m_state = CheckState::Idle;
    ReleaseConnection();
    m_transport.Report(result, m_result);
}

void CRemoteCheck::EndStopped() {
    m_state = CheckState::Idle;
    ReleaseConnection();
    m_transport.StopConfirmed();
}

void CRemoteCheck::KeepName(const char* name, size_t length) {
    CopyText(m_result.name, sizeof(m_result.name), name, length);
}

void CRemoteCheck::KeepFeatures(uint32_t features, uint32_t features2) {
    m_result.features = features;
    m_result.features2 = features2;
}

void CRemoteCheck::KeepVersion(uint16_t lmpVersion, uint16_t lmpSubversion, uint16_t companyId) {
    m_result.lmpVersion = lmpVersion;
    m_result.lmpSubversion = lmpSubversion;
    m_result.companyId = companyId;
}

bool CRemoteCheck::AddService(uint16_t profile, const char* name, size_t length) {
    if (m_result.serviceCount >= kCheckMaxServices) return false;
    CheckServiceEntry& entry = m_result.services[m_result.serviceCount++];
    entry.profileId = profile;
    // At most 49 characters of the service name are kept.
    CopyText(entry.name, 50, name, length);
    return true;
}
