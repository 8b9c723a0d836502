#pragma once
// The service control manager for one user process: its manager and service handles, each
// request checked against the process's principal (SYSTEM and Administrators install, start,
// stop and delete; every other principal may connect, query and interrogate), and, for a process
// the manager started, its dispatcher's connection, status reports and answers. Replies carry
// Win32 errors.
#include <sys/types.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry/security.h"
#include "platform/syshost/protocol.h"
#include "platform/syshost/service_manager.h"

namespace zeq::syshost {

// Handles one process may hold.
inline constexpr size_t kMaxServiceHandles = 1024;

// Access rights of the manager and of services.
inline constexpr uint32_t kScManagerConnect = 0x0001;
inline constexpr uint32_t kScManagerCreateService = 0x0002;
inline constexpr uint32_t kScManagerAllAccess = 0x000F003F;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceStart = 0x0010;
inline constexpr uint32_t kServiceStop = 0x0020;
inline constexpr uint32_t kServicePauseContinue = 0x0040;
inline constexpr uint32_t kServiceInterrogate = 0x0080;
inline constexpr uint32_t kServiceUserDefinedControl = 0x0100;
inline constexpr uint32_t kServiceAllAccess = 0x000F01FF;

class ServiceRequests {
public:
    // `send` hands a frame to the process's connection (for its dispatcher's controls).
    ServiceRequests(ServiceManager& manager, pid_t pid, uid_t uid, std::function<void(std::vector<uint8_t>)> send);
    ~ServiceRequests();
    ServiceRequests(const ServiceRequests&) = delete;
    ServiceRequests& operator=(const ServiceRequests&) = delete;

    std::vector<uint8_t> Handle(const Request& request);

private:
    struct Held {
        bool isManager = false;
        uint32_t granted = 0;
        std::u16string service;  // a service handle's service
    };
    struct Answer {
        Answer(uint32_t e = 0, uint32_t info = 0, std::vector<uint8_t> d = {})
            : error(e), information(info), data(std::move(d)) {}
        uint32_t error;
        uint32_t information;
        std::vector<uint8_t> data;
    };

    Answer Dispatch(const Request& request);
    Answer OpenManager(const Request& request);
    Answer OpenService(const Request& request);
    Answer CreateService(const Request& request);
    Answer Insert(Held held);
    // The handle's entry when it is of the kind and holds `needed`.
    uint32_t Lookup(uint32_t handle, bool manager, uint32_t needed, Held& out) const;
    Answer OnService(const Request& request);
    Answer Connect(const Request& request);
    Answer SetStatus(const Request& request);

    ServiceManager& m_manager;
    const pid_t m_pid;
    const reg::Principal m_principal;
    const std::function<void(std::vector<uint8_t>)> m_send;
    std::unordered_map<uint32_t, Held> m_handles;
    uint32_t m_nextHandle = 1;
    bool m_dispatcher = false;  // this connection carries the process's dispatcher
};

// The descriptors the checks use: the manager's and every service's.
reg::SecurityDescriptor ServiceManagerSecurity();
reg::SecurityDescriptor ServiceSecurity();
// The access a principal gets of the manager or a service (generic rights mapped); 0 when denied.
uint32_t CheckServiceAccess(bool manager, const reg::Principal& who, uint32_t desired);

}  // namespace zeq::syshost
