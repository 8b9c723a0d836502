#include "client/core/PipeChannel.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "client/core/AccessDescriptor.h"
#include "lib/classlib/CritSec.h"
#include "platform/ui/winuser.h"

namespace {

using classlib::CritSecLock;

const char kClientToService[] = "_KESTRIX_TO_SERVICE";
const char kServiceToClient[] = "_SERVICE_TO_KESTRIX";
constexpr DWORD kProbeTimeoutMs = 1;  // one try and a 10-ms sleep
constexpr DWORD kProbeWaitMs = 50;
constexpr DWORD kThreadJoinMs = 3000;
constexpr DWORD kDrainMs = 1000;
constexpr DWORD kBusyStepMs = 10;
constexpr DWORD kBusyWaitMs = 60000;  // a generous bound for the other end to see the last close
// While the peer streams records, the reader spins this long for the next one before it sleeps;
// a spin that finds nothing ends the spinning until records pile up again (a request and its
// answer, say, come too far apart for a spin to pay).
constexpr DWORD kStreamSpinUs = 50;
// A writer that finds the ring full spins this long for the reader to take it before it sleeps
// (a reader that keeps up empties the ring within microseconds), as its backoff lets it.
constexpr DWORD kRoomSpinUs = 50;

constexpr char kLocalSystem[] = "S-1-5-18";

}  // namespace

std::string ComposeChannelName(const char* base, const char* server, bool remoteSession) {
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, remoteSession ? "Global\\\\\\%s\\PIPE\\%s" : "\\\\%s\\PIPE\\%s", server, base);
    return name;
}

bool IsRemoteSession() { return GetSystemMetrics(SM_REMOTESESSION) != 0; }

CPipeChannel::CPipeChannel() : m_readBuffer(new uint8_t[kPipeRingSize]) {
    InitializeCriticalSection(&m_lock);
    m_queue.SetDeleteData(0);
    SetNames("", ".");
}

CPipeChannel::~CPipeChannel() {
    Close();
    DiscardQueue();  // what was sent before an Open that never came
    DeleteCriticalSection(&m_lock);
}

void CPipeChannel::SetNames(const char* base, const char* server) {
    m_baseName = base;
    m_serverName = server;
    m_channelName = ComposeChannelName(base, server, IsRemoteSession());
}

std::string CPipeChannel::MailboxName(DWORD mode) const {
    return m_channelName + (mode == kPipeChannelClient ? kClientToService : kServiceToClient);
}

BOOL CPipeChannel::Open(DWORD mode, PipeCallback callback) {
    if (m_opened) {
        return TRUE;
    }
    if (IsStopping()) {
        return FALSE;  // a closed channel stays closed
    }
    m_mode = mode;
    if (!callback) {
        return FALSE;
    }
    m_callback = std::move(callback);
    if (!MakeObjects()) {
        return FALSE;
    }
    m_opened = TRUE;
    return TRUE;
}

