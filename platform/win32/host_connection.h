#pragma once
// The process's connection to its machine's system host ($ZEQ_ROOT/run/syshost.sock): requests
// go out tagged and each reply goes to the call that waits for it. One thread at a time reads the
// socket: a thread in Call reads for itself (its reply wakes it directly, with no hand-over); the
// connection's reader thread reads while no call waits and something may come that no call reads
// (replies of started requests, unasked frames once a sink takes them), and otherwise only
// watches for the host hanging up. Unasked frames and the replies of started requests are always
// served on the reader thread. Made on first use; when the host goes
// away every waiting call ends (as if the device were gone) and the next call connects again.
// A child forked from the process (without exec) connects anew: what it inherited of its
// parent's connection answers every call as lost and never touches the parent's socket.
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/syshost/protocol.h"

namespace zeq::win32 {

// A descriptor that came with a reply (a named object's memory): closed with the reply unless
// taken.
class ReplyDescriptor {
public:
    ReplyDescriptor() = default;
    explicit ReplyDescriptor(int fd) : m_fd(fd) {}
    ~ReplyDescriptor();
    ReplyDescriptor(ReplyDescriptor&& other) noexcept : m_fd(other.Take()) {}
    ReplyDescriptor& operator=(ReplyDescriptor&& other) noexcept;
    int Get() const { return m_fd; }
    // The descriptor, now the caller's (-1: none came).
    int Take() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// A reply as the caller keeps it; `lost` when the host went away before answering.
struct HostReply {
    bool lost = false;
    uint32_t status = 0;
    uint32_t information = 0;
    std::vector<uint8_t> data;
    ReplyDescriptor descriptor;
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

    ~HostConnection();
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
    // A sink was added: the reader thread reads from now on.
    void SinkAdded() const { WakeReader(); }

private:
    // The reply of a call whose thread waits for it (filled under m_lock).
    // The call returns once the frames read before its reply are served too (replies in order).
    struct Answer {
        HostReply reply;
        bool given = false;
        uint64_t after = 0;  // frames handed to the reader thread before it
    };
    struct Waiting {
        const void* owner;
        syshost::Op op;
        Done done;               // a started request: runs on the reader thread
        Answer* answer = nullptr;  // a call: filled by whichever thread reads the reply
    };
    enum class Frame { Served, ForReader, End };

    HostConnection(int socket, std::string path);
    // The connection of the process this one was forked from.
    bool Inherited() const { return m_process != getpid(); }
    void Send(syshost::Request request, Waiting waiting);
    void ReaderLoop();
    bool ReaderMustRead() const;
    bool ReaderReads();
    bool ReaderWatches();
    void WakeReader() const;
    // Reads one frame and serves what it may on this thread; false when the connection ended.
    bool ReadOne(bool readerThread);
    // A descriptor that came with the frame goes with a call's reply; any other is closed.
    Frame Serve(const std::vector<uint8_t>& frame, bool readerThread, ReplyDescriptor descriptor = {});
    void LoseAll();
    // The answer of a call the connection can no longer carry: lost, or the host's refusal.
    HostReply Ended(syshost::Op op) const;

    const int m_socket;
    const std::string m_path;  // the machine it serves (a process may change its machine root)
    const pid_t m_process = getpid();  // the process that connected
    std::mutex m_lock;  // the table, the tag counter, the sends
    std::unordered_map<uint32_t, Waiting> m_waiting;
    uint32_t m_nextTag = 1;
    bool m_closed = false;
    uint32_t m_refusal = 0;  // the status of the host's Refused frame, when it sent one
    std::mutex m_delivering;  // held while a `done` runs

    // Who reads (under m_lock): the turn is held by one thread; calls waiting for their reply are
    // counted, and the reader thread steps aside while there are any (woken through m_wake).
    std::condition_variable m_turnChanged;
    bool m_reading = false;
    bool m_readerHasTurn = false;
    bool m_readerWatching = false;
    bool m_hangUp = false;  // the host hung up: the rest is read by whoever may
    bool m_ended = false;   // the socket gave its last frame: the reader thread ends every call
    uint32_t m_callers = 0;
    uint32_t m_started = 0;  // started requests still waiting
    std::deque<std::vector<uint8_t>> m_forReader;  // frames a call read that the reader serves
    uint64_t m_handedOff = 0;
    uint64_t m_servedHandOffs = 0;
    int m_wake = -1;  // eventfd
};

}  // namespace zeq::win32
