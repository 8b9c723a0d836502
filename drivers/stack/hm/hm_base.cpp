/*
 * Moves command and event records from their posters to the processors in g_layers, and keeps the
 * link table, device ids and settings in one shared state. After Hm_Init succeeds, a record is
 * taken from the pool, travels through a queue as a handle, and is lent by Hm_Run to a processor
 * before it returns to the pool. Events go first; a nonzero Busy holds back the command queue but
 * not commands carried inside events. Links are taken by Hm_AllocConnection, watched by an idle
 * timer that posts a disconnect, and given back by Hm_ReleaseRecord.
 */
#include "drivers/stack/hm/hm_base.h"

#include <algorithm>
#include <cstring>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/hm/hm_early_acl.h"
#include "drivers/stack/hci/hci_sco.h"
#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/stack_variant.h"
#include "os/StackInterface.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"
#include "platform/base/trace.h"

namespace {

zeq::TraceTag kTag("hm");

constexpr uint32_t kNoWait = 0;
// 11 of the 12 words: word 11 of a fresh event record keeps whatever the pool block held before.
// Hm_AllocRecord clears it as well for commands.
constexpr uint32_t kEventZeroedBytes = 44;
constexpr ULONG kScoModeOneChannel = 4;
constexpr uint32_t kIdleRetryMs = 100;  // an idle disconnect that found no record tries again

// Node of a singly linked list in order of creation, one node per address.
struct DeviceId {
    uint32_t Id;
    BdAddr Address;
    DeviceId* Next;
};

// Hm_Init zeroes all of this at once, so anything that must outlive a restart has to stay outside,
// as g_layers and g_completions do.
struct HmState {
    bool Initialised;
    HmCallbacks Callbacks;
    HmSettings Settings;
    HmLocalDevice Local;
    HmRecord Current;
    HmConnection Connections[HM_MAX_CONNECTIONS];
    OsQueue CommandQueue;
    OsQueue EventQueue;
    // Storage of the two queues: one word per message, so each holds up to 100 records' handles.
    uint32_t CommandRing[HM_QUEUE_WORDS];
    uint32_t EventRing[HM_QUEUE_WORDS];
    OsPartitionPool Pool;
    void* PoolMemory;
    DeviceId* Ids;
    // The last id given out. Removing a node leaves it alone, so a removed id does not come back
    // before ClearDeviceIds.
    uint32_t LastId;
};
HmState g_hm;
HmLayers g_layers;

// Completion routines registered with the handle table: each once, for the process's life.
constexpr size_t kMaxCompletions = 128;
// Routine[i] belongs to Word[i]; the first Count pairs are in use. Entries are not removed, so a
// record carrying a completion word has nothing to release when it is freed.
struct CompletionWords {
    HmCompletion Routine[kMaxCompletions];
    uint32_t Word[kMaxCompletions];
    size_t Count;
};
CompletionWords g_completions;

// Picks the commands that Hm_Post sends through the event queue, so they run even while Busy is
// set. A code left out here waits in the command queue until Busy is 0.
bool IsWrappedCommand(uint32_t code) {
    switch (code) {
        case 4:
        case 6:
        case 8:
        case 9:
        case 256:
        case 258:
            return true;
        default:
            return code >= 262 && code <= 270;
    }
}

// Tells which word of a command holds an owned name, or 0 for the codes that own none. A new
// command that owns memory needs a case here, or draining the queues at exit leaks it.
uint32_t OwnedNameWord(const HmRecord* command) {
    switch (command->w[HM_W_CODE]) {
        case HM_CMD_INIT_CONTROLLER:
            return command->w[4];
        case HM_CMD_LOCAL_NAME:
            return command->w[3];
        default:
            return 0;
    }
}

// For commands that were not run. Once a command processor has had the record, use Hm_FreeRecord
// instead: the name is then the processor's, and freeing it here would free it twice.
void FreeCommand(HmRecord* command) {
    Hm_FreeOwned(OwnedNameWord(command));
    Hm_FreeRecord(command);
}

// The command an HM event 5 carries; the event no longer holds it.
HmRecord* TakeWrappedCommand(HmRecord* event) {
    auto* command = static_cast<HmRecord*>(Hm_WordPointer(event->w[3]));
    Hm_ReleaseWord(event->w[3]);
    // With the word at 0, a later FreeEvent on this event leaves the command alone, so it is not
    // freed a second time.
    event->w[3] = 0;
    return command;
}

// What an event owns besides itself: the name of event 6, the command of event 5.
void FreeEventContents(HmRecord* event) {
    if (event->w[HM_W_CODE] == HM_EV_REMOTE_NAME) {
        Hm_FreeOwned(event->w[5]);
        event->w[5] = 0;
    } else if (event->w[HM_W_CODE] == HM_EV_COMMAND && event->w[3] != 0) {
        FreeCommand(TakeWrappedCommand(event));
    }
}

// Queues a handle to the record, not the record itself. On success the queue holds the record; on
// failure the handle is released again and the caller still owns the record.
int32_t Send(OsQueue* queue, HmRecord* record) {
    const uint32_t word = Hm_PointerWord(record);
    if (word == 0) {
        return kOsBadPointer;  // no handle to carry the record
    }
    const int32_t result = Os_SendToQueue(queue, &word, 1, kNoWait);
    if (result != 0) {
        Hm_ReleaseWord(word);
    }
    return result;
}

HmRecord* Receive(OsQueue* queue) {
    uint32_t word = 0;
    uint32_t size = 0;
    if (Os_ReceiveFromQueue(queue, &word, 1, &size, kNoWait) != 0) {
        return nullptr;
    }
    auto* record = static_cast<HmRecord*>(Hm_WordPointer(word));
    // The handle lives just as long as the word is queued; from here the caller owns the record by
    // its pointer.
    Hm_ReleaseWord(word);
    return record;
}

void Drain(OsQueue* queue, void (*free)(HmRecord*)) {
    while (HmRecord* record = Receive(queue)) {
        free(record);
    }
}

void FreeEvent(HmRecord* event) {
    FreeEventContents(event);
    Hm_FreeRecord(event);
}

bool AnyConnectionInUse() {
    for (const HmConnection& c : g_hm.Connections) {
        if (c.InUse != 0) {
            return true;
        }
    }
    return false;
}

void ClearConnection(HmConnection* c) {
    const uint32_t handle = c->Handle;
    std::memset(static_cast<void*>(c), 0, sizeof(*c));
    // The table handle was registered once by Hm_Init and has to survive the wipe, or completion
    // values could no longer name this slot.
    c->Handle = handle;
    // Zero is a valid HCI connection handle, so the wiped fields must be set to -1 to mean no
    // link.
    c->AclHandle = HM_NO_HANDLE;
    c->ScoHandle = HM_NO_HANDLE;
}

// Hands the controller back the buffers of the packets received since the last report. A report
// the transport could not take keeps its count for the next step.
void ReportUpPackets() {
    for (HmConnection& c : g_hm.Connections) {
        if (c.InUse == 0 || c.AclHandle == HM_NO_HANDLE || c.UnreportedPackets == 0) {
            continue;
        }
        const auto handle = static_cast<uint16_t>(c.AclHandle);
        // The HCI command carries a 16-bit count. With 70000 packets pending, 65535 are reported
        // now and 4465 stay for the next step.
        const auto count = static_cast<uint16_t>(std::min<uint32_t>(c.UnreportedPackets, 0xFFFF));
        if (Hci_HostNumberOfCompletedPackets(1, &handle, &count) != 0) {
            // Links later in the table also wait for the next Hm_Run; their counts are untouched.
            return;
        }
        c.UnreportedPackets -= count;
    }
}

// Runs until the queue is empty, so events that a processor posts meanwhile are handled in the
// same step.
void RunEvents() {
    while (HmRecord* event = Receive(&g_hm.EventQueue)) {
        if (event->w[HM_W_CODE] == HM_EV_COMMAND) {
            // A command that runs at once, even while another waits for its event.
            HmRecord* command = TakeWrappedCommand(event);
            if (command != nullptr && g_layers.CommandProcessor != nullptr) {
                g_layers.CommandProcessor(command);
            }
            if (command != nullptr) {
                // The event no longer refers to the command, so it is returned separately; its
                // name, if any, was left to the processor.
                Hm_FreeRecord(command);
            }
        } else if (g_layers.EventProcessor != nullptr) {
            g_layers.EventProcessor(event);
        }
        FreeEvent(event);
    }
}

// The idle timer: a link nobody used for its idle time is disconnected, unless it carries SCO.
// A disconnect that finds no record or no room is tried again a moment later, not lost.
int IdleTimerExpired(OsTimer*, ULONG_PTR user) {
    auto* link = reinterpret_cast<HmConnection*>(user);
    // The link may have changed since the timer was started, so its state is checked again.
    // Returning here does not restart the timer; the next Hm_LinkUsage with no channels does.
    if (link->InUse == 0 || link->Users != 0 || link->ScoHandle != HM_NO_HANDLE) {
        return 0;
    }
    HmRecord* command = Hm_AllocRecord();
    if (command == nullptr) {
        Hm_StartIdleTimer(link, kIdleRetryMs);
        return 0;
    }
    command->w[HM_W_CODE] = HM_CMD_DISCONNECT;
    command->w[3] = HM_DISCONNECT_UNUSED;
    command->w[4] = static_cast<uint32_t>(link->AclHandle);
    Hm_PutAddress(command, 5, link->Address);
    command->w[7] = 0;  // no reason given
    command->w[8] = HCI_REASON_USER_ENDED;
    // Command 4 is a wrapped one, so posting needs a second record from the pool as well as room
    // in the event queue. Either shortage leaves the command with us, to be freed before the
    // retry.
    if (Hm_Post(command) != 0) {
        Hm_FreeRecord(command);
        Hm_StartIdleTimer(link, kIdleRetryMs);
    }
    return 0;
}

// Creates both queues and then the pool. Each failure undoes what was already made, so the caller
// gets either everything or nothing.
int32_t CreateObjects() {
    int32_t result = Os_CreateQueue(&g_hm.CommandQueue, "HM_CMD", g_hm.CommandRing, HM_QUEUE_WORDS,
                                    kOsFixedSize, 1, kOsWaitFifo);
    if (result != 0) {
        return result;
    }
    result = Os_CreateQueue(&g_hm.EventQueue, "HM_EVENT", g_hm.EventRing, HM_QUEUE_WORDS, kOsFixedSize,
                            1, kOsWaitFifo);
    if (result != 0) {
        Os_DeleteQueue(&g_hm.CommandQueue);
        return result;
    }
    g_hm.PoolMemory = Os_Alloc(HM_POOL_BYTES);
    result = Os_CreatePartitionPool(&g_hm.Pool, "HM_POOL", g_hm.PoolMemory, HM_POOL_BYTES,
                                    sizeof(HmRecord), kOsWaitFifo);
    if (result != 0) {
        Os_Free(g_hm.PoolMemory);
        g_hm.PoolMemory = nullptr;
        Os_DeleteQueue(&g_hm.EventQueue);
        Os_DeleteQueue(&g_hm.CommandQueue);
    }
    return result;
}

void ClearDeviceIds() {
    while (DeviceId* id = g_hm.Ids) {
        g_hm.Ids = id->Next;
        Os_Free(id);
    }
    // Numbering starts again at 1, so ids handed out before this must not be used afterwards.
    g_hm.LastId = 0;
}

}  // namespace

