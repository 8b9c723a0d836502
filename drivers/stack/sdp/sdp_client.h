#pragma once
// The stack's SDP client: one search at a time, over a client connection on PSM 1 to a remote
// device. A search sends one Service Search Attribute Request for a UUID (every attribute),
// follows the server's continuation states and hands the parsed result list to the result
// callback, whose receiver frees it (sdp_result.h).
#include <cstdint>

#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/sdp/sdp_database.h"
#include "drivers/stack/sdp/sdp_server.h"

// The parsed records of a Service Search Attribute Response.
struct SdpResultList {
    uint32_t Count;
    SdpRecord* Records;  // handle 0; attributes in the order received
};

// Connection-event kinds.
enum SdpConnectionEvent : uint32_t {
    SDP_EVENT_OPEN_OR_CLOSED = 0,  // with the open flag
    SDP_EVENT_REFUSED_PSM = 1,     // L2CAP result 2
    SDP_EVENT_REFUSED_SECURITY = 2,
    SDP_EVENT_REFUSED_RESOURCES = 3,
    SDP_EVENT_CONFIG_REFUSED = 4,  // too many refused configurations
    SDP_EVENT_LOCAL_FAILURE = 6,   // a configuration request or answer could not be sent
    SDP_EVENT_DISCONNECTED = 7,    // by the remote device; reason as indicated
    SDP_EVENT_REFUSED_OTHER = 8,
};

// (connection, 0, user value, result list or null when the response could not be parsed)
using SdpResultCallback = void (*)(SdpConnection* connection, uint32_t reserved, uint32_t userValue,
                                   SdpResultList* result);
// (connection, channel, kind, reason, open flag)
using SdpConnectionCallback = void (*)(SdpConnection* connection, L2capChannel* channel, uint32_t kind,
                                       uint32_t reason, uint32_t open);

// 0 when a client connection to the device exists or the connect request went out; 2 when no
// record can be made; else the L2CAP result.
uint32_t Sdp_ClientOpen(const BdAddr* address, SdpResultCallback result, SdpConnectionCallback event);
// 0 with the request sent; 1 while a search runs or when it cannot be queued; 2 for no such
// client connection.
uint32_t Sdp_ClientSearch(SdpConnection* connection, const SdpUuid& uuid, uint32_t userValue);
void Sdp_ClientClose(SdpConnection* connection);
// The client connection to a device, or null.
SdpConnection* Sdp_ClientConnection(const BdAddr& address);

// ---- From the shared connection layer

void Sdp_ClientReceive(SdpConnection* connection, const uint8_t* pdu, uint32_t length);
void Sdp_ClientReport(SdpConnection* connection, uint32_t kind, uint32_t reason, uint32_t open);
// Forgets the client state; Sdp_ClientExit also frees its buffers.
void Sdp_ClientReset();
void Sdp_ClientExit();
