#include "service/ServiceApp.h"

#include <algorithm>

#include "platform/registry/principals.h"

bool IsManagementPrincipal(const std::string& sidText) {
    const std::optional<zeq::reg::Sid> sid = zeq::reg::Sid::Parse(sidText);
    if (!sid) return false;
    if (*sid == zeq::reg::SystemSid()) return true;
    const std::optional<uid_t> uid = zeq::reg::LinuxUidOf(*sid);
    return uid && zeq::reg::PrincipalForUid(*uid).Holds(zeq::reg::AdministratorsSid());
}

CServiceApp::CServiceApp() { InitializeCriticalSection(&m_lock); }

CServiceApp::~CServiceApp() { DeleteCriticalSection(&m_lock); }

BOOL CServiceApp::QueueRecord(const PipePaket& record) { return m_channel.Send(&record); }

bool CServiceApp::ClientAttached() const { return m_channel.IsClientAttached(); }

std::string CServiceApp::ClientPrincipal() const { return m_channel.GetPeerPrincipal(); }

CBtDevice* CServiceApp::AdapterByEntry(const XpliDeviceEntry* entry) const {
    for (const auto& adapter : m_adapters)
        if (entry && adapter->GetDeviceEntry() == entry) return adapter.get();
    return nullptr;
}

CBtDevice* CServiceApp::AdapterByManagement(const StackConnection* connection) const {
    for (const auto& adapter : m_adapters)
        if (connection && adapter->GetManagementConnection() == connection) return adapter.get();
    return nullptr;
}

CBtDevice* CServiceApp::AdapterByAddressText(const char* text) const {
    CBdAddress wanted;
    if (!text || !wanted.Parse(text)) return nullptr;
    for (const auto& adapter : m_adapters)
        if (adapter->Address().IsEqual(wanted.GetBytes())) return adapter.get();
    return nullptr;
}

void CServiceApp::DeleteAdapter(CBtDevice* adapter) {
    std::erase_if(m_adapters, [adapter](const auto& a) { return a.get() == adapter; });
}

uint32_t CServiceApp::PresentAdapterCount() const {
    return static_cast<uint32_t>(
        std::count_if(m_adapters.begin(), m_adapters.end(), [](const auto& a) { return !a->IsRemoved(); }));
}
