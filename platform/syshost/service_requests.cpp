#include "platform/syshost/service_requests.h"

#include "platform/base/upcase.h"
#include "platform/registry/principals.h"
#include "platform/syshost/payload.h"
#include "platform/syshost/service_wire.h"

namespace zeq::syshost {
namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kServiceRequestsErrorInvalidHandle = 6;
constexpr uint32_t kServiceRequestsErrorInvalidParameter = 87;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorDatabaseDoesNotExist = 1065;
constexpr uint32_t kDelete = 0x00010000;
constexpr uint32_t kReadControl = 0x00020000;
constexpr uint32_t kStandardRead = kReadControl;
constexpr uint32_t kScManagerEnumerate = 0x0004;
constexpr uint32_t kScManagerLock = 0x0008;
constexpr uint32_t kScManagerQueryLockStatus = 0x0010;
constexpr uint32_t kScManagerModifyBootConfig = 0x0020;
constexpr uint32_t kServiceQueryConfig = 0x0001;
constexpr uint32_t kServiceChangeConfig = 0x0002;
constexpr uint32_t kServiceEnumerateDependents = 0x0008;

reg::Ace Allow(reg::Sid sid, uint32_t mask) { return reg::Ace{reg::kAccessAllowedAce, 0, mask, std::move(sid)}; }

uint32_t MapGeneric(bool manager, uint32_t mask) {
    const uint32_t read = manager ? kStandardRead | kScManagerEnumerate | kScManagerQueryLockStatus
                                  : kStandardRead | kServiceQueryConfig | kServiceQueryStatus | kServiceInterrogate |
                                        kServiceEnumerateDependents;
    const uint32_t write = manager ? kStandardRead | kScManagerCreateService | kScManagerModifyBootConfig
                                   : kStandardRead | kServiceChangeConfig;
    const uint32_t execute = manager ? kStandardRead | kScManagerConnect | kScManagerLock
                                     : kStandardRead | kServiceStart | kServiceStop | kServicePauseContinue |
                                           kServiceUserDefinedControl;
    uint32_t mapped = mask & 0x0FFFFFFF;
    mapped |= (mask & reg::kGenericRead) ? read : 0;
    mapped |= (mask & reg::kGenericWrite) ? write : 0;
    mapped |= (mask & reg::kGenericExecute) ? execute : 0;
    mapped |= (mask & reg::kGenericAll) ? (manager ? kScManagerAllAccess : kServiceAllAccess) : 0;
    return mapped & ~reg::kMaximumAllowed;
}

// The right a control needs; 0 for a control no caller may send.
uint32_t RightOf(uint32_t control) {
    switch (control) {
    case kServiceControlStop:
        return kServiceStop;
    case kServiceControlPause:
    case kServiceControlContinue:
        return kServicePauseContinue;
    case kServiceControlInterrogate:
        return kServiceInterrogate;
    default:
        return control >= 128 && control <= 255 ? kServiceUserDefinedControl : 0;
    }
}

}  // namespace

reg::SecurityDescriptor ServiceManagerSecurity() {
    reg::SecurityDescriptor sd;
    sd.owner = reg::SystemSid();
    sd.dacl = {Allow(reg::SystemSid(), kScManagerAllAccess), Allow(reg::AdministratorsSid(), kScManagerAllAccess),
               Allow(reg::InteractiveSid(), kScManagerConnect | kScManagerEnumerate | kScManagerQueryLockStatus |
                                                kReadControl)};
    return sd;
}

reg::SecurityDescriptor ServiceSecurity() {
    reg::SecurityDescriptor sd;
    sd.owner = reg::SystemSid();
    sd.dacl = {Allow(reg::SystemSid(), kServiceAllAccess), Allow(reg::AdministratorsSid(), kServiceAllAccess),
               Allow(reg::InteractiveSid(), kServiceQueryConfig | kServiceQueryStatus | kServiceEnumerateDependents |
                                                kServiceInterrogate | kReadControl)};
    return sd;
}

uint32_t CheckServiceAccess(bool manager, const reg::Principal& who, uint32_t desired) {
    const bool maximum = (desired & reg::kMaximumAllowed) != 0;
    desired = MapGeneric(manager, desired) | (manager ? kScManagerConnect : 0);
    uint32_t granted = 0;
    const reg::Status status = reg::AccessCheck(manager ? ServiceManagerSecurity() : ServiceSecurity(), who,
                                                desired | (maximum ? reg::kMaximumAllowed : 0), granted);
    return status == reg::Status::Ok ? granted : 0;
}

ServiceRequests::ServiceRequests(ServiceManager& manager, pid_t pid, uid_t uid,
                                 std::function<void(std::vector<uint8_t>)> send)
    : m_manager(manager), m_pid(pid), m_principal(reg::PrincipalForUid(uid)), m_send(std::move(send)) {}

ServiceRequests::~ServiceRequests() {
    if (m_dispatcher) {
        m_manager.Disconnect(m_pid);
    }
}

std::vector<uint8_t> ServiceRequests::Handle(const Request& request) {
    const Answer answer = Dispatch(request);
    return EncodeReply(Reply{request.op, request.tag, answer.error, answer.information, answer.data});
}

