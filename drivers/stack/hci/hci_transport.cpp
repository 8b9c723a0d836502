// HCI over USB: transfer requests, receive paths, command and ACL sends.
#include "drivers/stack/hci/hci_transport.h"

#include <cstring>

#include "drivers/stack/rtos/BtPacket.h"
#include "drivers/stack/hci/hci_sco.h"
#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/rtos/rtos.h"
#include "drivers/stack/hci/usb_adapters.h"
#include "os/StackInterface.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"
#include "platform/base/trace.h"

namespace {

zeq::TraceTag kTag("hcitransport");

// The header sizes leave out the type byte, which is never part of a USB transfer and is added in
// memory only.
constexpr ULONG kAclHeaderBytes = 4;    // handle and flags, data length
constexpr ULONG kScoHeaderBytes = 3;    // handle and flags, data length
constexpr ULONG kEventHeaderBytes = 2;  // event code, parameter length

// Says who holds an ACL-in request: nobody, the USB side, or HCI_List and the stack thread. A
// start posts just the idle ones, so a request still being read is not handed to USB a second
// time.
enum class AclInState : UCHAR { Idle, Posted, Queued };

// A full copy of the packet, since a sender's packet may lie on its stack and be gone before its
// turn comes.
struct QueuedCommand {
    ULONG length;
    UCHAR bytes[kHciCommandSize];
};

using ReceiveHandler = ULONG (*)(const UCHAR* packet, ULONG length);

// The whole state of the transport. The flag initialised says that the requests and the list
// exist, started that the USB side runs, and stopped that a shutdown or fatal error has ended
// traffic. A power-down clears started alone, so that a power-up can go on with the same memory.
struct TransportState {
    BOOLEAN initialised = FALSE;
    BOOLEAN started = FALSE;
    BOOLEAN stopped = FALSE;
    BOOLEAN loaderMode = FALSE;
    // Either Hci_ReceivePacket, which sorts packets to the receivers, or RawReceive, which passes
    // them on whole.
    ReceiveHandler handler = nullptr;
    // The largest ACL packet with its header but without the type byte; the buffers are one byte
    // larger.
    ULONG aclSize = 0;

    TransportRequest* aclIn[kHciAclInRequests] = {};
    ULONG aclInWord[kHciAclInRequests] = {};  // each request's handle, its "HCI_List" entry
    AclInState aclInState[kHciAclInRequests] = {};
    TransportRequest* aclOut[kHciAclOutRequests] = {};
    BOOLEAN aclOutBusy[kHciAclOutRequests] = {};
    // The ACL-out requests are used strictly in turn, and this is the next one, busy or not.
    ULONG nextAclOut = 0;
    BOOLEAN aclOutWanted = FALSE;  // a send found the next request busy
    TransportRequest* eventIn[kHciEventRequests] = {};

    TransportRequest* command = nullptr;
    BOOLEAN commandBusy = FALSE;
    // A ring that keeps commands in sending order while the single command request is busy.
    QueuedCommand commandQueue[kHciCommandQueue] = {};
    ULONG commandHead = 0;
    ULONG commandCount = 0;

