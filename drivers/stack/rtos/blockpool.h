#pragma once
// The stack's shared event blocks: 312-byte blocks of the PLCI layer's partition "PM_POOL",
// which the HCI manager uses for its records too.
#include "drivers/stack/rtos/rtos.h"

constexpr ULONG kPmBlockSize = 312;

// The partition "PM_POOL": created by the PLCI layer at its init and deleted at its exit.
extern OsPartitionPool g_pmPool;

// A block of "PM_POOL"; null when none is free or the partition does not exist.
PVOID Bt_AllocBlock();
// Returns a block to the partition it came from; a block no live partition handed out is left
// alone (with a trace).
VOID Bt_FreeBlock(PVOID block);
