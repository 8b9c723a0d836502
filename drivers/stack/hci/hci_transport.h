#pragma once
// HCI over USB: the transport's transfer requests, the receive paths into the stack thread's
// queue "HCI_List", command and ACL sends, and the stopped state.
//
// Packets here carry the one-byte packet type of the HCI UART transport in front (1 command,
// 2 ACL data, 3 SCO data, 4 event). Over USB the type byte selects the pipe and is not sent.
//
// Command Complete and Command Status are handed to the receive handler at once, in the
// completion context, so that a synchronous sender wakes without the stack thread; every other
// received packet reaches the stack thread through "HCI_List" (Hci_RunReceiveList).
//
// Sends never wait. The single command-out request is never overwritten while its send is in
// flight: a command that finds it busy waits in a short queue of the transport and goes out from
// the completion of the one before. Each ACL-out request is reused only after its completion; a
// send that finds the next one still in flight fails back to its caller, which keeps its packet.
#include "platform/base/wintypes.h"

struct BtPacket;
struct TransportRequest;

// HCI UART packet types.
constexpr UCHAR kHciCommandPacket = 1;
constexpr UCHAR kHciAclPacket = 2;
constexpr UCHAR kHciScoPacket = 3;
constexpr UCHAR kHciEventPacket = 4;

// HCI event codes the transport looks at.
constexpr UCHAR kHciEvCommandComplete = 0x0E;
constexpr UCHAR kHciEvCommandStatus = 0x0F;
constexpr UCHAR kHciEvNumberOfCompletedPackets = 0x13;

// The ACL size the stack initialises the transport with.
constexpr ULONG kHciAclSize = 4101;

// Transfer request sets.
constexpr ULONG kHciAclInRequests = 8;
constexpr ULONG kHciAclOutRequests = 20;
constexpr ULONG kHciEventRequests = 8;
constexpr ULONG kHciIsoRequests = 2;
constexpr ULONG kHciEventSize = 260;    // type byte + event header + 255 parameter bytes
constexpr ULONG kHciCommandSize = 260;  // type byte + command header + 255 parameter bytes
constexpr ULONG kHciIsoSize = 4508;
// Commands that may wait behind the one in flight.
constexpr ULONG kHciCommandQueue = 8;
// Entries of "HCI_List".
constexpr ULONG kHciListEntries = 50;

// Results of the send operations. On any result but kHciSent the caller keeps its packet.
constexpr ULONG kHciSent = 0;
constexpr ULONG kHciSendBusy = 1;     // the next ACL-out request is still in flight: try later
constexpr ULONG kHciSendRefused = 2;  // transport stopped or in loader mode, or not an ACL packet

// Receive handler modes (Hci_SetReceiveHandler).
constexpr ULONG kHciReceiveNormal = 0;
constexpr ULONG kHciReceiveRaw = 1;  // every received packet to the pass-through path

// Where received packets go: the stack layers above set these at bring-up. Packets and data are
// valid only during the call.
struct HciReceivers {
    // An event: event code, parameter length, parameters (no type byte).
    VOID (*event)(const UCHAR* event, ULONG length);
    // ACL data: broadcast flag, 12-bit handle, packet-boundary flag, data behind the ACL header
    // and its length (the header's, never more than arrived).
    VOID (*aclData)(ULONG broadcast, ULONG handle, ULONG boundary, const UCHAR* data,
                    ULONG length);
    // SCO data of one packet: handle, data, length.
    VOID (*scoData)(ULONG handle, const UCHAR* data, ULONG length);
    // Raw test mode: every received packet with its type byte.
    VOID (*raw)(const UCHAR* packet, ULONG length);
};
VOID Hci_SetReceivers(const HciReceivers& receivers);
// Told (in the completion context, stack lock held) when an ACL-out request that a send found
// busy is free again, so that the sender tries once more; null tells nobody.
VOID Hci_SetAclSentNotice(VOID (*notice)());

// Takes the transport object of controller 0 and all transfer requests, creates "HCI_List" and
// selects the normal receive handler. 1 on success; 0 when a request (or the transport object)
// could not be had, with everything taken so far given back.
ULONG Hci_TransportInit(ULONG reserved1, ULONG reserved2, ULONG aclSize);
// Starts the transport object, posts the receive requests and returns the loader-mode flag
// (1: the adapter has no ACL-out pipe; only commands and events flow).
ULONG Hci_TransportStart();
// Stops everything and gives every request and the transport object back.
VOID Hci_TransportStop();
// Stops the transfers (power-down) / restarts them (power-up), keeping the requests.
VOID Hci_TransportPowerDown();
VOID Hci_TransportPowerUp(ULONG ignored);
// kHciReceiveRaw or kHciReceiveNormal.
VOID Hci_SetReceiveHandler(ULONG mode);

// Sends a command packet (type byte 1, opcode, parameter length, parameters): kHciSent when it
// went out or waits behind the one in flight; kHciSendBusy when that queue was full and it was
// dropped; kHciSendRefused when the transport is stopped or the packet has no command's length.
// A command that is not sent ends the pending synchronous command with status 3.
ULONG Hci_SendCommandPacket(const UCHAR* packet, ULONG length);
// Sends an ACL packet with its type byte 2.
ULONG Hci_SendAclPacket(const UCHAR* packet, ULONG length);
// Builds an ACL packet from a BtPacket straight into the next ACL-out request and sends it;
// frees the BtPacket when the result is kHciSent.
ULONG Hci_SendAcl(ULONG handle, ULONG boundary, ULONG broadcast, BtPacket* packet);
// Copies a BtPacket's bytes (headers, first segment, second segment) into out, at most max of
// them; the number copied.
ULONG Hci_CopyPacketBytes(const BtPacket* packet, UCHAR* out, ULONG max);
// Raw test mode only: type 2 to the ACL path, any other to the command path.
ULONG Hci_TestModeSend(const UCHAR* packet, ULONG length);

// Stack-thread step: hands the entries of "HCI_List" to the receive handler, ACL packets in a row
// under the stack lock until the list is empty, an event was handed on or one ACL packet per
// ACL-in request was served; the number handed on (0 when the list was empty).
ULONG Hci_RunReceiveList();
// The normal receive handler: ACL and SCO to Hci_ReceiveData, events to the event receiver; 1.
ULONG Hci_ReceivePacket(const UCHAR* packet, ULONG length);
VOID Hci_ReceiveData(UCHAR type, const UCHAR* packet, ULONG length);
// True for a Command Complete or Command Status event packet.
BOOLEAN Hci_IsCommandEvent(const UCHAR* packet, ULONG length);

// Callbacks of the transport object (its completion context, stack lock held).
VOID Hci_TransferComplete(TransportRequest* request);
VOID Hci_TransportError(ULONG code, TransportRequest* request);

// State the SCO path and the bring-up read.
BOOLEAN Hci_TransportStopped();
BOOLEAN Hci_TransportLoaderMode();
