#pragma once
// The packet descriptor every protocol layer passes down: the headers the layers prepend on the
// way down, and references to at most two stretches of payload, so that the data is copied once
// only, by the transport that finally sends it. A packet may own the buffer its payload lies in
// and release it when the packet is freed.
#include "os/StackInterface.h"

constexpr ULONG kBtPacketHeaderRoom = 20;     // all headers of a packet together
constexpr ULONG kBtPacketFreed = 0xFFFFFFFF;  // header start of a freed packet

// Releases a packet's owner (as a rule a buffer, with Os_Free).
using BtPacketRelease = int (*)(PVOID owner);

struct BtPacketSegment {
    ULONG length;
    const UCHAR* data;
};

struct BtPacket {
    ULONG headerStart;  // index of the first header byte; kBtPacketHeaderRoom: no header
    UCHAR header[kBtPacketHeaderRoom];
    BtPacketSegment first;
    BtPacketSegment second;
    PVOID owner;
    BtPacketRelease release;
};

// A cleared packet without headers from the driver pool, or null when the pool is exhausted.
BtPacket* Bt_AllocPacket();
// Releases the owner (when there is one with a release callback), then returns the packet to the
// pool, once: a packet marked freed is not returned again. Null is ignored.
VOID Bt_FreePacket(BtPacket* packet);

// Room for a header of length bytes in front of the packet's headers, to be written by the
// caller; null (and nothing changes) when the header area cannot hold it.
PUCHAR Bt_PrependHeader(BtPacket* packet, ULONG length);
// The headers, then the first segment, then the second.
ULONG Bt_PacketLength(const BtPacket* packet);
// Splits off the packet's first `length` bytes (headers, then segment bytes) into a new packet,
// moving the headers and the segment bounds: the new packet refers to the same bytes, and the
// owner stays with the packet that was split, which keeps the rest. Null (and nothing changes)
// when no descriptor is left or the packet is not longer than length.
BtPacket* Bt_SplitPacket(BtPacket* packet, ULONG length);
// The packet's headers, from the first header byte.
inline const UCHAR* Bt_PacketHeaders(const BtPacket* packet) {
    return packet->header + packet->headerStart;
}
inline ULONG Bt_PacketHeaderLength(const BtPacket* packet) {
    return kBtPacketHeaderRoom - packet->headerStart;
}