    OsQueue list = {};
    ULONG listRing[kHciListEntries] = {};
};
TransportState g_hci;
// The receivers and the notice are kept apart from g_hci; neither init nor stop resets them.
HciReceivers g_receivers;
VOID (*g_aclSentNotice)() = nullptr;

// ---- requests

// A plain request whose transfer leaves the type byte in front of the data.
TransportRequest* AllocPlain(ULONG type, ULONG size) {
    // The size includes the type byte. The transfer starts at offset 1 and is one byte shorter: a
    // size of 5 leaves 4 bytes for USB.
    TransportRequest* request = Bt_UsbAllocRequest(kRequestPlain, size);
    if (request != nullptr) {
        request->type = type;
        request->offset = 1;
        request->length = size - 1;
    }
    return request;
}

// Stops at the first failure and leaves the later slots null; the caller then cleans up with
// FreeRequests.
template <size_t N>
bool AllocSet(TransportRequest* (&set)[N], ULONG type, ULONG size) {
    for (TransportRequest*& request : set) {
        request = AllocPlain(type, size);
        if (request == nullptr)
            return false;
    }
    return true;
}

// Nulls each slot after the free, so that IndexOf cannot match a stale pointer and a later init
// starts afresh.
template <size_t N>
VOID FreeSet(TransportRequest* (&set)[N]) {
    for (TransportRequest*& request : set) {
        Bt_UsbFreeRequest(request);
        request = nullptr;
    }
}

// Each ACL-in request's handle for its life, so that putting it on "HCI_List" registers nothing.
bool RegisterAclIn() {
    // A handle of 0 means that the registration failed.
    for (ULONG i = 0; i < kHciAclInRequests; ++i)
        if ((g_hci.aclInWord[i] = zeq::RegisterAddress(g_hci.aclIn[i])) == 0)
            return false;
    return true;
}

// Handles go before the memory they name, so none can resolve to a freed request. It also serves
// an init that failed halfway.
VOID FreeRequests() {
    for (ULONG& word : g_hci.aclInWord) {
        zeq::ReleaseHandle(word);
        word = 0;
    }
    FreeSet(g_hci.aclIn);
    FreeSet(g_hci.aclOut);
    FreeSet(g_hci.eventIn);
    Bt_UsbFreeRequest(g_hci.command);
    g_hci.command = nullptr;
    Hci_ScoFreeRequests();
}

// Decides whether a request given back is posted again or left idle.
bool Running() { return g_hci.initialised && g_hci.started && !g_hci.stopped; }

// Compares pointers; -1 tells a callback that the request is not from this set and must be left
// alone.
template <size_t N>
LONG IndexOf(TransportRequest* const (&set)[N], const TransportRequest* request) {
    for (size_t i = 0; i < N; ++i)
        if (set[i] == request)
            return static_cast<LONG>(i);
    return -1;
}

// ---- HCI_List

// Hands an ACL-in request or an event copy to the stack thread under the entry's handle; false
// when the list is full.
bool PutOnList(ULONG word) {
    return word != 0 && Os_SendToQueue(&g_hci.list, &word, 1, 0) == 0;
}

// An event copy gets its handle for its time on the list; an ACL-in request keeps the one it got
// with its memory.
bool PutEventOnList(TransportRequest* copy) {
    // When this fails the handle is taken back, but the copy still belongs to the caller, which
    // must free it.
    const ULONG word = zeq::RegisterAddress(copy);
    if (PutOnList(word))
        return true;
    zeq::ReleaseHandle(word);
    return false;
}

// The two kinds of entry differ by type alone. Event-in requests have this type too but never go
// on the list, only their copies do.
bool IsEventCopy(const TransportRequest* entry) { return entry->type == kHciEvent; }

TransportRequest* TakeFromList() {
    ULONG word = 0;
    ULONG words = 0;
    if (Os_ReceiveFromQueue(&g_hci.list, &word, 1, &words, 0) != 0)
        return nullptr;
    auto* entry = static_cast<TransportRequest*>(zeq::ResolveHandle(word));
    // The copy's handle ends here and the caller owns the memory from now on. Without this step
    // each event would leave a handle behind.
    if (entry != nullptr && IsEventCopy(entry))
        zeq::ReleaseHandle(word);
    return entry;
}

// Gives back what an entry holds: an event copy is freed, an ACL-in request posted again.
VOID RecycleEntry(TransportRequest* entry);

// Used at shutdown, once initialised is FALSE, so the ACL-in requests it recycles become idle and
// are not posted.
VOID DrainList() {
    while (TransportRequest* entry = TakeFromList())
        RecycleEntry(entry);
}

// A received event copied out of its request: a request-shaped header, then the event with its
// type byte.
TransportRequest* CopyEvent(const TransportRequest* request) {
    // The actual count leaves out the type byte: an event of 6 bytes needs 7. The caller must have
    // set the type byte before the copy.
    ULONG bytes = request->actual + 1;
    auto* copy = static_cast<TransportRequest*>(Bt_PoolAlloc(sizeof(TransportRequest) + bytes));
    if (copy == nullptr)
        return nullptr;
    copy->type = kHciEvent;
    // The bytes follow the header in the same block, so one FreeBuffer releases both.
    copy->data = reinterpret_cast<UCHAR*>(copy + 1);
    copy->actual = request->actual;
    memcpy(copy->data, request->data, bytes);
    return copy;
}

// ---- receive requests

VOID PostAclIn(ULONG index) {
    // Marked before the submit, so that a completion during the call does not have its new state
    // overwritten.
    g_hci.aclInState[index] = AclInState::Posted;
    Bt_UsbSubmit(g_hci.aclIn[index]);
}

VOID RepostAclIn(TransportRequest* request) {
    // Hci_RunReceiveList comes here with the lock already held, so the lock must be one that
    // nests.
    CStackLockScope lock;
    LONG index = IndexOf(g_hci.aclIn, request);
    if (index < 0)
        return;
    // A request given back while the transport is down becomes idle, and the next
    // Hci_TransportStart posts it.
    if (Running() && !g_hci.loaderMode)
        PostAclIn(index);
    else
        g_hci.aclInState[index] = AclInState::Idle;
}

VOID RecycleEntry(TransportRequest* entry) {
    if (IsEventCopy(entry))
        FreeBuffer(entry);
    else
        RepostAclIn(entry);
}

VOID AclInComplete(TransportRequest* request) {
    LONG index = IndexOf(g_hci.aclIn, request);
    if (index < 0)
        return;
    // Idle is the right state if the function leaves here: after a stop nothing may be posted
    // again.
    g_hci.aclInState[index] = AclInState::Idle;
    if (g_hci.stopped)
        return;
    // An empty transfer carries no packet, so the request goes straight back to USB.
    if (request->actual == 0) {
        PostAclIn(index);
        return;
    }
    // The transfer left this byte free; filling it in lets the receive code handle every packet in
    // one form.
    request->data[0] = kHciAclPacket;
    // Set before the entry goes on the list, as the stack thread may take it and give it back at
    // once.
    g_hci.aclInState[index] = AclInState::Queued;
    if (!PutOnList(g_hci.aclInWord[index])) {
        ZEQ_TRACE(kTag, "HCI_List full: ACL packet of %u bytes dropped", request->actual);
        // Giving up the packet keeps the request in use; otherwise a full list would cost a
        // receive buffer each time.
        PostAclIn(index);
    }
}

VOID EventComplete(TransportRequest* request) {
    if (g_hci.stopped)
        return;
    if (request->actual != 0) {
        request->data[0] = kHciEventPacket;
        // Answers to commands are handled right here, in the completion context. The stack thread
        // may be blocked in Bt_WaitSync for this very event, so an answer put on HCI_List would
        // lie there until the wait timed out.
        if (Hci_IsCommandEvent(request->data, request->actual + 1)) {
            g_hci.handler(request->data, request->actual + 1);
        } else {
            // Copying frees the request to receive the next event at once, however long the stack
            // thread takes over this one.
            TransportRequest* copy = CopyEvent(request);
            if (copy == nullptr || !PutEventOnList(copy)) {
                ZEQ_TRACE(kTag, "event 0x%02x dropped (%s)", request->data[1],
                          copy == nullptr ? "no memory" : "HCI_List full");
                FreeBuffer(copy);
            }
        }
    }
    // Reached for empty, handled and dropped events alike, so that a lost event does not stop
    // reception.
    Bt_UsbSubmit(request);
}

// ---- command out

VOID SubmitCommand(const UCHAR* packet, ULONG length) {
    // There is one command request, and this flag guards its buffer: until CommandDone clears it,
    // further commands are queued.
    g_hci.commandBusy = TRUE;
    memcpy(g_hci.command->data, packet, length);
    // The type byte is copied but not transferred: a 7-byte packet sends 6 bytes.
    g_hci.command->length = length - 1;
    Bt_UsbSubmit(g_hci.command);
}

// The command-out request is free again: the next queued command goes out.
VOID CommandDone() {
    g_hci.commandBusy = FALSE;
    // Once the transport has stopped the queued commands are discarded, not sent.
    if (g_hci.stopped || !g_hci.initialised) {
        g_hci.commandCount = 0;
        return;
    }
    if (g_hci.commandCount == 0)
        return;
    // Moving the head leaves the slot's bytes in place, so the reference still holds when
    // SubmitCommand copies them.
    const QueuedCommand& next = g_hci.commandQueue[g_hci.commandHead];
    g_hci.commandHead = (g_hci.commandHead + 1) % kHciCommandQueue;
    --g_hci.commandCount;
    SubmitCommand(next.bytes, next.length);
}

bool QueueCommand(const UCHAR* packet, ULONG length) {
    if (g_hci.commandCount == kHciCommandQueue)
        return false;
    // The first free slot lies count places after the head, wrapping at the end: in a ring of 4
    // with head 3 and count 2 it would be (3 + 2) % 4 = 1.
    QueuedCommand& slot = g_hci.commandQueue[(g_hci.commandHead + g_hci.commandCount) % kHciCommandQueue];
    slot.length = length;
    memcpy(slot.bytes, packet, length);
    ++g_hci.commandCount;
    return true;
}

// ---- ACL out

// Takes the next ACL-out request for a packet of length bytes (type byte included).
ULONG TakeAclOut(ULONG length, TransportRequest** request) {
    // The 1 is for the type byte: with an aclSize of 100 a length of 101 passes and 102 is
    // refused. A refusal is final, while busy invites another try.
    if (g_hci.loaderMode || length > g_hci.aclSize + 1)
        return kHciSendRefused;
    ULONG index = g_hci.nextAclOut;
    // Only the next request in turn is looked at, even if another is free. The flag asks
    // AclOutDone to announce when this one comes back.
    if (g_hci.aclOutBusy[index]) {
        g_hci.aclOutWanted = TRUE;
        return kHciSendBusy;
    }
    g_hci.aclOutBusy[index] = TRUE;
    g_hci.nextAclOut = (index + 1) % kHciAclOutRequests;
    *request = g_hci.aclOut[index];
    return kHciSent;
}

VOID SubmitAclOut(TransportRequest* request, ULONG length) {
    request->data[0] = kHciAclPacket;
    request->length = length - 1;
    Bt_UsbSubmit(request);
}

VOID AclOutDone(const TransportRequest* request) {
    LONG index = IndexOf(g_hci.aclOut, request);
    if (index < 0)
        return;
    g_hci.aclOutBusy[index] = FALSE;
    // The notice waits for exactly the request the next send will take; given earlier, the retry
    // would find it busy again. The flag is cleared first, so a send made from within the notice
    // can set it anew.
    if (g_hci.aclOutWanted && static_cast<ULONG>(index) == g_hci.nextAclOut) {
        g_hci.aclOutWanted = FALSE;
        if (g_aclSentNotice != nullptr)
            g_aclSentNotice();
    }
}

// True when nothing can be sent; a send that cannot reach the controller also ends the
// synchronous command waiting on it.
bool SendsRefused() {
    if (g_hci.initialised && !g_hci.stopped)
        return false;
    // A sender records its command before sending it, so without this abort it would wait the full
    // kHciSyncTimeoutMs for an answer that cannot come.
    Hci_AbortPendingCommand();
    return true;
}

// Passes the packet on unchecked and with its type byte, unlike Hci_ReceivePacket, which removes
// it.
ULONG RawReceive(const UCHAR* packet, ULONG length) {
    if (g_receivers.raw != nullptr)
        g_receivers.raw(packet, length);
    return 1;
}

VOID StopTransportObject() {
    // Cleared before the drain, so that RepostAclIn leaves requests idle from here on.
    g_hci.started = FALSE;
    Bt_UsbStop();  // drains every pipe: each request comes back through a callback
}

}  // namespace

