#pragma once
// SDP on L2CAP PSM 1: the connection records that the server and the client share, the PSM's
// L2CAP callbacks, the "SDP_SEND" send path, and the server's answers to Service Search, Service
// Attribute and Service Search Attribute Requests from the local record database.
//
// Everything runs on the stack thread with the stack lock held (the transmit pull takes it).
#include <cstdint>

#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/rtos/rtos.h"

// PDU IDs.
inline constexpr uint8_t SDP_ERROR_RESPONSE = 0x01;
inline constexpr uint8_t SDP_SEARCH_REQUEST = 0x02;
inline constexpr uint8_t SDP_SEARCH_RESPONSE = 0x03;
inline constexpr uint8_t SDP_ATTRIBUTE_REQUEST = 0x04;
inline constexpr uint8_t SDP_ATTRIBUTE_RESPONSE = 0x05;
inline constexpr uint8_t SDP_SEARCH_ATTRIBUTE_REQUEST = 0x06;
inline constexpr uint8_t SDP_SEARCH_ATTRIBUTE_RESPONSE = 0x07;
inline constexpr uint32_t SDP_PDU_HEADER = 5;  // PDU ID, u16 transaction ID, u16 parameter length

// Error Response codes.
inline constexpr uint16_t SDP_ERR_BAD_HANDLE = 2;
inline constexpr uint16_t SDP_ERR_SYNTAX = 3;
inline constexpr uint16_t SDP_ERR_PDU_SIZE = 4;
inline constexpr uint16_t SDP_ERR_CONTINUATION = 5;
inline constexpr uint16_t SDP_ERR_RESOURCES = 6;

inline constexpr uint32_t SDP_MTU = 672;            // own receive MTU and the peer's default
inline constexpr uint32_t SDP_SERVER_MIN_MTU = 16;  // the smallest peer MTU a server takes
inline constexpr uint32_t SDP_CLIENT_MIN_MTU = 48;  // the smallest peer MTU a client takes
inline constexpr uint32_t SDP_MAX_REJECTIONS = 16;  // refused configurations before hanging up
inline constexpr uint32_t SDP_RESPONSE_BYTES = 2048;
inline constexpr uint32_t SDP_SEND_QUEUE = 10;

enum class SdpState : uint32_t { Closed = 0, Configuring = 1, Open = 2 };
enum class SdpDirection : uint32_t { Server = 0, Client = 1 };

struct SdpConnection {
    BdAddr Address;
    L2capChannel* Channel;
    uint32_t PeerMtu;
    uint32_t OwnMtu;
    uint32_t Number;  // one higher than any other; the user value of a client's connect request
    SdpState State;
    uint32_t OwnConfigured;
    uint32_t Rejections;
    SdpDirection Direction;
    SdpConnection* Next;
    uint32_t PeerConfigured;
    OsQueue SendQueue;  // "SDP_SEND": handles of BtPackets
    ULONG SendRing[SDP_SEND_QUEUE];
};

// Clears the connections and the client, creates the database with the server's record and
// registers PSM 1.
int32_t Sdp_Init();
// Deregisters PSM 1 and frees the client's buffers, every record and every connection.
int32_t Sdp_Exit();

// ---- Shared by server and client

SdpConnection* Sdp_Connections();
SdpConnection* Sdp_ConnectionOfChannel(const L2capChannel* channel);
// A new record at the front of the list (state closed, MTUs 672, a new number), or null.
SdpConnection* Sdp_NewConnection(const BdAddr& address, SdpDirection direction);
// Frees the record with its queued packets.
void Sdp_RemoveConnection(SdpConnection* connection);
bool Sdp_IsConnection(const SdpConnection* connection);
// Sends a PDU on an open connection: 0, 1 (queue full or no memory) or 2 (not open).
uint32_t Sdp_Send(SdpConnection* connection, const uint8_t* pdu, uint32_t length);
// The registration of PSM 1, null before Sdp_Init.
PsmRegistration* Sdp_Registration();

// ---- Server

// One received PDU on a server connection.
void Sdp_ServerReceive(SdpConnection* connection, const uint8_t* pdu, uint32_t length);
// Frees the server's response buffer.
void Sdp_ServerExit();