// ---- Record words

void Hm_PutAddress(HmRecord* record, unsigned word, const BdAddr& address) {
    // The address bytes are packed little-endian: 01 02 03 04 05 06 becomes 0x04030201 in the
    // first word and 0x0605 in the second.
    record->w[word] = zeq::ReadLe32(address.b);
    record->w[word + 1] = zeq::ReadLe16(address.b + 4);
}

BdAddr Hm_GetAddress(const HmRecord* record, unsigned word) {
    BdAddr address;
    zeq::WriteLe32(address.b, record->w[word]);
    zeq::WriteLe16(address.b + 4, static_cast<uint16_t>(record->w[word + 1]));
    return address;
}

uint32_t Hm_PointerWord(void* pointer) {
    return zeq::RegisterAddress(pointer);
}

void* Hm_WordPointer(uint32_t word) {
    return zeq::ResolveHandle(word);
}

void Hm_ReleaseWord(uint32_t word) {
    if (word != 0) {
        zeq::ReleaseHandle(word);
    }
}

void Hm_FreeOwned(uint32_t word) {
    if (word != 0) {
        // The block must be looked up before the handle is released, as the word no longer leads
        // to it afterwards.
        Os_Free(Hm_WordPointer(word));
        Hm_ReleaseWord(word);
    }
}

