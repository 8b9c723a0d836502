// The packet descriptor.
#include "drivers/stack/rtos/BtPacket.h"

#include <cstring>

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

namespace {

// Moves up to `length` bytes from the front of a segment into another; the number moved.
ULONG MoveSegment(BtPacketSegment* from, BtPacketSegment* to, ULONG length) {
    const ULONG moved = length < from->length ? length : from->length;
    *to = {moved, from->data};
    from->data += moved;
    from->length -= moved;
    return moved;
}

}  // namespace

BtPacket* Bt_SplitPacket(BtPacket* packet, ULONG length) {
    if (Bt_PacketLength(packet) <= length) {
        return nullptr;
    }
    BtPacket* piece = Bt_AllocPacket();
    if (piece == nullptr) {
        return nullptr;
    }
    const ULONG headers = Bt_PacketHeaderLength(packet);
    const ULONG moved = length < headers ? length : headers;
    memcpy(Bt_PrependHeader(piece, moved), Bt_PacketHeaders(packet), moved);
    packet->headerStart += moved;
    length -= moved;
    length -= MoveSegment(&packet->first, &piece->first, length);
    MoveSegment(&packet->second, &piece->second, length);
    return piece;
}
