/*
 * Holds the one process-wide context and runs blocking I/O over overlapped device handles. The
 * context's live table decides which pointers count as objects: lookups go by address and kind
 * under the context's lock, and applications then stay alive by reference count. Reads, writes and
 * control requests all go through one helper, which waits on an event owned by the calling thread.
 * CreateContext must run before anything that calls Context(), which dereferences the pointer
 * unchecked.
 */
#include "lib/access/xpli_context.h"

#include "lib/access/xpli_pnp.h"
#include "platform/capi/capi_device.h"

namespace zeq::xpli {
namespace {

XpliContext* g_context = nullptr;

// The event of a thread's overlapped requests, made on its first one and kept while the thread
// lives: a thread has one request out at a time, and each request resets the event as it starts.
// (An event is a shared page: one made and closed per message is a mapping and its page faults.)
class RequestEvent {
public:
    RequestEvent() = default;
    RequestEvent(const RequestEvent&) = delete;
    RequestEvent& operator=(const RequestEvent&) = delete;
    ~RequestEvent() {
        if (m_event != nullptr) {
            CloseHandle(m_event);
        }
    }
    HANDLE Get() {
        if (m_event == nullptr) {
            // Auto-reset and initially clear. If creation fails the member stays null, so the
            // thread's next request tries again.
            m_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        }
        return m_event;
    }

private:
    HANDLE m_event = nullptr;
};

thread_local RequestEvent t_requestEvent;

// One overlapped request with the thread's event, waited for: 0 or the Win32 error.
template <class Issue>
DWORD Overlapped(HANDLE handle, DWORD& transferred, Issue issue) {
    transferred = 0;
    const HANDLE event = t_requestEvent.Get();
    if (event == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD error = ERROR_SUCCESS;
    if (!issue(&overlapped)) {
        error = GetLastError();
        // Pending is the normal answer of a slow device, not a failure: the wait below blocks
        // until completion and fills in the count. It also keeps the stack's OVERLAPPED alive
        // while the system uses it.
        if (error == ERROR_IO_PENDING) {
            error = GetOverlappedResult(handle, &overlapped, &transferred, TRUE) ? ERROR_SUCCESS : GetLastError();
        } else {
            transferred = static_cast<DWORD>(overlapped.InternalHigh);
        }
    } else {
        // The issuing calls pass null for their count pointer, so a request that finishes at once
        // has its count only here.
        transferred = static_cast<DWORD>(overlapped.InternalHigh);
    }
    return error;
}

}  // namespace

XpliContext::~XpliContext() {
    for (HANDLE event : {wakeEvent, threadEndedEvent}) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
}

bool XpliContext::MakeEvents() {
    if (wakeEvent == nullptr) {
        wakeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    if (threadEndedEvent == nullptr) {
        // Starts set because no thread runs yet; the first registration tests it before starting
        // one.
        threadEndedEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    }
    return wakeEvent != nullptr && threadEndedEvent != nullptr;
}

XpliContext& Context() { return *g_context; }

void CreateContext() { g_context = new XpliContext; }

void DestroyContext() {
    // The thread walks the lists, so it is stopped before they are freed. Both calls need the lock
    // free, since FreeObjects and the ending thread take it.
    StopPnpThread(*g_context);
    FreeObjects(*g_context);
    delete g_context;
    g_context = nullptr;
}

void StopContext() { StopPnpThread(*g_context); }

bool IsLive(const XpliContext& context, const void* object, Kind kind) {
    const auto it = context.live.find(object);
    // The pointer is only a key and is never dereferenced, so a stale one can be tested.
    return it != context.live.end() && it->second == kind;
}

XpliApplication* Acquire(XpliApplication* application) {
    XpliContext& context = Context();
    std::lock_guard lk(context.lock);
    const auto it = context.live.find(application);
    if (it == context.live.end() || (it->second != Kind::Application && it->second != Kind::Query)) {
        return nullptr;
    }
    ++application->references;
    return application;
}

void ReleaseLocked(XpliContext& context, XpliApplication* application) {
    // An object starts at 1: one Acquire makes 2, the first release leaves 1, and the second
    // reaches 0 and destroys it.
    if (--application->references > 0) {
        return;
    }
    if (application->kind == Kind::Application) {
        application->device->applications.remove(application);
    }
    application->kind = Kind::Destroyed;
    context.live.erase(application);
    delete application;
}

void Release(XpliApplication* application) {
    XpliContext& context = Context();
    std::lock_guard lk(context.lock);
    // The mutex is not recursive: code already holding it must call ReleaseLocked directly.
    ReleaseLocked(context, application);
}

DWORD RegistrationInfo(DWORD error) {
    return capi::RegistrationInfo(error);
}

DWORD MessageInfo(DWORD error) {
    return capi::MessageInfo(error);
}

bool DeviceUsable(XpliContext& context, const XpliDevice* device) {
    // The order matters: the state is read only once the table has confirmed the device.
    return IsLive(context, device, Kind::Device) && device->state == DeviceState::Present;
}

}  // namespace zeq::xpli

using namespace zeq::xpli;

HANDLE XpliDevice::Open(const std::string& path) {
    // Share mode 0 makes a second open fail while this handle exists. Failure is
    // INVALID_HANDLE_VALUE, not null.
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

DWORD XpliDevice::Ioctl(HANDLE handle, DWORD code, const void* input, DWORD inputSize, void* output,
                        DWORD outputSize, DWORD* returned) {
    DWORD transferred = 0;
    const DWORD error = Overlapped(handle, transferred, [&](OVERLAPPED* overlapped) {
        return DeviceIoControl(handle, code, const_cast<void*>(input), inputSize, output, outputSize, nullptr,
                               overlapped) != FALSE;
    });
    if (returned != nullptr) {
        *returned = transferred;
    }
    return error;
}

XpliApplication::XpliApplication(Kind k, XpliRegistration* r, XpliDevice* d)
    : kind(k), registration(r), path(d->path), device(d), idleEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

XpliApplication::~XpliApplication() {
    // The exchange leaves the invalid value behind, so whoever swaps the handle out is the one to
    // close it.
    const HANDLE open = handle.exchange(INVALID_HANDLE_VALUE);
    if (open != INVALID_HANDLE_VALUE) {
        CloseHandle(open);
    }
    if (idleEvent != nullptr) {
        CloseHandle(idleEvent);
    }
}

DWORD XpliApplication::Write(const void* data, DWORD size) {
    // Loaded once, so the request and its wait use the same handle even if the member changes
    // meanwhile.
    const HANDLE open = handle.load();
    DWORD written = 0;
    return Overlapped(open, written, [&](OVERLAPPED* overlapped) {
        return WriteFile(open, data, size, nullptr, overlapped) != FALSE;
    });
}

DWORD XpliApplication::Read(void* buffer, DWORD size, DWORD& read) {
    const HANDLE open = handle.load();
    return Overlapped(open, read, [&](OVERLAPPED* overlapped) {
        return ReadFile(open, buffer, size, nullptr, overlapped) != FALSE;
    });
}
