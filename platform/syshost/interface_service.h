#pragma once
// Device interfaces for one user process: enumeration of a class, watches that forward the
// PnP manager's arrival and removal notifications of a class as frames of their own, and device
// watches that forward the target-device notifications of one device and hold a query-remove
// until the process has answered it.
#include <condition_variable>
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
    // The reply frame of WatchDevice on the open's file object (null: no such open).
    std::vector<uint8_t> WatchDevice(const Request& request, PFILE_OBJECT file);

private:
    struct Watch {
        InterfaceService* service;
        uint32_t id;
        PVOID entry = nullptr;
        PFILE_OBJECT file = nullptr;  // a device watch's, referenced
        // A device watch's query-remove, guarded by m_queryLock.
        uint32_t query = 0;     // the number of the last query sent
        int running = 0;        // target callbacks inside the service
        bool allowed = true;    // the answer
        bool agreed = false;    // the last query was agreed: the removal is pending
        bool ended = false;
        KEVENT answered{};
    };

    std::vector<uint8_t> Enumerate(const Request& request);
    std::vector<uint8_t> Start(const Request& request);
    std::vector<uint8_t> End(const Request& request);
    std::vector<uint8_t> AnswerQuery(const Request& request);
    void Stop(Watch& watch);
    static NTSTATUS Notify(PVOID notification, PVOID context);
    static NTSTATUS NotifyTarget(PVOID notification, PVOID context);
    bool AskQueryRemove(Watch& watch);
    void SendTarget(const Watch& watch, uint32_t event, uint32_t query = 0);

    const Sender m_send;
    std::unordered_map<uint32_t, std::unique_ptr<Watch>> m_watches;  // the serving thread's
    uint32_t m_nextWatch = 1;
    std::mutex m_queryLock;
    std::condition_variable m_queryDone;
};

}  // namespace zeq::syshost
