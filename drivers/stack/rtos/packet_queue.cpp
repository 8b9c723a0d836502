// Packets carried by handle words through the OS layer's queues.
#include "drivers/stack/rtos/packet_queue.h"

#include "platform/base/handle_table.h"

int Os_SendPacket(OsQueue* queue, BtPacket* packet) {
    const uint32_t word = zeq::RegisterAddress(packet);
    if (word == 0) {
        return kOsBadPointer;
    }
    const int result = Os_SendToQueue(queue, &word, 1, 0);
    if (result != kOsOk) {
        zeq::ReleaseHandle(word);
    }
    return result;
}

BtPacket* Os_ReceivePacket(OsQueue* queue) {
    uint32_t word = 0;
    ULONG size = 0;
    if (Os_ReceiveFromQueue(queue, &word, 1, &size, 0) != kOsOk) {
        return nullptr;
    }
    auto* packet = static_cast<BtPacket*>(zeq::ResolveHandle(word));
    zeq::ReleaseHandle(word);
    return packet;
}

void Os_DrainPackets(OsQueue* queue) {
    while (BtPacket* packet = Os_ReceivePacket(queue)) {
        Bt_FreePacket(packet);
    }
}
