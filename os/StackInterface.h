#pragma once
// What the protocol stack's layers (plain functions that know nothing of the driver's classes)
// need from the driver library and the CAPI core: the stack lock, entry points into the CAPI
// core for controller 0, and allocation, clock and interlocked wrappers.
//
// Every entry point that acts on a controller takes controller 0 from the CAPI core's controller
// table at the time of the call, and does nothing (answering 0 or null) when there is none.
// Bt_PutApplMessage, Bt_AddNcci, Bt_RemoveNcci and Bt_WaitStackSemaphore wait on semaphores of
// the core: they must be called below DISPATCH_LEVEL, never while the stack lock is held. The
// others do not wait and may be called at any IRQL up to DISPATCH_LEVEL (Bt_StartSystemTimer also
// above it).
#include "os/StackLock.h"
#include "os/timer.h"

// The size of the stack's record per application, and of the iterator's placeholders.
constexpr ULONG kApplStackRecordSize = 608;

// ---- entry points into the CAPI core

// Arms controller 0's one-shot system timer: callback(argument) runs once, in a DPC, after ms
// milliseconds; a null callback stops the timer. TRUE, or FALSE without controller 0.
BOOLEAN Bt_StartSystemTimer(ULONG ms, CCallbackTimer::Callback callback, ULONG argument);
// Queues a stack message for the application whose ApplID it carries. The caller keeps its
// buffer; without controller 0 the message is lost.
VOID Bt_PutApplMessage(const VOID* message);
// The address of DATA_B3 block `block` of the NCCI in the application's data area; null when the
// application or the NCCI is unknown.
PUCHAR Bt_GetDataBlock(ULONG applIndex, ULONG ncci, ULONG block);
// Records a logical connection for the application: 1 done, 0 refused (unknown application, or
// it has its maxLogicalConnection already).
ULONG Bt_AddNcci(ULONG applIndex, ULONG ncci, ULONG value);
// Frees the NCCI's record, also of an application being released; NCCI 0xFFFFFFFF is ignored.
VOID Bt_RemoveNcci(ULONG applIndex, ULONG ncci);

// Whether the registered application of that index was opened by a kernel client, SYSTEM or an
// Administrator (recorded at registration); FALSE when there is none.
BOOLEAN Bt_IsApplPrivileged(ULONG applIndex);
// Registration values of the registered application of that index; 0 when there is none.
ULONG Bt_GetApplMaxBDataLen(ULONG applIndex);
ULONG Bt_GetApplMaxBDataBlocks(ULONG applIndex);
ULONG Bt_GetApplMaxLogicalConnections(ULONG applIndex);
// The application's stack record (kApplStackRecordSize bytes), also of an application being
// released; null when neither exists.
PVOID Bt_GetApplStackRecord(ULONG applIndex);

// Walks every slot of the application table in ascending order. A slot without an application
// yields a zero-filled placeholder record of full size, so callers test the record's contents,
// not the pointer. A placeholder is cleared again on each call of its function.
struct BtApplIterator {
    ULONG index;   // 1-based, as in the application table
    PVOID record;  // the slot's stack record, or a placeholder
};
// Starts at index 1: the iterator, or null when the table has no slot (or no controller 0).
BtApplIterator* Bt_FirstAppl(BtApplIterator* iterator);
// The next index: the iterator, or null past the last slot.
BtApplIterator* Bt_NextAppl(BtApplIterator* iterator);

// Waits up to ms milliseconds on controller 0's stack semaphore: 1 when it was signalled, else 0.
ULONG Bt_WaitStackSemaphore(ULONG ms);
VOID Bt_SignalStackSemaphore();
// Hands the version block the stack built at power-up to controller 0, which keeps a copy. The
// controller number is ignored: the stack drives controller 0.
VOID Bt_SetVersionBlock(ULONG controller, const UCHAR* block);
// Non-zero while a listen or a connection is active: the adapter's device stays powered. Ignored
// above DISPATCH_LEVEL.
VOID Bt_SetStackBusy(ULONG busy);

// ---- utilities

// A zero-filled block of the driver pool, or null.
PVOID Bt_PoolAlloc(ULONG size);
// Returns a Bt_PoolAlloc block; null is ignored.
VOID FreeBuffer(PVOID block);
// Milliseconds since boot.
ULONGLONG Bt_GetMilliseconds();
// Interlocked operations; each answers the value before.
LONG Bt_InterlockedAdd(LONG volatile* value, LONG addend);
LONG Bt_InterlockedSub(LONG volatile* value, LONG subtrahend);
LONG Bt_InterlockedSetOne(LONG volatile* value);
LONG Bt_InterlockedExchange(LONG volatile* value, LONG newValue);