// Stores a copy of the structure. Any receiver may be null; its packets are then dropped.
VOID Hci_SetReceivers(const HciReceivers& receivers) {
    CStackLockScope lock;
    g_receivers = receivers;
}

VOID Hci_SetAclSentNotice(VOID (*notice)()) {
    CStackLockScope lock;
    g_aclSentNotice = notice;
}

// Takes all memory up front and gives everything back if one part fails. A second call while
// initialised changes nothing and returns 1, even with another aclSize.
ULONG Hci_TransportInit(ULONG, ULONG, ULONG aclSize) {
    if (g_hci.initialised)
        return 1;
    if (Bt_UsbGetTransport(0) == nullptr) {
        ZEQ_TRACE(kTag, "Hci_TransportInit: no transport object");
        return 0;
    }
    g_hci.aclSize = aclSize;
    // The order matters: RegisterAclIn needs the ACL-in requests to exist. The chain ends at the
    // first failure, and the list is then not created either.
    bool taken = AllocSet(g_hci.aclIn, kAclDataIn, aclSize + 1) && RegisterAclIn() &&
                 AllocSet(g_hci.aclOut, kAclDataOut, aclSize + 1) &&
                 AllocSet(g_hci.eventIn, kHciEvent, kHciEventSize) &&
                 (g_hci.command = AllocPlain(kHciCommand, kHciCommandSize)) != nullptr &&
                 Hci_ScoAllocRequests();
    if (!taken ||
        Os_CreateQueue(&g_hci.list, "HCI_List", g_hci.listRing, kHciListEntries, kOsFixedSize, 1,
                       kOsWaitFifo) != 0) {
        ZEQ_TRACE(kTag, "Hci_TransportInit: transfer requests not allocated");
        FreeRequests();
        Bt_UsbReleaseTransport(nullptr);
        return 0;
    }
    CStackLockScope lock;
    g_hci.handler = Hci_ReceivePacket;
    g_hci.stopped = FALSE;
    g_hci.commandBusy = FALSE;
    // The head needs no reset, as an empty ring may begin at any slot.
    g_hci.commandCount = 0;
    g_hci.nextAclOut = 0;
    g_hci.aclOutWanted = FALSE;
    for (ULONG i = 0; i < kHciAclOutRequests; ++i)
        g_hci.aclOutBusy[i] = FALSE;
    for (ULONG i = 0; i < kHciAclInRequests; ++i)
        g_hci.aclInState[i] = AclInState::Idle;
    // Set last, because sends and the receive list test it and must not find a half-prepared
    // state.
    g_hci.initialised = TRUE;
    return 1;
}

