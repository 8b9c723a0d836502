#pragma once
// The stack's real-time OS layer: fixed-block partition pools, word queues, byte pipes, event
// groups and software timers, over the stack interface (stack lock, driver pool, millisecond
// clock, the one system timer).
//
// Nothing here waits: every operation succeeds at once or answers a negative error number and
// changes nothing; the layers poll their queues and event groups from the stack thread. The
// caller owns every control block and storage area; the layer allocates nothing. Every operation
// that reads or changes an object runs under the stack lock, so it may be called from the stack
// thread, completions and DPCs alike.
//
// A control block is valid while it carries its kind's tag: the tag is set by create (which
// refuses a block that carries it already) and cleared by delete.
//
// Where a 64-bit address would sit in a 32-bit word (a partition block's link and owner words),
// the word carries a handle of the process's handle table, so blocks keep their 8-byte header.
#include "os/StackInterface.h"

// ---- results

constexpr int kOsOk = 0;
constexpr int kOsNotEventGroup = -8;  // null or wrong tag; on create: null or created already
constexpr int kOsNoMemory = -11;      // no memory area, ring or buffer given at creation
constexpr int kOsBadMessageType = -12;
constexpr int kOsBadEventOperation = -13;
constexpr int kOsNotPipe = -14;
constexpr int kOsBadPointer = -15;  // null message/buffer/result; a block no pool handed out
constexpr int kOsNotPartition = -16;
constexpr int kOsNotQueue = -19;
constexpr int kOsBadSize = -22;
constexpr int kOsBadWait = -24;  // a wait was asked for, or a bad wait-order option
constexpr int kOsNoBlock = -34;
constexpr int kOsNoEvents = -36;
constexpr int kOsPipeEmpty = -40;
constexpr int kOsPipeFull = -41;
constexpr int kOsQueueEmpty = -45;
constexpr int kOsQueueFull = -46;

// ---- options

// Message types of queues and pipes.
constexpr ULONG kOsFixedSize = 7;
constexpr ULONG kOsVariableSize = 13;
// Wait-order options: accepted and otherwise without effect.
constexpr ULONG kOsWaitFifo = 6;
constexpr ULONG kOsWaitPriority = 11;
// Set-events operations (low byte).
constexpr ULONG kOsEventsOr = 0;
constexpr ULONG kOsEventsAnd = 2;
// Retrieve-events operations: bit 1 all requested bits (else any), bit 0 consume them.
constexpr ULONG kOsEventsAny = 0, kOsEventsAnyConsume = 1, kOsEventsAll = 2,
                kOsEventsAllConsume = 3;

// Tags, first character in the most significant byte.
constexpr ULONG kOsTagPartition = 0x50415254;   // "PART"
constexpr ULONG kOsTagQueue = 0x51554555;       // "QUEU"
constexpr ULONG kOsTagPipe = 0x50495045;        // "PIPE"
constexpr ULONG kOsTagEventGroup = 0x45564E54;  // "EVNT"

constexpr ULONG kOsNameLength = 8;  // names are kept for diagnosis only, never looked up

// ---- control blocks

struct OsPartitionPool {
    ULONG magic;
    CHAR name[kOsNameLength];
    PUCHAR memory;
    ULONG memorySize;
    ULONG blockSize;
    ULONG freeCount;
    ULONG freeHead;  // handle of the first free block's header, 0 when none is free
    UCHAR waitOrder;
    ULONG handle;  // the pool's handle, which every block's owner word carries
};

// A queue of 32-bit words (Element ULONG, sizes in words) or a pipe of bytes (Element UCHAR,
// sizes in bytes). A variable-size message is stored as a 32-bit length (in the object's units)
// followed by the message; in a pipe it is then padded to a multiple of 4 bytes from the ring
// start, so a length never straddles the ring end. A fixed-size message has no length.
template <typename Element>
struct OsRing {
    ULONG magic;
    CHAR name[kOsNameLength];
    UCHAR fixedSize;
    ULONG capacity;     // as given
    ULONG count;        // messages held
    ULONG messageSize;  // exact (fixed) or largest (variable)
    ULONG freeSpace;
    Element* ringStart;
    Element* ringEnd;
    Element* read;
    Element* write;
};
using OsQueue = OsRing<ULONG>;
using OsPipe = OsRing<UCHAR>;

struct OsEventGroup {
    ULONG magic;
    CHAR name[kOsNameLength];
    ULONG flags;
};