uint32_t Hm_CopyName(const char* text, size_t length) {
    auto* copy = static_cast<char*>(Os_Alloc(static_cast<ULONG>(length + 1)));
    if (copy == nullptr) {
        return 0;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    const uint32_t word = Hm_PointerWord(copy);
    if (word == 0) {
        // Without a handle nobody could find the copy again, so it is freed here and 0 is
        // returned, the same as for no memory.
        Os_Free(copy);
    }
    return word;
}

uint32_t Hm_CompletionWord(HmCompletion completion) {
    if (completion == nullptr) {
        return 0;
    }
    uint32_t word = 0;
    // The lock covers both the search and the insertion; otherwise two threads could each register
    // the same routine and use up two entries.
    Bt_Lock();
    CompletionWords& c = g_completions;
    // Stops at the first match, since a nonzero word ends the loop.
    for (size_t i = 0; i < c.Count && word == 0; ++i) {
        word = c.Routine[i] == completion ? c.Word[i] : 0;
    }
    if (word == 0 && c.Count < kMaxCompletions) {
        word = zeq::RegisterAddress(reinterpret_cast<void*>(completion));
        c.Routine[c.Count] = completion;
        c.Word[c.Count++] = word;
    }
    Bt_Unlock();
    if (word == 0) {
        ZEQ_TRACE(kTag, "no word for a completion routine: %zu routines registered", c.Count);
    }
    return word;
}

HmCompletion Hm_WordCompletion(uint32_t word) {
    return reinterpret_cast<HmCompletion>(zeq::ResolveHandle(word));
}

// ---- Life

void Hm_SetLayers(const HmLayers& layers) {
    g_layers = layers;
}

const HmLayers& Hm_GetLayers() {
    return g_layers;
}

// Builds the state from nothing. On an error Initialised stays false, so Hm_Exit does nothing. A
// second call without Hm_Exit between would wipe the queues, pool and handles still in use.
int32_t Hm_Init(const HmCallbacks& callbacks) {
    std::memset(static_cast<void*>(&g_hm), 0, sizeof(g_hm));
    g_hm.Callbacks = callbacks;
    g_hm.Settings.AclPacketTypes = 0xCC18;  // DM1, DH1, DM3, DH3, DM5, DH5
    g_hm.Settings.ScoPacketTypes = 0x00C0;  // HV2, HV3
    g_hm.Settings.PageScanRepetitionMode = 1;
    g_hm.Settings.InquiryScan = 2;
    g_hm.Settings.PageScan = 2;
    const int32_t result = CreateObjects();
    if (result != 0) {
        ZEQ_TRACE(kTag, "Hm_Init: RTOS error %d", result);
        return result;
    }
    for (HmConnection& c : g_hm.Connections) {
        // The handle is registered before ClearConnection, which carries it over the wipe.
        c.Handle = zeq::RegisterAddress(&c);
        ClearConnection(&c);
    }
    g_hm.Initialised = true;
    return 0;
}

void Hm_Exit() {
    if (!g_hm.Initialised) {
        return;
    }
    // The queues are emptied while they and the pool still exist: freeing a record hands its block
    // back to the pool, and the names and wrapped commands are reachable just through the queued
    // records.
    Drain(&g_hm.CommandQueue, FreeCommand);
    Drain(&g_hm.EventQueue, FreeEvent);
    Hm_DropEarlyAcl();
    Os_DeleteQueue(&g_hm.CommandQueue);
    Os_DeleteQueue(&g_hm.EventQueue);
    Os_DeletePartitionPool(&g_hm.Pool);
    Os_Free(g_hm.PoolMemory);
    g_hm.PoolMemory = nullptr;
    for (HmConnection& c : g_hm.Connections) {
        // The timer's callback gets a pointer to this record, so it is stopped before the record's
        // handle is given up.
        Os_StopTimer(&c.IdleTimer);
        zeq::ReleaseHandle(c.Handle);
        c.Handle = 0;
    }
    ClearDeviceIds();
    DevDb_Clear();
    g_hm.Initialised = false;
}

// Same pool as the event records, but with all 12 words zeroed. Returns null at once when the pool
// is empty; it does not wait.
HmRecord* Hm_AllocRecord() {
    HmRecord* record = Hm_AllocEventRecord();
    if (record != nullptr) {
        record->w[11] = 0;
    }
    return record;
}

HmRecord* Hm_AllocEventRecord() {
    void* block = nullptr;
    if (Os_AllocatePartition(&g_hm.Pool, &block, kNoWait) != 0) {
        return nullptr;
    }
    std::memset(block, 0, kEventZeroedBytes);
    return static_cast<HmRecord*>(block);
}

void Hm_FreeRecord(HmRecord* record) {
    Os_DeallocatePartition(record);
}

// Queues a command, either directly or wrapped in an event of code 5. On any nonzero result the
// caller still owns the record and has to free it or try again.
int32_t Hm_Post(HmRecord* record) {
    if (record == nullptr) {
        return kOsBadPointer;
    }
    if (!IsWrappedCommand(record->w[HM_W_CODE])) {
        return Send(&g_hm.CommandQueue, record);
    }
    HmRecord* event = Hm_AllocEventRecord();
    if (event == nullptr) {
        // The poster keeps the command: it learns that nothing was posted.
        ZEQ_TRACE(kTag, "Hm_Post: no record to carry command %u", record->w[HM_W_CODE]);
        return kOsNoBlock;
    }
    event->w[HM_W_CODE] = HM_EV_COMMAND;
    event->w[3] = Hm_PointerWord(record);
    const int32_t result = event->w[3] != 0 ? Send(&g_hm.EventQueue, event) : kOsBadPointer;
    if (result != 0) {
        Hm_ReleaseWord(event->w[3]);
        // FreeEvent would be wrong here: it would also free the command, which the poster keeps on
        // an error.
        Hm_FreeRecord(event);
    }
    return result;
}

// On an error the event stays with the caller. A null event comes back as kOsBadPointer, because
// it gets no handle.
int32_t Hm_PostEvent(HmRecord* event) {
    return Send(&g_hm.EventQueue, event);
}

// One step of the stack task: all queued events, then at most one command. Returns 1 when a
// command was taken from the queue, and 0 when it was empty or held back.
uint32_t Hm_Run() {
    if (g_hm.Settings.HostFlowControl != 0) {
        ReportUpPackets();
    }
    RunEvents();
    // Checked after the events, because handling one of them may end the wait and let the next
    // command run in this same step.
    if (g_hm.Settings.Busy != 0) {
        return 0;
    }
    HmRecord* command = Receive(&g_hm.CommandQueue);
    if (command == nullptr) {
        return 0;
    }
    if (g_layers.CommandProcessor != nullptr) {
        g_layers.CommandProcessor(command);
    }
    Hm_FreeRecord(command);
    return 1;
}

// Takes all words out, then puts back those not accepted in their old order. With A, B, C queued
// and B accepted, A is offered and returned, B is freed, and C is returned without being offered,
// leaving A, C. The words put back keep their handles.
uint32_t Hm_ScanCommands(HmAcceptor acceptor, uint32_t user) {
    uint32_t words[HM_QUEUE_WORDS];
    uint32_t count = 0;
    uint32_t size = 0;
    while (count < HM_QUEUE_WORDS &&
           Os_ReceiveFromQueue(&g_hm.CommandQueue, &words[count], 1, &size, kNoWait) == 0) {
        ++count;
    }
    uint32_t accepted = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto* command = static_cast<HmRecord*>(Hm_WordPointer(words[i]));
        if (accepted == 0 && command != nullptr && acceptor(command, user)) {
            Hm_ReleaseWord(words[i]);
            Hm_FreeRecord(command);
            accepted = 1;
        } else {
            Os_SendToQueue(&g_hm.CommandQueue, &words[i], 1, kNoWait);  // there is room: it left
        }
    }
    return accepted;
}