ULONG Hci_TransportStart() {
    if (!g_hci.initialised)
        return 0;
    // The callbacks are handed over before anything is submitted, so that every transfer has
    // somewhere to report.
    Bt_UsbStart(Hci_TransferComplete, Hci_TransportError);
    CStackLockScope lock;
    // An ACL-out pipe that can carry nothing means loader mode: only events and commands are used,
    // no ACL-in request is posted and ACL sends are refused.
    g_hci.loaderMode = Bt_UsbMaxTransfer(kAclDataOut) == 0;
    g_hci.started = TRUE;
    for (TransportRequest* request : g_hci.eventIn)
        Bt_UsbSubmit(request);
    if (!g_hci.loaderMode) {
        // Requests still on HCI_List from before a power-down are skipped; RepostAclIn posts them
        // once the stack thread has served them.
        for (ULONG i = 0; i < kHciAclInRequests; ++i)
            if (g_hci.aclInState[i] == AclInState::Idle)
                PostAclIn(i);
    }
    return g_hci.loaderMode;
}

VOID Hci_TransportStop() {
    if (!g_hci.initialised)
        return;
    {
        CStackLockScope lock;
        // Set before the USB side is drained, so that the callbacks running during the drain
        // settle their requests without posting them again.
        g_hci.stopped = TRUE;
    }
    if (g_hci.started)
        StopTransportObject();
    // Cleared before DrainList, which recycles entries and must not post any of them.
    g_hci.initialised = FALSE;
    g_hci.loaderMode = FALSE;
    // Frees the event copies still waiting; they belong to no set, so FreeRequests would not find
    // them. The list and the requests can go only after this.
    DrainList();
    Os_DeleteQueue(&g_hci.list);
    FreeRequests();
    Bt_UsbReleaseTransport(nullptr);
}

