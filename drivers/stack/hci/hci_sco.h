#pragma once
// SCO audio over the adapter's isochronous pipes: the per-channel rings of outgoing packets, the
// packing of SCO packets into isochronous frames for each USB alternate setting, and the
// reassembly of received packets across transfers.
#include "platform/base/wintypes.h"

struct BtPacket;
struct TransportRequest;

// One row per SCO mode: SCO packet size with its 3-byte header, isochronous frame size, number of
// SCO channels, USB alternate setting. A packet always spans three frames.
struct ScoMode {
    ULONG packetSize;
    ULONG frameSize;
    ULONG channels;
    ULONG alternate;
};
constexpr ULONG kScoModes = 7;
extern const ScoMode ScoModeTable[kScoModes];

constexpr ULONG kScoChannels = 3;
constexpr ULONG kScoRingSize = 32;       // a ring holds at most 31 packets, the newest
constexpr ULONG kScoFramesPerTransfer = 30;
constexpr ULONG kScoPacketsPerFill = 10;  // 30 frames of three per packet
constexpr ULONG kScoFreeHandle = 0x0FFF;

// Queues a SCO packet for the channel of that handle and tries a fill of the isochronous-out
// transfers. Always takes the packet: when the transport is stopped, SCO is off or no channel
// has the handle, the packet is freed.
VOID Hci_SendScoData(ULONG handle, BtPacket* packet);
// Selects SCO mode 0-6 with the handles of its channels; 0 on success, 1 when the mode is unknown
// or its alternate setting could not be selected (SCO then stays stopped).
ULONG Hci_ScoSetup(ULONG mode, const USHORT* handles);
// The current mode.
ULONG Hci_ScoMode();

// The transport's side (hci_transport.cpp calls these; they run under the stack lock except the
// allocation and release).
BOOLEAN Hci_ScoAllocRequests();
VOID Hci_ScoFreeRequests();
VOID Hci_ScoTransferComplete(TransportRequest* request);
VOID Hci_ScoTransferFailed(TransportRequest* request);
// Hands one received SCO packet's data to the SCO receiver (provided by the transport).
VOID Hci_DeliverSco(ULONG handle, const UCHAR* data, ULONG length);