// ---- Settings and the local device

HmSettings* Hm_Settings() {
    return &g_hm.Settings;
}

const HmCallbacks& Hm_GetCallbacks() {
    return g_hm.Callbacks;
}

bool Hm_ScanWanted() {
    return g_hm.Callbacks.IsStackBusy != nullptr && g_hm.Callbacks.IsStackBusy();
}

HmLocalDevice* Hm_LocalDevice() {
    return &g_hm.Local;
}

const BdAddr* Hm_GetLocalBdAddr() {
    return &g_hm.Local.Address;
}

void Hm_GetLocalInfo(uint8_t info[HM_LOCAL_INFO_SIZE]) {
    const auto identity = Hci_Link().identity;
    // The transport's own identity block is preferred over the stored one. Either source must hold
    // at least 34 bytes.
    std::memcpy(info, identity != nullptr ? identity() : g_hm.Local.Info, HM_LOCAL_INFO_SIZE);
}

HmRecord* Hm_CurrentCommand() {
    return &g_hm.Current;
}

// ---- Connection table

HmConnection* Hm_ConnectionAt(uint32_t index) {
    return index < HM_MAX_CONNECTIONS ? &g_hm.Connections[index] : nullptr;
}

HmConnection* Hm_FindConnection(int32_t handle) {
    if (handle == HM_NO_HANDLE) {
        return nullptr;  // every record without an ACL or an SCO link holds it
    }
    for (HmConnection& c : g_hm.Connections) {
        if (c.InUse != 0 && (c.AclHandle == handle || c.ScoHandle == handle)) {
            return &c;
        }
    }
    return nullptr;
}