// Requests, list and initialised are kept, so a power-up needs no new memory. Packets already on
// the list can still be served.
VOID Hci_TransportPowerDown() {
    if (g_hci.started && g_hci.initialised)
        StopTransportObject();
}

VOID Hci_TransportPowerUp(ULONG) {
    if (!g_hci.initialised)
        return;
    // A restart without a power-down first drains what is still posted.
    if (g_hci.started)
        StopTransportObject();
    {
        CStackLockScope lock;
        // Also lifts the stop that Hci_TransportError set, so a power-up is the way back after a
        // fatal error that left the transport initialised.
        g_hci.stopped = FALSE;
    }
    Hci_TransportStart();
}

// Takes effect from the next packet on and also opens or closes Hci_TestModeSend, which works in
// raw mode alone.
VOID Hci_SetReceiveHandler(ULONG mode) {
    CStackLockScope lock;
    g_hci.handler = mode == kHciReceiveRaw ? RawReceive : Hci_ReceivePacket;
}

BOOLEAN Hci_TransportStopped() { return g_hci.stopped || !g_hci.initialised; }
BOOLEAN Hci_TransportLoaderMode() { return g_hci.loaderMode; }

// ---- sends

ULONG Hci_SendCommandPacket(const UCHAR* packet, ULONG length) {
    // The smallest command is 4 bytes: type, two of opcode and a parameter length of 0.
    if (length < 4 || length > kHciCommandSize)
        return kHciSendRefused;
    bool dropped = false;
    {
        CStackLockScope lock;
        if (SendsRefused())
            return kHciSendRefused;
        if (!g_hci.commandBusy)
            SubmitCommand(packet, length);
        else
            dropped = !QueueCommand(packet, length);
    }
    // A queued command counts as sent: it goes out from CommandDone when its turn comes.
    if (!dropped)
        return kHciSent;
    USHORT opcode = zeq::ReadLe16(packet + 1);
    ZEQ_TRACE(kTag, "command queue full: command 0x%04x dropped", opcode);
    // A dropped command will get no answer, so its sender is released now. Host Number Of
    // Completed Packets has no record of its own, and an abort for it would end the wait of some
    // other command.
    if (opcode != kHciOpHostNumberOfCompletedPackets)
        Hci_AbortPendingCommand();
    return kHciSendBusy;
}

