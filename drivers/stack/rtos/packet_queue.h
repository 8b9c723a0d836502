#pragma once
// A queue of packets over a fixed-size word queue: each word is a handle of the process's handle
// table naming a BtPacket, so packets travel in 32-bit words on every platform.
#include "drivers/stack/rtos/BtPacket.h"
#include "drivers/stack/rtos/rtos.h"

// Queues the packet; on failure (queue full or not created, no handle left) the caller keeps it
// and the OS layer's error is answered.
int Os_SendPacket(OsQueue* queue, BtPacket* packet);
// The oldest packet, or null when the queue is empty or not created.
BtPacket* Os_ReceivePacket(OsQueue* queue);
// Frees every packet the queue holds.
void Os_DrainPackets(OsQueue* queue);
