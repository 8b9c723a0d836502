#pragma once
// What HCRP's connection part (hcrp.cpp) and its flow control (hcrp_flow.cpp) share.
#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/rtos/BtPacket.h"

// The connection when it is in the list, else null.
HcrpConnection* Hcrp_ValidConnection(HcrpConnection* connection);
inline HcrpChannel& Hcrp_Channel(HcrpConnection* connection, uint32_t kind) {
    return connection->Channels[kind - 1];
}
// A connected channel: the reason is stored for the closed callback, L2CAP asked to disconnect.
void Hcrp_CloseChannel(HcrpChannel& channel, uint32_t reason);
// Ends the data and the control channel (credit errors, resets).
void Hcrp_CloseCreditChannels(HcrpConnection* connection, uint32_t reason);
// Queues a frame on the channel and kicks L2CAP: 8 longer than the out-MTU, 4 no packet
// descriptor, 6 queue full. On success the packet owns owner (released with release); on failure
// nothing was released.
uint32_t Hcrp_QueueFrame(HcrpChannel& channel, const uint8_t* frame, uint32_t length, PVOID owner,
                         BtPacketRelease release);

// ---- Flow control and the control requests (hcrp_flow.cpp)

// Sends the next flow-control PDU when none is pending.
void Hcrp_RunEngine(HcrpConnection* connection);
// Builds and queues the pending PDU with the connection's request parameters.
void Hcrp_SendPending(HcrpConnection* connection);
void Hcrp_ReceiveControl(HcrpConnection* connection, const uint8_t* frame, uint32_t length);
void Hcrp_ReceiveData(HcrpConnection* connection, const uint8_t* data, uint32_t length);
// Cuts up to 10 frames of print data within the out-MTU and the credits.
void Hcrp_RunSender(HcrpConnection* connection);
// The connection's reference to its transmit buffer goes.
void Hcrp_DropTxBuffer(HcrpConnection* connection);