ULONG Hci_SendAclPacket(const UCHAR* packet, ULONG length) {
    CStackLockScope lock;
    // SendsRefused is asked first, so a stopped transport releases a waiting sender even when the
    // packet itself is malformed.
    if (SendsRefused() || length <= kAclHeaderBytes || packet[0] != kHciAclPacket)
        return kHciSendRefused;
    TransportRequest* request = nullptr;
    ULONG result = TakeAclOut(length, &request);
    if (result == kHciSent) {
        memcpy(request->data, packet, length);
        SubmitAclOut(request, length);
    }
    return result;
}

// Builds the ACL header and gathers the packet's parts straight into the request. The packet is
// freed only on kHciSent; after busy or refused it still belongs to the caller, who may try again.
ULONG Hci_SendAcl(ULONG handle, ULONG boundary, ULONG broadcast, BtPacket* packet) {
    ULONG dataLength = Bt_PacketLength(packet);
    {
        CStackLockScope lock;
        if (SendsRefused())
            return kHciSendRefused;
        TransportRequest* request = nullptr;
        ULONG result = TakeAclOut(1 + kAclHeaderBytes + dataLength, &request);
        if (result != kHciSent)
            return result;
        UCHAR* out = request->data + 1;
        out[0] = static_cast<UCHAR>(handle);
        // The top byte holds broadcast in bits 6 and 7, boundary in bits 4 and 5 and the upper
        // handle bits below. Handle 0x0123 with boundary 2 and broadcast 0 gives the bytes 23 21.
        out[1] = static_cast<UCHAR>(((broadcast & 3) << 6) | ((boundary & 3) << 4) |
                                    ((handle >> 8) & 0x0F));
        zeq::WriteLe16(out + 2, static_cast<USHORT>(dataLength));
        Hci_CopyPacketBytes(packet, out + kAclHeaderBytes, dataLength);
        SubmitAclOut(request, 1 + kAclHeaderBytes + dataLength);
    }
    // The bytes are in the request by now, so the packet need not wait for the transfer to end.
    Bt_FreePacket(packet);
    return kHciSent;
}