HmConnection* Hm_LookupConnection(const BdAddr* address, int32_t handle) {
    // A real handle decides alone: if no link has it, the result is null even when the address
    // would match.
    if (handle != HM_NO_HANDLE && handle != 0x0FFF) {
        return Hm_FindConnection(handle);
    }
    if (address == nullptr) {
        return nullptr;
    }
    for (HmConnection& c : g_hm.Connections) {
        if (c.InUse != 0 && BdAddr_Equal(c.Address, *address)) {
            return &c;
        }
    }
    return nullptr;
}

bool Hm_AnyConnection() {
    return AnyConnectionInUse();
}

// Takes the first free slot, or returns null when all 10 are in use. The address is still zero, so
// the caller must fill it in before a lookup by address can find the link.
HmConnection* Hm_AllocConnection(uint32_t kind) {
    for (HmConnection& c : g_hm.Connections) {
        // Sets the flag and returns its former value in one step, so two callers cannot both take
        // the same slot.
        if (Bt_InterlockedSetOne(&c.InUse) != 0) {
            continue;
        }
        c.AclHandle = HM_NO_HANDLE;
        c.ScoHandle = HM_NO_HANDLE;
        c.Kind = kind;
        ZEQ_TRACE(kTag, "connection %u taken, kind %u", static_cast<unsigned>(&c - g_hm.Connections), kind);
        // The search starts at slot 0, so the first link after an empty table lands here and
        // shortens the page scan window. Slot 0 taken again while other links are up just repeats
        // the same setting.
        if (&c == &g_hm.Connections[0]) {
            Hci_WritePageScanActivity(HM_SCAN_INTERVAL, HM_SCAN_WINDOW_BUSY);
        }
        return &c;
    }
    return nullptr;
}

