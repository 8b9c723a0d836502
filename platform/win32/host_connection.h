#pragma once
// The process's connection to its machine's system host ($ZEQ_ROOT/run/syshost.sock): requests
// go out tagged, a reader thread hands each reply to the call that waits for it. Made on first
// use; when the host goes away every waiting call ends (as if the device were gone) and the next
// call connects again.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/syshost/protocol.h"

namespace zeq::win32 {

// A reply as the caller keeps it; `lost` when the host went away before answering.
struct HostReply {
    bool lost = false;
    uint32_t status = 0;
    uint32_t information = 0;
    std::vector<uint8_t> data;
};

inline HostReply LostReply() {
    HostReply reply;
    reply.lost = true;
    return reply;
}

class HostConnection;

// What the host sends unasked (tag 0: device events, service controls): the connection it came
// on and the frame. Runs on the connection's reader thread, which it must not hold up; every sink
// sees every such frame and takes the ops it serves. Adding a sink twice adds it once.
using HostEventSink = void (*)(HostConnection& host, const syshost::Reply& event);
void AddHostEventSink(HostEventSink sink);

class HostConnection {
public:
    using Done = std::function<void(HostReply&&)>;

    // The process's connection, connected; null when no system host serves the machine.
    static std::shared_ptr<HostConnection> Get();

    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Sends the request (its tag is set here); `done` runs on the reader thread with the reply,
    // or with a lost reply. `owner` groups calls for Abandon.
    void Start(syshost::Request request, const void* owner, Done done);
    // Sends and waits for the reply.
    HostReply Call(syshost::Request request);
    // Ends the owner's calls still waiting with a lost reply; when it returns no `done` of the
    // owner runs or will run.
    void Abandon(const void* owner);

private:
    struct Waiting {
        const void* owner;
        syshost::Op op;
        Done done;
    };

    HostConnection(int socket, std::string path);
    void ReaderLoop();
    void LoseAll();
    // The answer of a call the connection can no longer carry: lost, or the host's refusal.
    HostReply Ended(syshost::Op op) const;

    const int m_socket;
    const std::string m_path;  // the machine it serves (a process may change its machine root)
    std::mutex m_lock;  // the table, the tag counter, the sends
    std::unordered_map<uint32_t, Waiting> m_waiting;
    uint32_t m_nextTag = 1;
    bool m_closed = false;
    uint32_t m_refusal = 0;  // the status of the host's Refused frame, when it sent one
    std::mutex m_delivering;  // held while a `done` runs
};

}  // namespace zeq::win32