// Joins headers, first part and second part in that order and returns the count copied, which is
// below max when the packet is shorter.
ULONG Hci_CopyPacketBytes(const BtPacket* packet, UCHAR* out, ULONG max) {
    const struct {
        const UCHAR* bytes;
        ULONG length;
    } parts[] = {{Bt_PacketHeaders(packet), Bt_PacketHeaderLength(packet)},
                 {packet->first.data, packet->first.length},
                 {packet->second.data, packet->second.length}};
    ULONG copied = 0;
    for (const auto& part : parts) {
        // copied never exceeds max, so the subtraction cannot wrap. Parts of 8 and 20 bytes with a
        // max of 10 give 8, then 2.
        ULONG n = part.length < max - copied ? part.length : max - copied;
        // An empty part may have no valid pointer, so memcpy is not called for it.
        if (n != 0)
            memcpy(out + copied, part.bytes, n);
        copied += n;
    }
    return copied;
}

// The caller's own packets are let through only while the raw handler is set. The type byte picks
// the path: ACL, or else command.
ULONG Hci_TestModeSend(const UCHAR* packet, ULONG length) {
    if (g_hci.handler != RawReceive || length == 0)
        return kHciSendRefused;
    if (packet[0] == kHciAclPacket)
        return Hci_SendAclPacket(packet, length);
    Hci_SendCommandPacket(packet, length);
    return kHciSent;
}

// ---- receive

ULONG Hci_RunReceiveList() {
    if (!g_hci.initialised)
        return 0;
    // Entries are served in a row under one hold of the stack lock (the layers above take it for
    // each packet anyway), up to one per ACL-in request: ACL packets, and Number Of Completed
    // Packets, whose receiver only gives L2CAP its credits back. Any other event copy ends the row
    // and is handed on outside the lock, as its receivers may work at PASSIVE_LEVEL.
    ULONG served = 0;
    TransportRequest* event = nullptr;
    {
        CStackLockScope lock;
        while (served < kHciAclInRequests) {
            TransportRequest* entry = TakeFromList();
            if (entry == nullptr)
                break;
            ++served;
            // data[0] is the type byte, so the event code is at data[1].
            if (IsEventCopy(entry) && entry->data[1] != kHciEvNumberOfCompletedPackets) {
                event = entry;
                break;
            }
            // After a stop, entries are still taken and recycled but no longer delivered.
            if (!g_hci.stopped)
                g_hci.handler(entry->data, entry->actual + 1);
            // Comes after the handler, because the packet lies in the request's own buffer and a
            // new transfer may overwrite it. A receiver must copy what it wants to keep.
            RecycleEntry(entry);
        }
    }
    if (event != nullptr) {
        if (!g_hci.stopped)
            g_hci.handler(event->data, event->actual + 1);
        // The copy left the list with its handle released, so this is its one release, whether it
        // was delivered or not.
        FreeBuffer(event);
    }
    return served;
}

ULONG Hci_ReceivePacket(const UCHAR* packet, ULONG length) {
    if (length < 1)
        return 1;
    UCHAR type = packet[0];
    if (type == kHciAclPacket || type == kHciScoPacket) {
        Hci_ReceiveData(type, packet + 1, length - 1);
    } else if (type == kHciEventPacket) {
        // The parameter length the event claims must have arrived.
        if (length < 1 + kEventHeaderBytes || packet[2] > length - 1 - kEventHeaderBytes) {
            ZEQ_TRACE(kTag, "short event dropped (%u bytes)", length);
            return 1;
        }
        // The event goes on without its type byte and with the length it claims: a parameter
        // length of 4 needs 7 bytes here and passes on 6. Surplus bytes are ignored.
        if (g_receivers.event != nullptr)
            g_receivers.event(packet + 1, kEventHeaderBytes + packet[2]);
    }
    return 1;
}