// Objects made before a failure are kept for the next Open.
bool CPipeChannel::MakeObjects() {
    if (!m_stopEvent) {
        m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    if (!m_queueEvent) {
        m_queueEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    if (!m_drainedEvent) {
        m_drainedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    if (!m_stopEvent || !m_queueEvent || !m_drainedEvent) {
        return false;
    }
    if (!m_own) {
        // The client's mailbox carries its requests (PINs among them): SYSTEM and its user only.
        // The service's is read by the client of whichever user is logged on.
        CAccessDescriptor security =
            m_mode == kPipeChannelService
                ? CAccessDescriptor({AccessTrustee::System, AccessTrustee::Administrators, AccessTrustee::Interactive,
                                     AccessTrustee::Services},
                                    GENERIC_ALL)
                : CAccessDescriptor({AccessTrustee::System, AccessTrustee::ProcessUser}, GENERIC_ALL);
        if (!security.Attributes()) {
            return false;
        }
        // A mailbox of this end's last run that the other end has not yet seen closed is made
        // again once it has.
        for (DWORD waited = 0;; waited += kBusyStepMs) {
            m_own = ShmPipeCreate(GetMailboxName().c_str(), PIPE_ACCESS_OUTBOUND, 0, 1, kPipeRingSize, kPipeRingSize,
                                  0, security.Attributes());
            if (m_own || GetLastError() != ERROR_BUSY || waited >= kBusyWaitMs) break;
            Sleep(kBusyStepMs);
        }
        if (!m_own) {
            return false;
        }
    }
    if (!m_reader) {
        m_reader = StartThread(&CPipeChannel::ReaderEntry);
    }
    if (!m_writer) {
        m_writer = StartThread(&CPipeChannel::WriterEntry);
    }
    return m_reader && m_writer;
}

HANDLE CPipeChannel::StartThread(LPTHREAD_START_ROUTINE entry) {
    HANDLE thread = CreateThread(nullptr, 0, entry, this, CREATE_SUSPENDED, nullptr);
    if (thread && ResumeThread(thread) == static_cast<DWORD>(-1)) {
        CloseHandle(thread);
        return nullptr;
    }
    return thread;
}

BOOL CPipeChannel::Close() {
    // What a failed Open left running is taken down too, so that no thread outlives the object.
    if (!m_opened && !m_reader && !m_writer && !m_own) {
        return TRUE;
    }
    DrainQueue();
    {
        CritSecLock lk(m_lock);
        m_connected = FALSE;
        m_clientAttached = FALSE;
        m_stopping = TRUE;
        SetEvent(m_stopEvent);
        // Blocked reads and writes return; the threads then see the stopping flag.
        ShmPipeInterrupt(m_own);
        ShmPipeInterrupt(m_peer);
    }
    // Waited for outside the section: a callback that sends, or the writer removing its node,
    // needs it to finish.
    const bool readerEnded = Join(m_reader);
    const bool writerEnded = Join(m_writer);
    // A killed thread may still be inside a mailbox call: its handles are left to the process.
    if (readerEnded && writerEnded) {
        ShmPipeClose(m_own);  // as creator: releases "_SEMA_CLOSE", which ends the peer's read
        ShmPipeClose(m_peer);
        DiscardQueue();
    }
    m_own = nullptr;
    m_peer = nullptr;
    m_peerPrincipal.clear();
    for (HANDLE* event : {&m_stopEvent, &m_queueEvent, &m_drainedEvent}) {
        if (*event) {
            CloseHandle(*event);
            *event = nullptr;
        }
    }
    m_callback = nullptr;
    m_opened = FALSE;
    return TRUE;
}

// While connected the writer first empties the queue (a detach request among it), for a while.
void CPipeChannel::DrainQueue() {
    const DWORD deadline = GetTickCount() + kDrainMs;
    for (;;) {
        {
            CritSecLock lk(m_lock);
            if (!m_connected || m_queue.GetCount() == 0) {
                return;
            }
        }
        const DWORD now = GetTickCount();
        if (static_cast<int32_t>(deadline - now) <= 0) {
            return;
        }
        SetEvent(m_queueEvent);
        WaitForSingleObject(m_drainedEvent, deadline - now);
    }
}

bool CPipeChannel::Join(HANDLE& thread) {
    if (!thread) {
        return true;
    }
    const bool ended = WaitForSingleObject(thread, kThreadJoinMs) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateThread(thread, kPipeThreadKilled);
    }
    CloseHandle(thread);
    thread = nullptr;
    return ended;
}

void CPipeChannel::DiscardQueue() {
    CritSecLock lk(m_lock);
    while (m_queue.GetCount() > 0) {
        auto* node = static_cast<PipeQueueNode*>(m_queue.GetData(0));
        m_queue.DeleteElement(0);
        m_nodes.Delete(node);
    }
}

// The copy is made before the section is taken: a sender far ahead of the writer copies into
// memory the writer does not wait for.
BOOL CPipeChannel::Send(const PipePaket* record) {
    if (record == nullptr) {
        return FALSE;
    }
    PipeQueueNode* node = m_nodes.New<PipeQueueNode>(*record);
    if (node == nullptr) {
        return FALSE;
    }
    {
        CritSecLock lk(m_lock);
        if (m_stopping || !m_queue.AddElement(node)) {
            m_nodes.Delete(node);
            return FALSE;
        }
    }
    SetEvent(m_queueEvent);
    return TRUE;
}

BOOL CPipeChannel::IsConnected() const {
    CritSecLock lk(m_lock);
    return m_connected;
}

BOOL CPipeChannel::IsClientAttached() const {
    CritSecLock lk(m_lock);
    return m_clientAttached;
}

bool CPipeChannel::IsStopping() const {
    CritSecLock lk(m_lock);
    return m_stopping;
}

std::string CPipeChannel::GetPeerPrincipal() const {
    CritSecLock lk(m_lock);
    return m_connected ? m_peerPrincipal : std::string{};
}

DWORD WINAPI CPipeChannel::ReaderEntry(LPVOID self) { return static_cast<CPipeChannel*>(self)->ReaderThread(); }

DWORD WINAPI CPipeChannel::WriterEntry(LPVOID self) { return static_cast<CPipeChannel*>(self)->WriterThread(); }

// The client takes the service's mailbox only from SYSTEM; the service notes whose client's
// mailbox it reads.
bool CPipeChannel::ProbePeer() {
    const std::string peerName = GetPeerMailboxName();
    if (!ShmPipeWaitOpen(peerName.c_str(), kProbeTimeoutMs)) {
        return false;
    }
    ShmPipeHandle* peer = ShmPipeOpen(peerName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!peer) {
        return false;
    }
    const std::string owner = ShmPipeOwner(peer);
    if (m_mode == kPipeChannelClient && owner != kLocalSystem) {
        ShmPipeClose(peer);
        return false;
    }
    CritSecLock lk(m_lock);
    if (m_stopping) {
        ShmPipeClose(peer);
        return false;
    }
    m_peer = peer;
    m_peerPrincipal = owner;
    return true;
}

DWORD CPipeChannel::ReaderThread() {
    for (;;) {
        if (ProbePeer()) {
            SetConnected(TRUE);
        }
        if (!IsConnected()) {
            const DWORD waited = WaitForSingleObject(m_stopEvent, kProbeWaitMs);
            if (waited == WAIT_OBJECT_0) {
                return 0;
            }
            if (waited != WAIT_TIMEOUT) {
                return GetLastError();
            }
            continue;
        }
        bool streaming = true;
        while (IsConnected()) {
            if (streaming) {
                streaming = ShmPipeSpinForData(m_peer, kStreamSpinUs) != FALSE;
            }
            DWORD count = 0;
            const BOOL ok = ShmPipeRead(m_peer, m_readBuffer.get(), kPipeRingSize, &count, nullptr);
            if (IsStopping()) {
                return 0;
            }
            if (!ok) {
                SetConnected(FALSE);
                ShmPipeHandle* peer = nullptr;
                {
                    CritSecLock lk(m_lock);
                    std::swap(peer, m_peer);
                }
                ShmPipeClose(peer);
                break;
            }
            // Records that piled up while this thread slept tell of a stream again.
            streaming = streaming || count >= 2 * m_recordSize;
            Deliver(m_readBuffer.get(), count);
        }
    }
}

// Whole records in order; a short remainder is dropped, and so is a record the gate refuses.
void CPipeChannel::Deliver(const uint8_t* bytes, DWORD count) {
    for (DWORD at = 0; at + m_recordSize <= count; at += m_recordSize) {
        const auto* record = reinterpret_cast<const PipePaket*>(bytes + at);
        if (!PipePaketIsValid(*record)) {
            continue;
        }
        if (record->header.type == ID_FUNC_DATA && record->header.whatToDo == ID_SERVICE_STATUS_REQ) {
            CritSecLock lk(m_lock);
            m_clientAttached = TRUE;
        }
        m_callback(record);
    }
}

void CPipeChannel::SetConnected(BOOL state) {
    {
        CritSecLock lk(m_lock);
        if (!m_connected == !state) {
            return;
        }
        m_connected = state;
        if (!state) {
            m_clientAttached = FALSE;
        }
    }
    const PipePaket report = MakePipePaket(state ? ID_PIPE_CONNECTED_IND : ID_PIPE_DISCONNECTED_IND);
    m_callback(&report);
}

DWORD CPipeChannel::WriterThread() {
    const HANDLE events[2] = {m_queueEvent, m_stopEvent};
    for (;;) {
        const DWORD waited = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (waited == WAIT_OBJECT_0) {
            FlushQueue();
        } else if (waited == WAIT_OBJECT_0 + 1) {
            return 0;
        } else {
            return waited;
        }
    }
}

// The queue is written in runs of up to a ring's worth of records, the section taken once per
// run: to remove what the last run wrote and find the next run at the head. A sender queueing
// meanwhile finds the section free nearly always.
DWORD CPipeChannel::FlushQueue() {
    PipeQueueNode* run[kPipeRingSize / kPipePaketSize];
    size_t written = 0;
    bool failed = false;
    for (;;) {
        size_t count = 0;
        {
            CritSecLock lk(m_lock);
            for (size_t at = 0; at < written; ++at) {
                m_queue.DeleteElement(0);
                m_nodes.Delete(run[at]);
            }
            written = 0;
            if (failed || m_stopping || !m_connected) {
                return 0;
            }
            for (CListNode* at = m_queue.GetFirst(); at != nullptr && count < std::size(run); at = at->next) {
                run[count++] = static_cast<PipeQueueNode*>(at->data);
            }
            if (count == 0) {
                SetEvent(m_drainedEvent);
                return 0;
            }
        }
        // The run stays queued (only this thread removes nodes) while the writes block; a failed
        // write leaves its record at the head for the next flush.
        while (written < count && WriteRecord(*run[written])) {
            ++written;
        }
        failed = written < count;
    }
}

bool CPipeChannel::WriteRecord(const PipeQueueNode& node) {
    SpinForRoom();
    DWORD written = 0;
    return ShmPipeWrite(m_own, node.Record().bytes, m_recordSize, &written, nullptr) != FALSE;
}

void CPipeChannel::SpinForRoom() {
    if (!ShmPipeSpinForRoom(m_own, m_recordSize, 0) && m_roomSpin.ShouldSpin()) {
        m_roomSpin.Spun(ShmPipeSpinForRoom(m_own, m_recordSize, kRoomSpinUs) != FALSE);
    }
}