int32_t Hm_ReleaseConnection(const BdAddr* address, int32_t handle) {
    HmConnection* c = Hm_LookupConnection(address, handle);
    if (c == nullptr) {
        return -1;
    }
    Hm_ReleaseRecord(c);
    return 0;
}

void Hm_ReleaseRecord(HmConnection* c) {
    if (kTag.On()) {
        char text[BDADDR_TEXT_SIZE];
        BdAddr_Format(c->Address, text);
        ZEQ_TRACE(kTag, "connection %s released, handle %d", text, c->AclHandle);
    }
    // This needs the address and so comes before the wipe. A later link to the same device gets a
    // new id.
    Hm_RemoveDeviceId(c->Address);
    // The timer lies inside the record, so it must be stopped before ClearConnection overwrites
    // it.
    Os_StopTimer(&c->IdleTimer);
    ClearConnection(c);  // the in-use flag goes last with the rest of the record
    if (!AnyConnectionInUse()) {
        Hci_WritePageScanActivity(HM_SCAN_INTERVAL, Stack_Variant().IdlePageScanWindow);
    }
}

// The handle names the slot, not one particular link: it stays valid after a release and may by
// then stand for another device.
HmConnection* Hm_ConnectionOfWord(uint32_t word) {
    return static_cast<HmConnection*>(zeq::ResolveHandle(word));
}

