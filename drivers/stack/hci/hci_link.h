#pragma once
// The HCI transport under the stack's layers, as one table of entries: the USB HCI transport of
// stackhci (kUsbHciLink) and the block transport of stackblk (kBlockHciLink, drivers/blk) offer
// the same entries, so that both drivers build the layers from one copy of their sources.
// Hci_Link() answers the table of the stack's variant (drivers/stack/stack_variant.h).
//
// Packets carry their HCI packet-type octet in front (1 command, 2 ACL data, 3 SCO data). A send
// that answers 0 (kHciSent) took the packet; on any other answer the caller keeps it. A command
// that could not be sent ends the pending synchronous command with status 3.
#include "platform/base/wintypes.h"

struct BtPacket;

struct HciLinkOps {
    // The transport's requests or buffers and "HCI_List": 1 on success, 0 when they could not be had.
    ULONG (*init)(ULONG aclSize);
    VOID (*exit)();
    // After a power-down: 1 when the adapter lost its power meanwhile, else 0.
    VOID (*powerUp)(ULONG powerLost);
    VOID (*powerDown)();
    // kHciReceiveNormal or kHciReceiveRaw (the pass-through path of test mode).
    VOID (*setReceiveHandler)(ULONG mode);
    ULONG (*sendCommand)(const UCHAR* packet, ULONG length);
    // Frees the BtPacket when it answers kHciSent.
    ULONG (*sendAcl)(ULONG handle, ULONG boundary, ULONG broadcast, BtPacket* packet);
    // Always takes the BtPacket.
    VOID (*sendSco)(ULONG handle, BtPacket* packet);
    ULONG (*testModeSend)(const UCHAR* packet, ULONG length);
    // A step of the stack scheduler: one received packet to the receive handler; 1 when it took one.
    ULONG (*runReceiveList)();
    // The adapter's 34-byte identity block (its first byte 0xFF while none came); null for a
    // transport whose adapter delivers none.
    const UCHAR* (*identity)();
};

extern const HciLinkOps kUsbHciLink;
const HciLinkOps& Hci_Link();
