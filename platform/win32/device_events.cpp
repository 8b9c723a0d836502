#include "platform/win32/device_events.h"

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/byteorder.h"
#include "platform/win32/device_file.h"
#include "platform/win32/machine_view.h"

namespace zeq::win32 {
namespace {

using syshost::Op;

struct Registration {
    std::shared_ptr<HostConnection> host;
    uint32_t watch;
    HANDLE handle;  // a device watch's handle, else null
    HDEVNOTIFY self;
    DeviceEventRecipient recipient;
};
using RegistrationRef = std::shared_ptr<const Registration>;

struct Event {
    const HostConnection* host;
    Op op;
    uint32_t code;  // TargetChange: the event
    uint32_t watch;
    std::vector<uint8_t> payload;
};

struct EventState {
    // The registrations; held while a registration is made, so that its first event waits for
    // it to be entered.
    std::mutex registrationLock;
    std::map<uintptr_t, RegistrationRef> registrations;
    uintptr_t next = 1;
    // The queue the reader threads fill and the delivery thread empties.
    std::mutex queueLock;
    std::condition_variable queued;
    std::deque<Event> queue;
    bool delivering = false;
};

EventState& State() {
    static EventState* state = new EventState;  // events may arrive during static teardown
    return *state;
}

RegistrationRef Find(const Event& event) {
    EventState& state = State();
    std::lock_guard lk(state.registrationLock);
    for (const auto& [id, registration] : state.registrations) {
        if (registration->host.get() == event.host && registration->watch == event.watch) {
            return registration;
        }
    }
    return nullptr;
}

// A broadcast of its own size, aligned for the structures.
class Broadcast {
public:
    explicit Broadcast(size_t size) : m_words((size + 7) / 8, 0) {}
    template <class T>
    T* As() {
        return reinterpret_cast<T*>(m_words.data());
    }

private:
    std::vector<uint64_t> m_words;
};

// Class GUID, then the interface path in UTF-16: the ANSI broadcast of the interface.
void DeliverInterfaceEvent(const Registration& registration, const Event& event) {
    if (event.payload.size() < syshost::kGuidSize) {
        return;
    }
    std::u16string path((event.payload.size() - syshost::kGuidSize) / 2, u'\0');
    for (size_t i = 0; i < path.size(); ++i) {
        path[i] = ReadLe16(&event.payload[syshost::kGuidSize + 2 * i]);
    }
    const std::string name = Utf16ToCodePage(AnsiCodePage(), path);
    const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1;
    Broadcast broadcast(size);
    auto* data = broadcast.As<DEV_BROADCAST_DEVICEINTERFACE_A>();
    data->dbcc_size = static_cast<DWORD>(size);
    data->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    data->dbcc_classguid = syshost::DecodeGuid(std::span(event.payload).first<syshost::kGuidSize>());
    std::memcpy(data->dbcc_name, name.c_str(), name.size() + 1);
    registration.recipient(event.op == Op::InterfaceArrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                           reinterpret_cast<DEV_BROADCAST_HDR*>(data));
}

// A query-remove is answered with the recipient's word; the host holds the removal until then.
void DeliverTargetEvent(const Registration& registration, const Event& event) {
    DEV_BROADCAST_HANDLE data{};
    data.dbch_size = sizeof data;
    data.dbch_devicetype = DBT_DEVTYP_HANDLE;
    data.dbch_handle = registration.handle;
    data.dbch_hdevnotify = registration.self;
    data.dbch_nameoffset = -1;
    const bool allowed = registration.recipient(event.code, reinterpret_cast<DEV_BROADCAST_HDR*>(&data));
    if (event.code == syshost::kTargetQueryRemove && event.payload.size() >= 4) {
        registration.host->Start(syshost::Request{Op::AnswerQuery, 0, registration.watch,
                                                  ReadLe32(event.payload.data()), allowed ? 1u : 0u, {}},
                                 &registration, [](HostReply&&) {});
    }
}

void DeliveryLoop() {
    EventState& state = State();
    for (;;) {
        Event event;
        {
            std::unique_lock lk(state.queueLock);
            state.queued.wait(lk, [&] { return !state.queue.empty(); });
            event = std::move(state.queue.front());
            state.queue.pop_front();
        }
        const RegistrationRef registration = Find(event);
        if (!registration) {
            continue;  // ended meanwhile
        }
        if (event.op == Op::TargetChange) {
            DeliverTargetEvent(*registration, event);
        } else {
            DeliverInterfaceEvent(*registration, event);
        }
    }
}

void Enqueue(HostConnection& host, const syshost::Reply& frame) {
    if (frame.op != Op::InterfaceArrival && frame.op != Op::InterfaceRemoval && frame.op != Op::TargetChange) {
        return;
    }
    EventState& state = State();
    std::lock_guard lk(state.queueLock);
    state.queue.push_back(Event{&host, frame.op, frame.status, frame.information,
                                std::vector<uint8_t>(frame.payload.begin(), frame.payload.end())});
    state.queued.notify_one();
}

void StartDelivery() {
    EventState& state = State();
    std::lock_guard lk(state.queueLock);
    if (!state.delivering) {
        state.delivering = true;
        AddHostEventSink(Enqueue);
        std::thread(DeliveryLoop).detach();
    }
}

// The watch request a filter asks for, with the connection it goes on; an error otherwise.
DWORD WatchRequest(const DEV_BROADCAST_HDR* filter, std::shared_ptr<HostConnection>& host, syshost::Request& request,
                   std::vector<uint8_t>& guid, HANDLE& handle) {
    if (filter != nullptr && filter->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
        filter->dbch_size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
        host = HostConnection::Get();
        syshost::AppendGuid(guid, reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(filter)->dbcc_classguid);
        request = syshost::Request{Op::WatchInterfaces, 0, 0, 0, 0, guid};
        return host ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    if (filter != nullptr && filter->dbch_devicetype == DBT_DEVTYP_HANDLE &&
        filter->dbch_size >= offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid)) {
        handle = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(filter)->dbch_handle;
        auto file = std::dynamic_pointer_cast<DeviceFile>(LookupHandle(handle));
        if (!file) {
            return ERROR_INVALID_HANDLE;
        }
        host = file->Host();
        request = syshost::Request{Op::WatchDevice, 0, file->HostHandle(), 0, 0, {}};
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_DATA;
}

}  // namespace

HDEVNOTIFY RegisterDeviceEvents(const DEV_BROADCAST_HDR* filter, DeviceEventRecipient recipient, DWORD& error) {
    std::shared_ptr<HostConnection> host;
    syshost::Request request{};
    std::vector<uint8_t> guid;
    HANDLE handle = nullptr;
    error = WatchRequest(filter, host, request, guid, handle);
    if (error != ERROR_SUCCESS) {
        return nullptr;
    }
    StartDelivery();
    EventState& state = State();
    std::lock_guard lk(state.registrationLock);
    const HostReply reply = host->Call(request);
    if (reply.lost || reply.status != 0) {
        error = reply.lost ? ERROR_DEVICE_NOT_CONNECTED : ERROR_NO_SYSTEM_RESOURCES;
        return nullptr;
    }
    const uintptr_t id = state.next++;
    auto self = reinterpret_cast<HDEVNOTIFY>(id);
    state.registrations.emplace(
        id, std::make_shared<const Registration>(Registration{std::move(host), reply.information, handle, self,
                                                              std::move(recipient)}));
    return self;
}

bool UnregisterDeviceEvents(HDEVNOTIFY notification) {
    RegistrationRef registration;
    {
        EventState& state = State();
        std::lock_guard lk(state.registrationLock);
        const auto it = state.registrations.find(reinterpret_cast<uintptr_t>(notification));
        if (it == state.registrations.end()) {
            return false;
        }
        registration = it->second;
        state.registrations.erase(it);
    }
    registration->host->Call(syshost::Request{Op::Unwatch, 0, registration->watch, 0, 0, {}});
    return true;
}

}  // namespace zeq::win32
