#pragma once
// Device interfaces for one user process: enumeration of a class, and watches that forward the
// PnP manager's arrival and removal notifications of a class as frames of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/kernel/iomgr.h"
#include "platform/syshost/protocol.h"

namespace zeq::syshost {

// Watches one process may hold.
inline constexpr size_t kMaxWatches = 64;

class InterfaceService {
public:
    using Sender = std::function<void(std::vector<uint8_t>)>;
    explicit InterfaceService(Sender send) : m_send(std::move(send)) {}
    // Ends every watch; no notification of them is delivered after it returns.
    ~InterfaceService();
    InterfaceService(const InterfaceService&) = delete;
    InterfaceService& operator=(const InterfaceService&) = delete;

    // The reply frame of an interface request (PASSIVE_LEVEL).
    std::vector<uint8_t> Handle(const Request& request);

private:
    struct Watch {
        InterfaceService* service;
        uint32_t id;
        PVOID entry = nullptr;
    };

    std::vector<uint8_t> Enumerate(const Request& request);
    std::vector<uint8_t> Start(const Request& request);
    std::vector<uint8_t> End(const Request& request);
    static NTSTATUS Notify(PVOID notification, PVOID context);

    const Sender m_send;
    std::unordered_map<uint32_t, std::unique_ptr<Watch>> m_watches;  // the serving thread's
    uint32_t m_nextWatch = 1;
};

GUID DecodeGuid(std::span<const uint8_t, kGuidSize> bytes);
void AppendGuid(std::vector<uint8_t>& out, const GUID& guid);

}  // namespace zeq::syshost
