// The control dispatcher of a service program and its control handlers. The dispatcher connects
// to the system host's service control manager (which knows the processes it started), runs the
// service's main function on a thread of its own and serves controls on the calling thread until
// the service has stopped and its main function has returned. Controls come from the host
// (unasked frames on the process's connection) and from the process's device events; both run
// the handler on the dispatcher's thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/syshost/service_wire.h"
#include "platform/win32/ansi.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_connection.h"
#include "platform/win32/nls.h"
#include "platform/win32/service_process.h"
#include "platform/win32/winsvc.h"

namespace zeq::win32 {
namespace {

std::atomic<bool>& ServiceProgram() {
    static std::atomic<bool> service{false};
    return service;
}

using syshost::Op;

struct Handler {
    std::string name;
    LPHANDLER_FUNCTION_EX extended = nullptr;
    LPHANDLER_FUNCTION plain = nullptr;
    LPVOID context = nullptr;

    DWORD Call(DWORD control, DWORD eventType, LPVOID eventData) const {
        if (extended != nullptr) {
            return extended(control, eventType, eventData, context);
        }
        plain(control);
        return NO_ERROR;
    }
};

// A control waiting for the dispatcher's thread: from the host (its sequence number) or from
// this process (its answer goes back through the promise).
struct PendingControl {
    DWORD control;
    DWORD eventType;
    LPVOID eventData;
    uint32_t sequence;
    std::promise<DWORD>* local;
};

struct ServiceState {
    std::mutex lock;
    std::condition_variable changed;
    std::map<uintptr_t, Handler> handlers;  // status handles count from 1
    // The dispatcher, while it runs.
    bool dispatching = false;
    std::thread::id dispatcherThread;
    std::shared_ptr<HostConnection> host;
    std::deque<PendingControl> queue;
    bool stopped = false;       // the service reported SERVICE_STOPPED
    bool mainReturned = false;  // its main function has returned
};

ServiceState& DispatcherState() {
    static ServiceState* state = new ServiceState;  // device events may arrive during static teardown
    return *state;
}

// The host's controls, from the connection's reader thread.
void OnHostFrame(HostConnection& host, const syshost::Reply& frame) {
    if (frame.op != Op::ServiceControl) {
        return;
    }
    ServiceState& s = DispatcherState();
    std::lock_guard lk(s.lock);
    if (s.dispatching && s.host.get() == &host) {
        s.queue.push_back(PendingControl{frame.status, 0, nullptr, frame.information, nullptr});
        s.changed.notify_all();
    }
}

DWORD RunHandler(DWORD control, DWORD eventType, LPVOID eventData) {
    Handler handler;
    {
        ServiceState& s = DispatcherState();
        std::lock_guard lk(s.lock);
        if (s.handlers.empty()) {
            return ERROR_CALL_NOT_IMPLEMENTED;  // the service has not registered yet
        }
        handler = s.handlers.begin()->second;  // an own-process service has one
    }
    return handler.Call(control, eventType, eventData);
}

// The dispatcher's loop: every control in turn, until the service has stopped and its main
// function has returned.
void Serve(const std::shared_ptr<HostConnection>& host) {
    ServiceState& s = DispatcherState();
    std::unique_lock lk(s.lock);
    for (;;) {
        s.changed.wait(lk, [&] { return !s.queue.empty() || (s.stopped && s.mainReturned); });
        if (s.queue.empty()) {
            break;
        }
        const PendingControl control = s.queue.front();
        s.queue.pop_front();
        lk.unlock();
        const DWORD result = RunHandler(control.control, control.eventType, control.eventData);
        if (control.local != nullptr) {
            control.local->set_value(result);
        } else {
            host->Call(syshost::Request{Op::ServiceAnswer, 0, 0, control.sequence, result, {}});
        }
        lk.lock();
    }
    s.dispatching = false;
    s.host.reset();
    // Device events that came meanwhile go to the handler directly from now on.
    for (const PendingControl& control : s.queue) {
        if (control.local != nullptr) {
            control.local->set_value(ERROR_SERVICE_NOT_ACTIVE);
        }
    }
    s.queue.clear();
}

// What the manager starts: the service's name and arguments.
bool ReadStart(const HostReply& reply, std::string& name, std::vector<std::string>& args) {
    std::u16string service;
    std::vector<std::u16string> texts;
    if (!syshost::DecodeTextList(reply.data, texts, &service)) {
        return false;
    }
    name = WideToAnsi(service);
    for (const std::u16string& text : texts) {
        args.push_back(WideToAnsi(text));
    }
    return true;
}

SERVICE_STATUS_HANDLE Register(LPCSTR serviceName, Handler handler) {
    if (serviceName == nullptr || (handler.extended == nullptr && handler.plain == nullptr)) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    handler.name = serviceName;
    ServiceState& s = DispatcherState();
    std::lock_guard lk(s.lock);
    for (auto& [handle, entry] : s.handlers) {
        if (s.dispatching || lstrcmpiA(entry.name.c_str(), serviceName) == 0) {
            entry = handler;  // an own-process service: one handler, whatever the name
            return reinterpret_cast<SERVICE_STATUS_HANDLE>(handle);
        }
    }
    const uintptr_t handle = s.handlers.size() + 1;
    s.handlers.emplace(handle, handler);
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(handle);
}

}  // namespace

DWORD CallServiceHandler(SERVICE_STATUS_HANDLE status, DWORD control, DWORD eventType, LPVOID eventData) {
    Handler handler;
    {
        ServiceState& s = DispatcherState();
        std::unique_lock lk(s.lock);
        const auto it = s.handlers.find(reinterpret_cast<uintptr_t>(status));
        if (it == s.handlers.end()) {
            return ERROR_INVALID_HANDLE;
        }
        if (s.dispatching && s.dispatcherThread != std::this_thread::get_id()) {
            std::promise<DWORD> answer;
            std::future<DWORD> result = answer.get_future();
            s.queue.push_back(PendingControl{control, eventType, eventData, 0, &answer});
            s.changed.notify_all();
            lk.unlock();
            return result.get();
        }
        handler = it->second;
    }
    return handler.Call(control, eventType, eventData);
}

bool IsServiceProcess() {
    return ServiceProgram();
}

}  // namespace zeq::win32

