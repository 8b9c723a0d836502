#include <map>
#include <mutex>
#include <string>

#include "platform/win32/handle_table.h"
#include "platform/win32/nls.h"
#include "platform/win32/winsvc.h"

namespace zeq::win32 {
namespace {

struct Handler {
    std::string name;
    LPHANDLER_FUNCTION_EX function;
    LPVOID context;
};

struct Handlers {
    std::mutex lock;
    std::map<uintptr_t, Handler> byHandle;  // status handles count from 1
};

Handlers& Table() {
    static Handlers* table = new Handlers;  // device events may arrive during static teardown
    return *table;
}

}  // namespace

DWORD CallServiceHandler(SERVICE_STATUS_HANDLE status, DWORD control, DWORD eventType, LPVOID eventData) {
    Handler handler;
    {
        Handlers& table = Table();
        std::lock_guard lk(table.lock);
        const auto it = table.byHandle.find(reinterpret_cast<uintptr_t>(status));
        if (it == table.byHandle.end()) {
            return ERROR_INVALID_HANDLE;
        }
        handler = it->second;
    }
    return handler.function(control, eventType, eventData, handler.context);
}

}  // namespace zeq::win32

using namespace zeq::win32;

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExA(LPCSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                           LPVOID context) {
    if (serviceName == nullptr || handler == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Handlers& table = Table();
    std::lock_guard lk(table.lock);
    for (auto& [handle, entry] : table.byHandle) {
        if (lstrcmpiA(entry.name.c_str(), serviceName) == 0) {
            entry = Handler{serviceName, handler, context};
            return reinterpret_cast<SERVICE_STATUS_HANDLE>(handle);
        }
    }
    const uintptr_t handle = table.byHandle.size() + 1;
    table.byHandle.emplace(handle, Handler{serviceName, handler, context});
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(handle);
}