VOID Hci_ReceiveData(UCHAR type, const UCHAR* packet, ULONG length) {
    ULONG header = type == kHciAclPacket ? kAclHeaderBytes : kScoHeaderBytes;
    if (length < header)
        return;
    // The handle is the low 12 bits; the flags share its upper byte. The bytes 23 21 read as
    // 0x2123 and give handle 0x0123, boundary 2 and broadcast 0.
    ULONG handle = zeq::ReadLe16(packet) & 0x0FFF;
    ULONG arrived = length - header;
    if (type == kHciAclPacket) {
        ULONG dataLength = zeq::ReadLe16(packet + 2);
        // The receiver gets the smaller of the claimed and the arrived length, so a short transfer
        // is never read past its end and padding is left out.
        if (g_receivers.aclData != nullptr)
            g_receivers.aclData((packet[1] >> 6) & 3, handle, (packet[1] >> 4) & 3,
                                packet + header, dataLength < arrived ? dataLength : arrived);
    } else {
        // A SCO header has a single length byte where ACL has two.
        ULONG dataLength = packet[2];
        if (g_receivers.scoData != nullptr)
            g_receivers.scoData(handle, packet + header,
                                dataLength < arrived ? dataLength : arrived);
    }
}

BOOLEAN Hci_IsCommandEvent(const UCHAR* packet, ULONG length) {
    // The length is tested first, as the event code is the second byte. Command Complete and
    // Command Status are the two events that can answer a command.
    return length >= 2 && packet[0] == kHciEventPacket &&
           (packet[1] == kHciEvCommandComplete || packet[1] == kHciEvCommandStatus);
}

VOID Hci_DeliverSco(ULONG handle, const UCHAR* data, ULONG length) {
    if (g_receivers.scoData != nullptr)
        g_receivers.scoData(handle, data, length);
}

// ---- callbacks of the transport object

namespace {

// Settles the end of an out request, transferred or not: it is free for the next send. False for
// an in request.
bool SettleOut(const TransportRequest* request) {
    if (request->type == kAclDataOut)
        AclOutDone(request);
    else if (request->type == kHciCommand)
        CommandDone();
    else
        return false;
    return true;
}

}  // namespace

VOID Hci_TransferComplete(TransportRequest* request) {
    if (SettleOut(request))
        return;
    switch (request->type) {
    case kAclDataIn:
        AclInComplete(request);
        break;
    case kHciEvent:
        EventComplete(request);
        break;
    case kScoDataOut:
    case kScoDataIn:
        // After a stop even a completed SCO transfer is reported as failed.
        if (!g_hci.stopped)
            Hci_ScoTransferComplete(request);
        else
            Hci_ScoTransferFailed(request);
        break;
    default:
        break;
    }
}

VOID Hci_TransportError(ULONG code, TransportRequest* request) {
    if (!SettleOut(request)) {
        if (request->type == kAclDataIn) {
            LONG index = IndexOf(g_hci.aclIn, request);
            // Leaves the request for the next start to post; a failed receive is not retried here.
            if (index >= 0)
                g_hci.aclInState[index] = AclInState::Idle;
        } else if (request->type == kScoDataOut || request->type == kScoDataIn) {
            Hci_ScoTransferFailed(request);
        }
    }
    // An error on an event request is fatal even without the failure bit: the request is not
    // submitted again, and command answers arrive through events.
    if ((code & kTransportFailed) != 0 || request->type == kHciEvent) {
        // A planned stop has set the flag already, so the requests it brings back are not logged,
        // and a fatal error is logged once.
        if (!g_hci.stopped)
            ZEQ_TRACE(kTag, "transport stopped: error 0x%x on a request of type %u", code,
                      request->type);
        g_hci.stopped = TRUE;
        // Comes after stopped is set, so the sender it wakes finds further sends refused. Waits
        // then stay disabled until Bt_InitSyncWait.
        Bt_CancelSyncWait();
    }
}