namespace {

HmLinkReport ReportOf(const HmConnection* link) {
    return {link->Kind,
            link->Status.PacketType,
            link->Status.AuthenticationStatus,
            link->Status.EncryptionEnable,
            link->Status.Role,
            link->ScoHandle != HM_NO_HANDLE ? 1u : 0u,
            link->Channels};
}

}  // namespace

// Answers the command's completion if it has one, else tells the upper layer, but not both. A null
// command means an unasked change and goes to the upper layer.
void Hm_ReportConnection(HmConnection* link, const HmRecord* command) {
    const HmLinkReport report = ReportOf(link);
    const HmCompletion completion =
        command != nullptr ? Hm_WordCompletion(command->w[HM_W_COMPLETION]) : nullptr;
    if (completion != nullptr) {
        // Eleven values: the seven report fields, the link's handle, two zeros, and the user word
        // last. The first is the link's kind, not a result class.
        const uint32_t values[] = {report.Kind,     report.PacketType, report.AuthenticationStatus,
                                   report.EncryptionEnable, report.Role, report.ScoPresent,
                                   report.Channels, link->Handle, 0, 0, command->w[HM_W_USER]};
        completion(values, sizeof(values) / sizeof(values[0]));
    } else if (g_layers.BasebandStatus != nullptr) {
        g_layers.BasebandStatus(link, report, HM_CLASS_SUCCESS);
    }
}

uint32_t Hm_OpenScoPath(uint32_t scoHandle) {
    if (!Stack_Variant().ScoAudioPath) {
        return HM_CLASS_SUCCESS;
    }
    // The remaining channel entries are zero. Without an audio path in this variant there is
    // nothing to open, which counts as success.
    const USHORT handles[kScoChannels] = {static_cast<USHORT>(scoHandle)};
    return Hci_ScoSetup(kScoModeOneChannel, handles) == 0 ? HM_CLASS_SUCCESS : HM_CLASS_SCO_PATH;
}

void Hm_CloseScoPath() {
    if (!Stack_Variant().ScoAudioPath) {
        return;
    }
    const USHORT none[kScoChannels] = {};
    Hci_ScoSetup(0, none);
}

