// The packet descriptor.
#include "drivers/stack/rtos/BtPacket.h"

BtPacket* Bt_AllocPacket() {
    auto* packet = static_cast<BtPacket*>(Bt_PoolAlloc(sizeof(BtPacket)));
    if (packet != nullptr) {
        packet->headerStart = kBtPacketHeaderRoom;
    }
    return packet;
}

VOID Bt_FreePacket(BtPacket* packet) {
    if (packet == nullptr) {
        return;
    }
    if (packet->owner != nullptr && packet->release != nullptr) {
        packet->release(packet->owner);
        packet->owner = nullptr;
    }
    if (packet->headerStart != kBtPacketFreed) {
        packet->headerStart = kBtPacketFreed;
        FreeBuffer(packet);
    }
}

PUCHAR Bt_PrependHeader(BtPacket* packet, ULONG length) {
    if (length > packet->headerStart) {
        return nullptr;
    }
    packet->headerStart -= length;
    return packet->header + packet->headerStart;
}

ULONG Bt_PacketLength(const BtPacket* packet) {
    return Bt_PacketHeaderLength(packet) + packet->first.length + packet->second.length;
}
