#pragma once
// The driver's memory pool: zero-filled blocks from the non-paged system pool, with exact-size
// free lists that keep the frequent small blocks (messages, requests, strings, list records) away
// from the system pool, and a trim that gives back sizes no one took from in the last 5 seconds.
//
// Every payload is 16-byte aligned and preceded by its size word (the payload size after rounding:
// at least 8, always even) in a 16-byte header. Blocks whose payload plus the 4-byte size word
// come to at most 8192 bytes are kept on their size's free list when freed.
//
// MemAlloc and MemFree may be called at IRQL up to DISPATCH_LEVEL from any thread.
#include <cstddef>

#include "platform/kernel/wdm.h"

// Prepares the pool (reserveSize: the drivers pass 0, and no reserve area is kept). FALSE when the
// trim timer or the trim work item cannot be created; the driver's entry point then fails with
// STATUS_UNSUCCESSFUL. Between MemInit and MemExit freed small blocks are cached; outside that
// time every block goes straight back to the system pool.
BOOLEAN MemInit(ULONG reserveSize);
// Tag of every block the pool takes from the system: the letters "ZEQc" in memory order.
constexpr ULONG kDriverPoolTag = 'Z' | 'E' << 8 | 'Q' << 16 | ULONG{'c'} << 24;
// A zero-filled block of at least size bytes, or null. The first failure since MemInit writes
// the event "Memory allocation failed." with the rounded size.
PVOID MemAlloc(ULONG size);
// Returns a MemAlloc block; null is ignored.
VOID MemFree(PVOID block);
// Stops the trim, waits for a trim run still under way, and gives every cached block back to the
// system pool. Called last when the driver unloads, at PASSIVE_LEVEL.
VOID MemExit();

// Copy and fill a number of bytes. CopyBytes allows the ranges to overlap.
VOID CopyBytes(PVOID destination, const VOID* source, ULONG count);
VOID FillBytes(PVOID destination, UCHAR fill, ULONG count);

// Base of the driver library's objects that are created with new: they come from the driver's
// pool and go back to it, and a failed allocation makes the new-expression answer null.
// Placement new stays available for objects constructed in place (a driver's global objects,
// made by its static initialisers).
class CPoolObject {
public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
};
