#pragma once
// CPipeChannel: one end of the duplex channel between the main client (mode 0) and the stack
// service (mode 1): its own mailbox, created and written by a writer thread that empties the
// send queue, and the peer's mailbox, opened and read by a reader thread that hands every
// record to the callback. The reader probes for the peer while it is absent and reports its
// coming and going as ID_PIPE_CONNECTED_IND and ID_PIPE_DISCONNECTED_IND records.
#include <functional>
#include <memory>
#include <string>

#include "client/core/NodePool.h"
#include "client/core/PipePaket.h"
#include "client/core/ShmPipe.h"
#include "platform/base/spin_backoff.h"
#include "lib/classlib/List.h"

inline constexpr DWORD kPipeChannelClient = 0;
inline constexpr DWORD kPipeChannelService = 1;
inline constexpr char kPipeBaseName[] = "ZEQPIPE_V2";
inline constexpr DWORD kPipeRingSize = 56800;  // 20 records; the ring keeps one byte more free
inline constexpr DWORD kPipeThreadKilled = 0x4711;

// Called on the reader thread with each received record, lent for the call.
using PipeCallback = std::function<void(const PipePaket* record)>;

// One queued record, made in the channel's node pool.
class PipeQueueNode : public CBaseObject {
public:
    explicit PipeQueueNode(const PipePaket& record) : m_record(record) {}
    const PipePaket& Record() const { return m_record; }

private:
    PipePaket m_record;
};

// "\\server\PIPE\base", or with "Global\" before it in a remote session.
std::string ComposeChannelName(const char* base, const char* server, bool remoteSession);
// The system metric for a terminal session.
bool IsRemoteSession();

class CPipeChannel {
public:
    CPipeChannel();
    CPipeChannel(const CPipeChannel&) = delete;
    CPipeChannel& operator=(const CPipeChannel&) = delete;
    virtual ~CPipeChannel();

    void SetNames(const char* base, const char* server);
    // The own mailbox's name for the channel's mode, and the peer's.
    std::string GetMailboxName() const { return MailboxName(m_mode); }
    std::string GetPeerMailboxName() const { return MailboxName(1 - m_mode); }

    BOOL Open(DWORD mode, PipeCallback callback);
    BOOL Close();
    // Queues a copy of the record; 0 once the channel is closing.
    BOOL Send(const PipePaket* record);
    BOOL IsConnected() const;
    BOOL IsClientAttached() const;
    // The principal of the peer's mailbox while connected (SID text; the service's end reads the
    // client's account from it); empty otherwise.
    std::string GetPeerPrincipal() const;

protected:
    static DWORD WINAPI ReaderEntry(LPVOID self);
    static DWORD WINAPI WriterEntry(LPVOID self);
    DWORD ReaderThread();
    DWORD WriterThread();
    DWORD FlushQueue();
    void SetConnected(BOOL state);

private:
    std::string MailboxName(DWORD mode) const;
    bool MakeObjects();
    HANDLE StartThread(LPTHREAD_START_ROUTINE entry);
    // One probe for the peer's mailbox; true when it was opened and is acceptable.
    bool ProbePeer();
    void Deliver(const uint8_t* bytes, DWORD count);
    void DrainQueue();
    // Empties the queue into the pool; the writer has ended.
    void DiscardQueue();
    bool WriteRecord(const PipeQueueNode& node);
    // Before a write into a full ring: a short spin for the reader to make room, as the writer's
    // backoff lets it.
    void SpinForRoom();
    bool IsStopping() const;
    // Waits for a thread to end, terminating it after the time-out; false when it was killed.
    static bool Join(HANDLE& thread);

    PipeCallback m_callback;
    BOOL m_opened = FALSE;
    DWORD m_mode = kPipeChannelClient;
    std::string m_baseName;
    std::string m_serverName = ".";
    std::string m_channelName;
    ShmPipeHandle* m_own = nullptr;
    ShmPipeHandle* m_peer = nullptr;
    HANDLE m_reader = nullptr;
    HANDLE m_writer = nullptr;
    BOOL m_stopping = FALSE;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_queueEvent = nullptr;
    HANDLE m_drainedEvent = nullptr;  // set by the writer when it has emptied the queue
    CNodePool m_nodes{sizeof(PipeQueueNode)};  // the queue's nodes; outlives them
    CList m_queue;                             // holds nodes of m_nodes, which it does not delete
    DWORD m_recordSize = kPipePaketSize;
    CSpinBackoff m_roomSpin;  // the writer thread's own
    BOOL m_connected = FALSE;
    BOOL m_clientAttached = FALSE;
    std::string m_peerPrincipal;
    std::unique_ptr<uint8_t[]> m_readBuffer;
    mutable CRITICAL_SECTION m_lock;  // the queue, the flags, the peer handle and Close
};