// A software timer: owned by the caller and zero-filled by it before first use. A callback that
// answers nonzero is started again with its period.
struct OsTimer;
using OsTimerCallback = int (*)(OsTimer* timer, ULONG_PTR userData);

struct OsTimer {
    ULONGLONG expiry;  // absolute, on the Bt_GetMilliseconds clock
    ULONG period;      // the interval of the last start
    ULONG running;     // 1 while in the timer list
    OsTimerCallback callback;
    ULONG_PTR userData;  // a pointer-sized value handed back to the callback
    OsTimer* next;
    OsTimer* prev;
};

// ---- memory and strings (no lock)

PVOID Os_Alloc(ULONG length);
// count x size zero-filled bytes; null when the pool has none or the product overflows.
PVOID Os_Calloc(ULONG count, ULONG size);
int Os_Free(PVOID block);
// Copies at most length bytes, stopping after the terminating zero, and zero-fills the rest.
PCHAR Os_StrNCopy(PCHAR destination, PCSTR source, ULONG length);
int Os_AtoI(PCSTR text);
int Os_StrNCmp(PCSTR a, PCSTR b, ULONG length);

// ---- partition pools

// Blocks of blockSize bytes carved from memory in strides of blockSize rounded up to 4, plus an
// 8-byte header: floor(memorySize / stride) blocks.
int Os_CreatePartitionPool(OsPartitionPool* pool, PCSTR name, PVOID memory, ULONG memorySize,
                           ULONG blockSize, ULONG waitOrder);
int Os_DeletePartitionPool(OsPartitionPool* pool);
int Os_AllocatePartition(OsPartitionPool* pool, PVOID* block, ULONG wait);
// The block goes back to the pool whose handle its header carries, which must be live and must
// have handed it out: else kOsBadPointer and nothing changes.
int Os_DeallocatePartition(PVOID block);

// ---- queues of 32-bit words (sizes in words)

int Os_CreateQueue(OsQueue* queue, PCSTR name, ULONG* ring, ULONG capacity, ULONG messageType,
                   ULONG messageSize, ULONG waitOrder);
int Os_DeleteQueue(OsQueue* queue);
int Os_SendToQueue(OsQueue* queue, const VOID* message, ULONG size, ULONG wait);
// Places the message in front of the oldest one: it is received next.
int Os_SendToFrontOfQueue(OsQueue* queue, const VOID* message, ULONG size, ULONG wait);
// Takes the oldest message into buffer (size words) and writes its size to *actual. A message
// longer than size is refused with kOsBadSize and stays in the queue.
int Os_ReceiveFromQueue(OsQueue* queue, PVOID buffer, ULONG size, PULONG actual, ULONG wait);
int Os_ResetQueue(OsQueue* queue);

// ---- pipes of bytes (sizes in bytes)

int Os_CreatePipe(OsPipe* pipe, PCSTR name, PUCHAR ring, ULONG capacity, ULONG messageType,
                  ULONG messageSize, ULONG waitOrder);
int Os_DeletePipe(OsPipe* pipe);
int Os_SendToPipe(OsPipe* pipe, const VOID* data, ULONG length, ULONG wait);
// As Os_ReceiveFromQueue, in bytes.
int Os_ReceiveFromPipe(OsPipe* pipe, PVOID buffer, ULONG length, PULONG actual, ULONG wait);

// ---- event groups

int Os_CreateEventGroup(OsEventGroup* group, PCSTR name);
int Os_DeleteEventGroup(OsEventGroup* group);
int Os_SetEvents(OsEventGroup* group, ULONG bits, ULONG operation);
// When the request is met, *flags receives the whole flag word (and the consuming operations
// clear the requested bits); otherwise *flags is 0 and the answer kOsNoEvents.
int Os_RetrieveEvents(OsEventGroup* group, ULONG bits, ULONG operation, PULONG flags, ULONG wait);

// ---- software timers, run by the one system timer with the stack lock held

// Empties the timer list; every record that was in it is left not running, without links.
VOID Os_InitTimers();
// Empties the timer list as Os_InitTimers does and stops the system timer.
VOID Os_ExitTimers();
// (Re)starts the timer: it expires ms milliseconds from now, behind timers of equal expiry.
VOID Os_StartTimer(OsTimer* timer, ULONG ms, OsTimerCallback callback, ULONG_PTR userData);
// Stops a running timer; null and a timer that is not running are ignored.
VOID Os_StopTimer(OsTimer* timer);
// The system timer's callback: runs the expired timers and arms the system timer for the next.
VOID Os_TimerExpired(ULONG argument);
