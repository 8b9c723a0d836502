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

GUID DecodeGuid(std::span<const uint8_t, kGuidSize> b) {
    GUID guid{ReadLe32(&b[0]), ReadLe16(&b[4]), ReadLe16(&b[6]), {}};
    std::copy(b.begin() + 8, b.end(), guid.Data4);
    return guid;
}

void AppendGuid(std::vector<uint8_t>& out, const GUID& guid) {
    const size_t at = out.size();
    out.resize(at + kGuidSize);
    WriteLe32(&out[at], guid.Data1);
    WriteLe16(&out[at + 4], guid.Data2);
    WriteLe16(&out[at + 6], guid.Data3);
    std::copy(std::begin(guid.Data4), std::end(guid.Data4), out.begin() + static_cast<ptrdiff_t>(at + 8));
}

InterfaceService::~InterfaceService() {
    for (auto& [id, watch] : m_watches) {
        IoUnregisterPlugPlayNotification(watch->entry);
    }
    // A callback of an ended watch may still be finishing: wait until all are delivered.
    FlushPnpNotifications();
}

std::vector<uint8_t> InterfaceService::Handle(const Request& request) {
    switch (request.op) {
    case Op::EnumInterfaces:
        return Enumerate(request);
    case Op::WatchInterfaces:
        return Start(request);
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
    IoUnregisterPlugPlayNotification(it->second->entry);
    FlushPnpNotifications();
    m_watches.erase(it);
    return Answer(request, STATUS_SUCCESS, 0);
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
