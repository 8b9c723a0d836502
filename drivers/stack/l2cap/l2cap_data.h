#pragma once
// L2CAP data path: received ACL fragments reassembled per link into frames and decoded into
// signalling events and channel data; signalling frames and the upper protocols' packets
// scheduled across links and channels, cut into ACL packets of the controller's size and sent
// within the controller's buffer credits.
#include <cstdint>

#include "drivers/stack/l2cap/l2cap_core.h"

// Event 24 (handle, packet-boundary flag, broadcast flag, data, length): appends the fragment to
// its link's frame; a complete frame is decoded.
uint32_t L2cap_ReceiveAcl(const L2capEvent& event);
// Event 41 (number of handles, handles, counts): the controller's buffers come back.
uint32_t L2cap_CompletedPackets(const L2capEvent& event);

// Queues a signalling frame (u16 length, u16 CID 1, one command) on the channel's link or on the
// link, exactly one of them given; the frame becomes the first segment of a packet that frees it.
// 0, 0x1015 (both or neither given, or no frame), 0x1012 (no packet descriptor) or 0x1013
// ("L2DataQ" full). The frame belongs to L2CAP in every case.
uint32_t L2cap_QueueSignal(L2capChannel* channel, L2capLink* link, uint8_t* frame,
                           uint32_t closeAfterSend);

// The transmit scheduler with the event flags of a pass (channel bits and the transmit bit).
void L2cap_Transmit(uint32_t flags);
// Frees the link's frame in progress; the channel that was to be freed after it, or null.
L2capChannel* L2cap_ReleaseTransmit(L2capLink* link);
// The transport's ACL-out request is free again: the scheduler tries once more.
void L2cap_AclSent();

// "L2DataQ": created when the buffer size is known; emptied (its packets freed) and deleted at
// exit together with the held frame.
int32_t L2cap_CreateDataQueue();
void L2cap_DeleteDataQueue();