// Call this before Hm_ReleaseRecord: the report is read from the record, which the release clears.
void Hm_ReportLinkGone(HmConnection* link) {
    if (g_layers.BasebandStatus != nullptr) {
        g_layers.BasebandStatus(link, ReportOf(link), HM_CLASS_NO_SUCH_HANDLE);
    }
}

void Hm_StartIdleTimer(HmConnection* link, uint32_t ms) {
    Os_StartTimer(&link->IdleTimer, ms, IdleTimerExpired, reinterpret_cast<ULONG_PTR>(link));
}

// Updates the channel count, reports it, then decides about the idle timer. An address without a
// link is ignored.
void Hm_LinkUsage(const BdAddr& address, uint32_t channels) {
    HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE);
    if (link == nullptr) {
        return;
    }
    link->Channels = channels;
    Hm_ReportConnection(link, nullptr);
    // A stored setup command keeps the link from counting as idle even with no channels. Otherwise
    // a link this side created gets 5 seconds and one the remote device created gets 60.
    if (channels == 0 && link->Slots[HM_SLOT_SETUP].w[HM_W_CODE] == 0) {
        Hm_StartIdleTimer(link, link->Kind == 1 ? HM_IDLE_LOCAL_MS : HM_IDLE_REMOTE_MS);
    } else {
        Os_StopTimer(&link->IdleTimer);
    }
}

void Hm_AclDataIn(uint32_t broadcast, uint32_t handle, uint32_t boundary, const uint8_t* data,
                  uint32_t length) {
    // True means the packet was taken over there, so it is neither counted nor passed on here.
    if (Hm_HoldEarlyAcl(broadcast, handle, boundary, data, length)) {
        return;
    }
    // Without per-link counters the link stays null: the data is still delivered, but no packets
    // are counted for ReportUpPackets to give back.
    HmConnection* link =
        Stack_Variant().PerLinkCounters ? Hm_FindConnection(static_cast<int32_t>(handle)) : nullptr;
    if (link != nullptr) {
        link->BytesReceived += length;
        if (g_hm.Settings.HostFlowControl != 0) {
            ++link->UnreportedPackets;
        }
    }
    if (g_layers.AclReceive != nullptr) {
        g_layers.AclReceive(handle, boundary, broadcast, data, length);
    }
}

void Hm_AclDataOut(uint32_t handle, uint32_t length) {
    if (!Stack_Variant().PerLinkCounters) {
        return;
    }
    if (HmConnection* link = Hm_FindConnection(static_cast<int32_t>(handle))) {
        link->BytesSent += length;
    }
}

// ---- Device ids

uint32_t Hm_GetDeviceId(const BdAddr& address) {
    DeviceId** tail = &g_hm.Ids;
    for (; *tail != nullptr; tail = &(*tail)->Next) {
        if (BdAddr_Equal((*tail)->Address, address)) {
            return (*tail)->Id;
        }
    }
    auto* id = static_cast<DeviceId*>(Os_Calloc(1, sizeof(DeviceId)));
    if (id == nullptr) {
        return 0;
    }
    id->Id = ++g_hm.LastId;
    id->Address = address;
    *tail = id;
    return id->Id;
}

// Returns 0 when the id was found and 1 when not, in which case the address is left unwritten.
// With remove set, the id is used up by this lookup.
uint32_t Hm_LookupDeviceId(uint32_t id, BdAddr* address, bool remove) {
    for (DeviceId** p = &g_hm.Ids; *p != nullptr; p = &(*p)->Next) {
        DeviceId* entry = *p;
        if (entry->Id != id) {
            continue;
        }
        *address = entry->Address;
        if (remove) {
            *p = entry->Next;
            Os_Free(entry);
        }
        return 0;
    }
    return 1;
}

uint32_t Hm_RemoveDeviceId(const BdAddr& address) {
    for (DeviceId** p = &g_hm.Ids; *p != nullptr; p = &(*p)->Next) {
        DeviceId* entry = *p;
        if (BdAddr_Equal(entry->Address, address)) {
            *p = entry->Next;
            Os_Free(entry);
            return 0;
        }
    }
    return 1;
}
