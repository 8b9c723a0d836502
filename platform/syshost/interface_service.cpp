#include "platform/syshost/interface_service.h"

#include <algorithm>
#include <cstring>

#include "platform/base/byteorder.h"

namespace zeq::syshost {
namespace {

void AppendWide(std::vector<uint8_t>& out, std::u16string_view text) {
    for (char16_t unit : text) {
        out.resize(out.size() + 2);
        WriteLe16(&out[out.size() - 2], unit);
    }
}

std::vector<uint8_t> Answer(const Request& request, NTSTATUS status, uint32_t information,
                            std::span<const uint8_t> data = {}) {
    return EncodeReply(Reply{request.op, request.tag, static_cast<uint32_t>(status), information, data});
}

}  // namespace

InterfaceService::~InterfaceService() {
    for (auto& [id, watch] : m_watches) {
        Stop(*watch);
    }
    // A callback of an ended watch may still be finishing: wait until all are delivered.
    FlushPnpNotifications();
}

// Ends the watch's registration; a device watch's query still waiting ends as consent, and no
// target callback of it is inside the service when this returns.
void InterfaceService::Stop(Watch& watch) {
    if (watch.file != nullptr) {
        std::lock_guard lk(m_queryLock);
        watch.ended = true;
        KeSetEvent(&watch.answered, IO_NO_INCREMENT, FALSE);
    }
    IoUnregisterPlugPlayNotification(watch.entry);
    if (watch.file != nullptr) {
        std::unique_lock lk(m_queryLock);
        m_queryDone.wait(lk, [&] { return watch.running == 0; });
        lk.unlock();
        ObDereferenceObject(watch.file);
        watch.file = nullptr;
    }
}

std::vector<uint8_t> InterfaceService::Handle(const Request& request) {
    switch (request.op) {
    case Op::EnumInterfaces:
        return Enumerate(request);
    case Op::WatchInterfaces:
        return Start(request);
    case Op::AnswerQuery:
        return AnswerQuery(request);
    default:
        return End(request);
    }
}

std::vector<uint8_t> InterfaceService::Enumerate(const Request& request) {
    std::vector<uint8_t> list;
    for (const std::u16string& link : EnabledDeviceInterfaces(DecodeGuid(request.payload.first<kGuidSize>()))) {
        const std::u16string path = UserModeInterfacePath(link);
        list.resize(list.size() + 2);
        WriteLe16(&list[list.size() - 2], static_cast<uint16_t>(path.size()));
        AppendWide(list, path);
    }
    if (list.size() > kMaxTransfer) {
        return Answer(request, STATUS_BUFFER_OVERFLOW, 0);
    }
    return Answer(request, STATUS_SUCCESS, 0, list);
}

std::vector<uint8_t> InterfaceService::Start(const Request& request) {
    if (m_watches.size() >= kMaxWatches) {
        return Answer(request, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    GUID interfaceClass = DecodeGuid(request.payload.first<kGuidSize>());
    auto watch = std::make_unique<Watch>(Watch{this, m_nextWatch++});
    Watch* context = watch.get();
    // Registered first, then the callback may run: the table entry is made before any
    // notification can find it missing.
    m_watches.emplace(context->id, std::move(watch));
    const NTSTATUS status = IoRegisterPlugPlayNotification(
        EventCategoryDeviceInterfaceChange,
        (request.arg0 & kWatchIncludeExisting) ? PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES : 0,
        &interfaceClass, nullptr, Notify, context, &context->entry);
    if (!NT_SUCCESS(status)) {
        m_watches.erase(context->id);
        return Answer(request, status, 0);
    }
    return Answer(request, STATUS_SUCCESS, context->id);
}

std::vector<uint8_t> InterfaceService::End(const Request& request) {
    const auto it = m_watches.find(request.handle);
    if (it == m_watches.end()) {
        return Answer(request, STATUS_INVALID_HANDLE, 0);
    }
    Stop(*it->second);
    FlushPnpNotifications();
    m_watches.erase(it);
    return Answer(request, STATUS_SUCCESS, 0);
}

std::vector<uint8_t> InterfaceService::WatchDevice(const Request& request, PFILE_OBJECT file) {
    if (file == nullptr) {
        return Answer(request, STATUS_INVALID_HANDLE, 0);
    }
    if (m_watches.size() >= kMaxWatches) {
        return Answer(request, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    auto watch = std::make_unique<Watch>(Watch{this, m_nextWatch++});
    KeInitializeEvent(&watch->answered, NotificationEvent, FALSE);
    const NTSTATUS status = IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, file,
                                                           nullptr, NotifyTarget, watch.get(), &watch->entry);
    if (!NT_SUCCESS(status)) {
        return Answer(request, status, 0);
    }
    // The watch outlives the open: the file object stays until the watch ends.
    ObReferenceObject(file);
    watch->file = file;
    const uint32_t id = watch->id;
    m_watches.emplace(id, std::move(watch));
    return Answer(request, STATUS_SUCCESS, id);
}

std::vector<uint8_t> InterfaceService::AnswerQuery(const Request& request) {
    const auto it = m_watches.find(request.handle);
    if (it == m_watches.end() || it->second->file == nullptr) {
        return Answer(request, STATUS_INVALID_HANDLE, 0);
    }
    Watch& watch = *it->second;
    std::lock_guard lk(m_queryLock);
    // An answer to a query that is no longer asked (late, or made up) changes nothing.
    if (request.arg0 == watch.query && watch.running > 0) {
        watch.allowed = request.arg1 != 0;
        KeSetEvent(&watch.answered, IO_NO_INCREMENT, FALSE);
    }
    return Answer(request, STATUS_SUCCESS, 0);
}

void InterfaceService::SendTarget(const Watch& watch, uint32_t event, uint32_t query) {
    std::vector<uint8_t> payload;
    if (event == kTargetQueryRemove) {
        payload.resize(4);
        WriteLe32(payload.data(), query);
    }
    m_send(EncodeReply(Reply{Op::TargetChange, 0, event, watch.id, payload}));
}

// Sends the query and waits for its answer, at most the bound (read on the system clock).
bool InterfaceService::AskQueryRemove(Watch& watch) {
    uint32_t query;
    {
        std::lock_guard lk(m_queryLock);
        query = ++watch.query;
        watch.allowed = true;
        KeClearEvent(&watch.answered);
    }
    SendTarget(watch, kTargetQueryRemove, query);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(kQueryRemoveBoundMs) * 10000;
    KeWaitForSingleObject(&watch.answered, Executive, KernelMode, FALSE, &timeout);
    std::lock_guard lk(m_queryLock);
    watch.agreed = watch.allowed;
    return watch.allowed;
}

// On the PnP manager's thread (PASSIVE_LEVEL): a target-device change goes out as a frame; a
// query-remove waits for the process's answer.
NTSTATUS InterfaceService::NotifyTarget(PVOID notification, PVOID context) {
    const auto* change = static_cast<const TARGET_DEVICE_REMOVAL_NOTIFICATION*>(notification);
    auto* watch = static_cast<Watch*>(context);
    InterfaceService* service = watch->service;
    {
        std::lock_guard lk(service->m_queryLock);
        if (watch->ended) {
            return STATUS_SUCCESS;
        }
        ++watch->running;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (change->Event == GUID_TARGET_DEVICE_QUERY_REMOVE) {
        status = service->AskQueryRemove(*watch) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    } else if (change->Event == GUID_TARGET_DEVICE_REMOVE_CANCELLED) {
        watch->agreed = false;
        service->SendTarget(*watch, kTargetQueryRemoveFailed);
    } else if (change->Event == GUID_TARGET_DEVICE_REMOVE_COMPLETE) {
        if (watch->agreed) {
            service->SendTarget(*watch, kTargetRemovePending);
        }
        service->SendTarget(*watch, kTargetRemoveComplete);
    }
    std::lock_guard lk(service->m_queryLock);
    --watch->running;
    service->m_queryDone.notify_all();
    return status;
}

// On the PnP manager's delivery thread (PASSIVE_LEVEL): the change goes out as a frame.
NTSTATUS InterfaceService::Notify(PVOID notification, PVOID context) {
    const auto* change = static_cast<const DEVICE_INTERFACE_CHANGE_NOTIFICATION*>(notification);
    const auto* watch = static_cast<const Watch*>(context);
    const bool arrival = std::memcmp(&change->Event, &GUID_DEVICE_INTERFACE_ARRIVAL, sizeof(GUID)) == 0;
    std::vector<uint8_t> payload;
    AppendGuid(payload, change->InterfaceClassGuid);
    const UNICODE_STRING* link = change->SymbolicLinkName;
    AppendWide(payload, UserModeInterfacePath(std::u16string(link->Buffer, link->Length / 2)));
    watch->service->m_send(EncodeReply(
        Reply{arrival ? Op::InterfaceArrival : Op::InterfaceRemoval, 0, 0, watch->id, payload}));
    return STATUS_SUCCESS;
}

}  // namespace zeq::syshost
