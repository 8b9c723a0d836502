#pragma once
// A handle of this process on something the system host keeps for it (a service manager or
// service handle, an event source): the host's handle on the connection that made it, closed
// there with `closeOp` when the last reference goes. Each kind derives its own type, so that a
// handle of one kind is never taken for another.
#include <memory>
#include <span>

#include "platform/win32/handle_table.h"
#include "platform/win32/host_connection.h"

namespace zeq::win32 {

class HostHandle : public HandleObject {
public:
    HostHandle(std::shared_ptr<HostConnection> host, uint32_t handle, syshost::Op closeOp)
        : m_host(std::move(host)), m_handle(handle), m_closeOp(closeOp) {}
    ~HostHandle() override { m_host->Call(syshost::Request{m_closeOp, 0, m_handle, 0, 0, {}}); }
    HostHandle(const HostHandle&) = delete;
    HostHandle& operator=(const HostHandle&) = delete;

    const std::shared_ptr<HostConnection>& Host() const { return m_host; }
    // A request on this handle.
    HostReply Call(syshost::Op op, uint32_t arg0, uint32_t arg1, std::span<const uint8_t> payload = {}) const {
        return m_host->Call(syshost::Request{op, 0, m_handle, arg0, arg1, payload});
    }

private:
    const std::shared_ptr<HostConnection> m_host;
    const uint32_t m_handle;
    const syshost::Op m_closeOp;
};

}  // namespace zeq::win32
