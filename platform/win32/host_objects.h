#pragma once
// Named objects at the system host, as the Win32 core asks for them: a create or an open of a
// name of one kind, answered with the access granted, the object's maker and its memory. Shared
// by the mappings and the synchronisation objects.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/registry/security.h"
#include "platform/syshost/object_rights.h"
#include "platform/win32/handles.h"
#include "platform/win32/host_connection.h"

namespace zeq::win32 {

// One reference the host gave this process; given back when it goes.
class HostObjectReference {
public:
    HostObjectReference(std::shared_ptr<HostConnection> host, uint32_t reference)
        : m_host(std::move(host)), m_reference(reference) {}
    ~HostObjectReference();
    HostObjectReference(const HostObjectReference&) = delete;
    HostObjectReference& operator=(const HostObjectReference&) = delete;

private:
    const std::shared_ptr<HostConnection> m_host;
    const uint32_t m_reference;
};

// What the host answered to a create or open it granted.
struct HostObject {
    bool found = false;  // the name existed
    DWORD granted = 0;
    uint64_t size = 0;
    reg::Sid owner;
    int memory = -1;  // the caller's to close; -1 when the access granted gives none
    std::unique_ptr<HostObjectReference> reference;
};

// The descriptor of the attributes as the host takes it (rights mapped for the kind); empty
// without one. An error for a malformed one.
DWORD EncodeObjectDescriptor(const SECURITY_ATTRIBUTES* attributes, syshost::ObjectKind kind,
                             std::vector<uint8_t>& out);

// Creates the object, or opens the existing one of the name for `accessIfFound`. `start` is the
// fixed start of the request: a mapping's size, or a synchronisation object's start.
DWORD CreateHostObject(const std::shared_ptr<HostConnection>& host, syshost::ObjectKind kind,
                       const std::string& name, uint64_t start, DWORD accessIfFound,
                       const std::vector<uint8_t>& descriptor, HostObject& out);
// Opens the named object for `desired`.
DWORD OpenHostObject(const std::shared_ptr<HostConnection>& host, syshost::ObjectKind kind, const std::string& name,
                     DWORD desired, HostObject& out);

}  // namespace zeq::win32
