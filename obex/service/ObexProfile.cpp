#include "obex/service/ObexProfile.h"

#include <algorithm>
#include <shared_mutex>
#include <vector>

#include "obex/service/ObexEngine.h"
#include "obex/service/ObexEngineCallbacks.h"

namespace {

std::shared_mutex g_listLock;
std::vector<CObexProfile*> g_profiles;  // in creation order

}  // namespace

CObexProfile::CObexProfile(CObexService* service, CClients* clients) : m_service(service), m_clients(clients) {
    std::unique_lock lock(g_listLock);
    if (g_profiles.empty()) {
        SetObexServerHandlers(ObexCallbacks::FtpServerHandlers(), ObexCallbacks::PushServerHandlers());
    }
    g_profiles.push_back(this);
    m_linked = true;
}

CObexProfile::~CObexProfile() {
    Unlink();
}

void CObexProfile::Unlink() {
    std::unique_lock lock(g_listLock);
    if (m_linked) {
        g_profiles.erase(std::find(g_profiles.begin(), g_profiles.end(), this));
        m_linked = false;
    }
}

void CObexProfile::FillConnection(ObexConnectionRecord& record) const {
    record.m_time = m_connectTime;
    record.m_address = m_remoteAddress.Bytes();
    record.m_name.NewString(m_remoteName.c_str());
}

void CObexProfile::RequestIdleCheck() {
    if (m_service != nullptr) {
        m_service->ScheduleIdleCheck();
    }
}

bool CObexProfile::OfferToProfiles(const std::function<bool(CObexProfile&)>& offer, bool all) {
    std::shared_lock lock(g_listLock);
    bool taken = false;
    for (CObexProfile* profile : g_profiles) {
        taken = offer(*profile) || taken;
        if (taken && !all) {
            break;
        }
    }
    return taken;
}

bool CObexProfile::NoProfiles() {
    std::shared_lock lock(g_listLock);
    return g_profiles.empty();
}
