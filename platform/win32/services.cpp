// The service control manager's calls (advapi32): requests to the machine's system host, which
// checks each against this process's principal.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/syshost/payload.h"
#include "platform/syshost/service_wire.h"
#include "platform/win32/ansi.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_handle.h"
#include "platform/win32/nls.h"
#include "platform/win32/winsvc.h"

namespace zeq::win32 {
namespace {

using syshost::Op;

// A manager or service handle.
class ScHandle final : public HostHandle {
public:
    ScHandle(std::shared_ptr<HostConnection> host, uint32_t handle)
        : HostHandle(std::move(host), handle, Op::ScmCloseHandle) {}
};

// A request's outcome as a BOOL call gives it: the error set when there is one.
bool Succeeded(const HostReply& reply) {
    const DWORD error = reply.lost ? RPC_S_SERVER_UNAVAILABLE : reply.status;
    SetError(error);
    return error == ERROR_SUCCESS;
}

HostReply Call(const ScHandle& handle, Op op, uint32_t arg0, std::span<const uint8_t> payload = {}) {
    return handle.Call(op, arg0, 0, payload);
}

// A new handle from a reply that gives the host's handle.
SC_HANDLE NewHandle(std::shared_ptr<HostConnection> host, const HostReply& reply) {
    if (!Succeeded(reply)) {
        return nullptr;
    }
    return reinterpret_cast<SC_HANDLE>(InsertHandle(std::make_shared<ScHandle>(std::move(host), reply.information)));
}

std::shared_ptr<ScHandle> ScHandleOf(SC_HANDLE handle) { return LookupAs<ScHandle>(reinterpret_cast<HANDLE>(handle)); }

std::vector<uint8_t> NameUnits(LPCSTR name) {
    syshost::PayloadWriter out;
    out.Units(AnsiToWide(name ? name : ""));
    return std::move(out.Out());
}

void PutStatus(const HostReply& reply, LPSERVICE_STATUS status) {
    zeq::syshost::ServiceStatus s;
    if (!reply.lost && zeq::syshost::DecodeServiceStatus(reply.data, s)) {
        *status = SERVICE_STATUS{s.type,          s.state,          s.controlsAccepted, s.win32ExitCode,
                                 s.specificExitCode, s.checkPoint, s.waitHint};
    }
}

bool IsLocal(LPCSTR machineName) { return machineName == nullptr || *machineName == '\0'; }

}  // namespace
}  // namespace zeq::win32

using namespace zeq::win32;

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess) {
    std::shared_ptr<HostConnection> host = HostConnection::Get();
    if (!host || !IsLocal(machineName)) {
        SetError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    const std::vector<uint8_t> database = NameUnits(databaseName);
    const HostReply reply = host->Call(zeq::syshost::Request{Op::ScmOpenManager, 0, 0, desiredAccess, 0, database});
    return NewHandle(std::move(host), reply);
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess) {
    const auto handle = ScHandleOf(manager);
    if (!handle) {
        return nullptr;
    }
    if (serviceName == nullptr || *serviceName == '\0') {
        SetError(serviceName ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::vector<uint8_t> name = NameUnits(serviceName);
    return NewHandle(handle->Host(), Call(*handle, Op::ScmOpenService, desiredAccess, name));
}

SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD desiredAccess,
                                DWORD serviceType, DWORD startType, DWORD errorControl, LPCSTR binaryPathName,
                                LPCSTR, LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName, LPCSTR) {
    const auto handle = ScHandleOf(manager);
    if (!handle) {
        return nullptr;
    }
    if (serviceName == nullptr || binaryPathName == nullptr || (dependencies != nullptr && *dependencies != '\0')) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    zeq::syshost::ServiceConfig config{serviceType, startType, errorControl, AnsiToWide(serviceName),
                                       AnsiToWide(displayName ? displayName : ""), AnsiToWide(binaryPathName),
                                       AnsiToWide(serviceStartName ? serviceStartName : "")};
    for (const std::u16string* text : {&config.name, &config.displayName, &config.imagePath, &config.account}) {
        if (text->size() > zeq::syshost::kMaxServiceText) {
            SetError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    if (tagId != nullptr) {
        *tagId = 0;
    }
    return NewHandle(handle->Host(),
                     Call(*handle, Op::ScmCreateService, desiredAccess, zeq::syshost::EncodeServiceConfig(config)));
}

BOOL WINAPI DeleteService(SC_HANDLE service) {
    const auto handle = ScHandleOf(service);
    return handle && Succeeded(Call(*handle, Op::ScmDeleteService, 0));
}

BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
    const auto handle = ScHandleOf(service);
    if (!handle) {
        return FALSE;
    }
    if (argc > 0xFFFF || (argc > 0 && argv == nullptr)) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::u16string> args;
    for (DWORD i = 0; i < argc; ++i) {
        if (argv[i] == nullptr || AnsiToWide(argv[i]).size() > zeq::syshost::kMaxServiceText) {
            SetError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        args.push_back(AnsiToWide(argv[i]));
    }
    const std::vector<uint8_t> payload = zeq::syshost::EncodeTextList(args);
    if (payload.size() > zeq::syshost::kMaxTransfer) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Succeeded(Call(*handle, Op::ScmStartService, 0, payload));
}

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    const auto handle = ScHandleOf(service);
    if (!handle) {
        return FALSE;
    }
    if (status == nullptr || control == 0 || control > 255) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const HostReply reply = Call(*handle, Op::ScmControlService, control);
    PutStatus(reply, status);
    return Succeeded(reply);
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    const auto handle = ScHandleOf(service);
    if (!handle) {
        return FALSE;
    }
    if (status == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const HostReply reply = Call(*handle, Op::ScmQueryStatus, 0);
    PutStatus(reply, status);
    return Succeeded(reply);
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
    if (!ScHandleOf(handle)) {
        return FALSE;
    }
    RemoveHandle(reinterpret_cast<HANDLE>(handle));
    return TRUE;
}
