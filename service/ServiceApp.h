#pragma once
// CServiceApp: what the service's one manager object holds: the local adapters, the
// configuration-store binding, the service end of the mailbox and the event log, and the lock
// every manager entry takes. Records for the client leave through QueueRecord; the client's
// principal decides what it may ask for.
#include <memory>
#include <string>
#include <vector>

#include "client/core/PipeChannel.h"
#include "service/BtDevice.h"
#include "service/Cfgstore.h"
#include "service/EventLog.h"

// True for SYSTEM and for the machine's Administrators (by the SID text of the client's mailbox
// owner): the clients that may take the stack's management role.
bool IsManagementPrincipal(const std::string& sidText);

class CServiceApp {
public:
    CServiceApp();
    CServiceApp(const CServiceApp&) = delete;
    CServiceApp& operator=(const CServiceApp&) = delete;
    virtual ~CServiceApp();

protected:
    // The mailbox's side, replaced by the tests.
    virtual BOOL QueueRecord(const PipePaket& record);
    virtual bool ClientAttached() const;
    virtual std::string ClientPrincipal() const;

    bool ClientPrivileged() const { return ClientAttached() && IsManagementPrincipal(ClientPrincipal()); }
    // Queued only while a client is attached.
    void SendToClient(const PipePaket& record) {
        if (ClientAttached()) QueueRecord(record);
    }

    CBtDevice* AdapterByEntry(const XpliDeviceEntry* entry) const;
    CBtDevice* AdapterByManagement(const StackConnection* connection) const;
    CBtDevice* AdapterByAddressText(const char* text) const;
    void DeleteAdapter(CBtDevice* adapter);
    uint32_t PresentAdapterCount() const;

    std::vector<std::unique_ptr<CBtDevice>> m_adapters;
    CCfgstore m_store;
    CPipeChannel m_channel;
    CEventLog m_eventLog;
    // Taken at every entry of the manager: the adapters, the masks, the check.
    mutable CRITICAL_SECTION m_lock;
};
