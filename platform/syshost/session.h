#pragma once
// One connection of a user process to the system host. Its requests become IRPs with
// RequestorMode user, issued while the serving thread acts for the process; the thread that has a reply writes it when
// the socket takes it at once, else hands it to the session's writer (completion may run at
// DISPATCH_LEVEL and never waits on the socket).
// When the connection ends (the process closed it or died), every open is cancelled, cleaned up
// and closed.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/kernel/iomgr.h"
#include "platform/kernel/requestor.h"
#include "platform/syshost/eventlog_service.h"
#include "platform/syshost/host.h"
#include "platform/syshost/interface_service.h"
#include "platform/syshost/object_service.h"
#include "platform/syshost/protocol.h"
#include "platform/syshost/registry_service.h"
#include "platform/syshost/requestor_record.h"
#include "platform/syshost/root_devices.h"
#include "platform/syshost/service_requests.h"

namespace zeq::syshost {

// Caps per connection: a process cannot make the host hold more than this for it.
inline constexpr size_t kMaxOpens = 1024;
inline constexpr size_t kMaxInFlight = 64;
// Replies waiting for a process that does not read them: beyond what its transfers in flight may
// bring at once, the session is cut off.
inline constexpr size_t kMaxWaitingReplyBytes = kMaxInFlight * kMaxReplySize;

class Session {
public:
    // Takes the socket; the process object is made from the record. The registry, the service
    // control manager and the named objects are the machine's, shared by every session (no
    // manager or no objects: their requests are refused); restarts go to `restart` (the
    // server's, outliving the session; none: refused).
    Session(int socket, RequestorRecord requestor, reg::Registry& registry, ServiceManager* services = nullptr,
            NamedObjects* objects = nullptr, RootDevices* devices = nullptr,
            const RestartHandler* restart = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Serves requests until the peer is gone or Shutdown; then closes every open (PASSIVE_LEVEL).
    void Serve();
    // Ends Serve from another thread.
    void Shutdown();
    bool Finished() const;

private:
    struct Transfer;
    // A reply on its way, with the descriptor that goes on its first byte (-1: none).
    struct Outgoing {
        std::vector<uint8_t> frame;
        int descriptor = -1;
    };

    void Dispatch(const Request& request);
    void Open(const Request& request);
    void Close(const Request& request);
    void Issue(const Request& request);
    void Cancel(const Request& request);
    // A root device started or stopped for SYSTEM or an Administrator.
    NTSTATUS ChangeDeviceState(const Request& request);
    // The machine's restart for SYSTEM or an Administrator: answered, then handed on.
    void Restart(const Request& request);
    PFILE_OBJECT Find(uint32_t handle) const;
    void CloseAll();
    void Reply(const Request& request, NTSTATUS status, uint32_t information);
    // Sends the frame; a descriptor given goes with it and is closed here.
    void Send(std::vector<uint8_t> frame, int descriptor = -1);
    void WriterLoop();
    void StopWriter();
    static VOID TransferDone(PVOID context, PIO_STATUS_BLOCK ioStatus, ULONG);

    const int m_socket;
    const RequestorRecord m_requestor;
    PEPROCESS m_process;
    RegistryService m_registry;
    std::unique_ptr<InterfaceService> m_interfaces;  // until the session ends
    std::unique_ptr<ServiceRequests> m_services;     // until the session ends
    std::unique_ptr<ObjectService> m_objects;        // until the session ends
    RootDevices* const m_devices;                    // the machine's; none: their changes are refused
    const RestartHandler* const m_restart;           // the server's; none: restarts are refused
    EventLogService m_eventLog;
    // The serving thread's alone.
    std::unordered_map<uint32_t, PFILE_OBJECT> m_opens;
    uint32_t m_nextHandle = 1;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;        // transfers counted out
    std::condition_variable m_outboxChanged;  // the writer's: a frame waits or it stops
    std::deque<Outgoing> m_outbox;
    size_t m_outboxBytes = 0;
    bool m_cutOff = false;  // the peer left too much unread: nothing more is queued for it
    size_t m_inFlight = 0;
    bool m_writing = false;  // a thread is writing a frame: the next waits its turn
    bool m_writerStop = false;
    bool m_finished = false;
    std::thread m_writer;
};

}  // namespace zeq::syshost