using namespace zeq::win32;

BOOL WINAPI StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable) {
    if (serviceTable == nullptr || serviceTable[0].lpServiceName == nullptr ||
        serviceTable[0].lpServiceProc == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ServiceProgram() = true;
    std::vector<std::u16string> table;
    for (const SERVICE_TABLE_ENTRYA* entry = serviceTable; entry->lpServiceName != nullptr; ++entry) {
        table.push_back(AnsiToWide(entry->lpServiceName));
    }
    std::shared_ptr<HostConnection> host = HostConnection::Get();
    ServiceState& s = DispatcherState();
    {
        std::lock_guard lk(s.lock);
        if (s.dispatching) {
            SetError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        // Controls may follow the connect at once: the sink and the state are ready before it.
        s.dispatching = host != nullptr;
        s.dispatcherThread = std::this_thread::get_id();
        s.host = host;
        s.stopped = false;
        s.mainReturned = false;
    }
    AddHostEventSink(OnHostFrame);
    HostReply reply;
    if (host) {
        reply = host->Call(zeq::syshost::Request{Op::ServiceConnect, 0, 0, 0, 0, zeq::syshost::EncodeTextList(table)});
    }
    std::string name;
    std::vector<std::string> args;
    if (!host || reply.lost || reply.status != ERROR_SUCCESS || !ReadStart(reply, name, args)) {
        std::lock_guard lk(s.lock);
        s.dispatching = false;
        s.host.reset();
        SetError(!host || reply.lost || reply.status == ERROR_SUCCESS ? ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                                                                      : reply.status);
        return FALSE;
    }
    // The entry of that name, else the first (an own-process service runs its one entry).
    const SERVICE_TABLE_ENTRYA* entry = serviceTable;
    for (const SERVICE_TABLE_ENTRYA* e = serviceTable; e->lpServiceName != nullptr; ++e) {
        if (lstrcmpiA(e->lpServiceName, name.c_str()) == 0) {
            entry = e;
        }
    }
    args.insert(args.begin(), name);  // the service's own name, as the manager knows it
    std::thread main([entry, args]() mutable {
        std::vector<LPSTR> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        entry->lpServiceProc(static_cast<DWORD>(args.size()), argv.data());
        ServiceState& state = DispatcherState();
        std::lock_guard lk(state.lock);
        state.mainReturned = true;
        state.changed.notify_all();
    });
    Serve(host);
    main.join();
    return TRUE;
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerA(LPCSTR serviceName, LPHANDLER_FUNCTION handler) {
    Handler entry;
    entry.plain = handler;
    return Register(serviceName, entry);
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExA(LPCSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                           LPVOID context) {
    Handler entry;
    entry.extended = handler;
    entry.context = context;
    return Register(serviceName, entry);
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status) {
    ServiceState& s = DispatcherState();
    std::shared_ptr<HostConnection> host;
    {
        std::lock_guard lk(s.lock);
        if (s.handlers.count(reinterpret_cast<uintptr_t>(statusHandle)) == 0 || !s.dispatching) {
            SetError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        host = s.host;
    }
    if (status == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const zeq::syshost::ServiceStatus wire{status->dwServiceType,   status->dwCurrentState,
                                           status->dwControlsAccepted, status->dwWin32ExitCode,
                                           status->dwServiceSpecificExitCode, status->dwCheckPoint,
                                           status->dwWaitHint};
    const HostReply reply = host->Call(
        zeq::syshost::Request{Op::ServiceSetStatus, 0, 0, 0, 0, zeq::syshost::EncodeServiceStatus(wire)});
    const DWORD error = reply.lost ? RPC_S_SERVER_UNAVAILABLE : reply.status;
    // Stopped, or the manager gone: the dispatcher may end once the main function returns.
    if ((error == ERROR_SUCCESS || reply.lost) && status->dwCurrentState == SERVICE_STOPPED) {
        std::lock_guard lk(s.lock);
        s.stopped = true;
        s.changed.notify_all();
    }
    SetError(error);
    return error == ERROR_SUCCESS;
}