ServiceRequests::Answer ServiceRequests::Dispatch(const Request& request) {
    switch (request.op) {
    case Op::ScmOpenManager:
        return OpenManager(request);
    case Op::ScmOpenService:
        return OpenService(request);
    case Op::ScmCreateService:
        return CreateService(request);
    case Op::ScmCloseHandle:
        return {m_handles.erase(request.handle) == 1 ? 0 : kServiceRequestsErrorInvalidHandle};
    case Op::ServiceConnect:
        return Connect(request);
    case Op::ServiceSetStatus:
        return SetStatus(request);
    case Op::ServiceAnswer:
        m_manager.Answer(m_pid, request.arg0, request.arg1);
        return {};
    default:
        return OnService(request);
    }
}

ServiceRequests::Answer ServiceRequests::Insert(Held held) {
    if (m_handles.size() >= kMaxServiceHandles) {
        return {kErrorNotEnoughMemory};
    }
    const uint32_t handle = m_nextHandle++;
    m_handles.emplace(handle, std::move(held));
    return {0, handle};
}

uint32_t ServiceRequests::Lookup(uint32_t handle, bool manager, uint32_t needed, Held& out) const {
    const auto it = m_handles.find(handle);
    if (it == m_handles.end() || it->second.isManager != manager) {
        return kServiceRequestsErrorInvalidHandle;
    }
    out = it->second;
    return (out.granted & needed) == needed ? 0 : kErrorAccessDenied;
}

ServiceRequests::Answer ServiceRequests::OpenManager(const Request& request) {
    const std::u16string database = UnitsOf(request.payload);
    if (!database.empty() && !EqualNoCase(database, u"ServicesActive")) {
        return {kErrorDatabaseDoesNotExist};
    }
    const uint32_t granted = CheckServiceAccess(true, m_principal, request.arg0);
    if (granted == 0) {
        return {kErrorAccessDenied};
    }
    return Insert(Held{true, granted, {}});
}

ServiceRequests::Answer ServiceRequests::OpenService(const Request& request) {
    Held manager;
    if (const uint32_t error = Lookup(request.handle, true, kScManagerConnect, manager); error != 0) {
        return {error};
    }
    Held service;
    if (const uint32_t error = m_manager.Find(UnitsOf(request.payload), service.service); error != 0) {
        return {error};
    }
    service.granted = CheckServiceAccess(false, m_principal, request.arg0);
    if (service.granted == 0) {
        return {kErrorAccessDenied};
    }
    return Insert(std::move(service));
}

ServiceRequests::Answer ServiceRequests::CreateService(const Request& request) {
    Held manager;
    if (const uint32_t error = Lookup(request.handle, true, kScManagerCreateService, manager); error != 0) {
        return {error};
    }
    ServiceConfig config;
    if (!DecodeServiceConfig(request.payload, config)) {
        return {kServiceRequestsErrorInvalidParameter};
    }
    Held service;
    service.granted = CheckServiceAccess(false, m_principal, request.arg0);
    if (service.granted == 0) {
        return {kErrorAccessDenied};
    }
    if (const uint32_t error = m_manager.Create(config, service.service); error != 0) {
        return {error};
    }
    return Insert(std::move(service));
}

// The requests on a service handle.
ServiceRequests::Answer ServiceRequests::OnService(const Request& request) {
    const uint32_t needed = request.op == Op::ScmDeleteService    ? kDelete
                            : request.op == Op::ScmStartService   ? kServiceStart
                            : request.op == Op::ScmQueryStatus    ? kServiceQueryStatus
                            : request.op == Op::ScmControlService ? RightOf(request.arg0)
                                                                  : 0;
    Held service;
    if (const uint32_t error = Lookup(request.handle, false, 0, service); error != 0) {
        return {error};
    }
    if (needed == 0) {
        return {kServiceRequestsErrorInvalidParameter};  // SHUTDOWN and the other system controls
    }
    if ((service.granted & needed) != needed) {
        return {kErrorAccessDenied};
    }
    Answer answer;
    ServiceStatus status;
    switch (request.op) {
    case Op::ScmDeleteService:
        return {m_manager.Delete(service.service)};
    case Op::ScmStartService: {
        std::vector<std::u16string> args;
        if (!DecodeTextList(request.payload, args)) {
            return {kServiceRequestsErrorInvalidParameter};
        }
        return {m_manager.Start(service.service, std::move(args))};
    }
    case Op::ScmControlService:
        answer.error = m_manager.Control(service.service, request.arg0, status);
        break;
    default:
        answer.error = m_manager.Query(service.service, status);
        break;
    }
    answer.data = EncodeServiceStatus(status);
    return answer;
}

ServiceRequests::Answer ServiceRequests::Connect(const Request& request) {
    std::vector<std::u16string> table;
    if (!DecodeTextList(request.payload, table)) {
        return {kServiceRequestsErrorInvalidParameter};
    }
    DispatchStart start;
    if (const uint32_t error = m_manager.Connect(m_pid, table, m_send, start); error != 0) {
        return {error};
    }
    m_dispatcher = true;
    return {0, 0, EncodeTextList(start.args, &start.name)};
}

ServiceRequests::Answer ServiceRequests::SetStatus(const Request& request) {
    ServiceStatus status;
    DecodeServiceStatus(request.payload, status);  // its size passed the gate
    return {m_manager.SetStatus(m_pid, status)};
}

}  // namespace zeq::syshost
