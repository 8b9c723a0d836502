#include "platform/win32/host_objects.h"

#include "platform/base/byteorder.h"
#include "platform/win32/descriptors.h"
#include "platform/win32/handles.h"

namespace zeq::win32 {
namespace {

// The host's answer as this process keeps it.
DWORD FromReply(const std::shared_ptr<HostConnection>& host, HostReply reply, HostObject& out) {
    if (reply.lost) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (reply.status != ERROR_SUCCESS) {
        return reply.status;
    }
    const std::span<const uint8_t> data(reply.data);
    const auto owner = data.size() > syshost::kObjectReplySize
                           ? reg::Sid::Decode(data.subspan(syshost::kObjectReplySize))
                           : std::nullopt;
    // The reference is the process's from here on, whatever else the reply says.
    out.reference = std::make_unique<HostObjectReference>(host, reply.information);
    if (!owner) {
        return ERROR_INVALID_DATA;
    }
    out.found = ReadLe32(&reply.data[0]) != 0;
    out.granted = ReadLe32(&reply.data[4]);
    out.size = ReadLe64(&reply.data[8]);
    out.owner = *owner;
    out.memory = reply.descriptor.Take();
    return ERROR_SUCCESS;
}

}  // namespace

HostObjectReference::~HostObjectReference() {
    m_host->Start(syshost::Request{syshost::Op::ObjectClose, 0, m_reference, 0, 0, {}}, nullptr,
                  [](HostReply&&) {});
}

DWORD EncodeObjectDescriptor(const SECURITY_ATTRIBUTES* attributes, syshost::ObjectKind kind,
                             std::vector<uint8_t>& out) {
    out.clear();
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) {
        return ERROR_SUCCESS;
    }
    DWORD error = ERROR_SUCCESS;
    auto sd = DescriptorOf(attributes->lpSecurityDescriptor, error);
    if (!sd) {
        return error;
    }
    for (reg::Ace& ace : sd->dacl) {
        ace.mask = syshost::MapGenericObjectAccess(kind, ace.mask);
    }
    out = reg::EncodeSecurityDescriptor(*sd);
    return ERROR_SUCCESS;
}

DWORD CreateHostObject(const std::shared_ptr<HostConnection>& host, syshost::ObjectKind kind,
                       const std::string& name, uint64_t start, DWORD accessIfFound,
                       const std::vector<uint8_t>& descriptor, HostObject& out) {
    std::vector<uint8_t> payload(syshost::kObjectCreateFixed);
    WriteLe64(&payload[0], start);
    WriteLe16(&payload[8], static_cast<uint16_t>(name.size()));
    payload.insert(payload.end(), name.begin(), name.end());
    payload.insert(payload.end(), descriptor.begin(), descriptor.end());
    return FromReply(host,
                     host->Call(syshost::Request{syshost::Op::ObjectCreate, 0, 0, accessIfFound,
                                                 static_cast<uint32_t>(kind), payload}),
                     out);
}

DWORD OpenHostObject(const std::shared_ptr<HostConnection>& host, syshost::ObjectKind kind, const std::string& name,
                     DWORD desired, HostObject& out) {
    const std::span<const uint8_t> payload(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    return FromReply(host,
                     host->Call(syshost::Request{syshost::Op::ObjectOpen, 0, 0, desired, static_cast<uint32_t>(kind),
                                                 payload}),
                     out);
}

}  // namespace zeq::win32
