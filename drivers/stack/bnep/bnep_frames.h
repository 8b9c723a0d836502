#pragma once
// BNEP's data packets both ways: the header chosen for an outgoing Ethernet frame (compressed
// only towards the maker's own devices) and received packets of types 0, 2, 3 and 4 turned back
// into Ethernet frames.
#include <cstdint>

#include "drivers/stack/bnep/bnep.h"
#include "drivers/stack/rtos/BtPacket.h"

// BNEP packet types (octet 0; bit 7, the extension bit, is not supported).
enum BnepPacketType : uint8_t {
    BNEP_GENERAL_ETHERNET = 0,
    BNEP_CONTROL = 1,
    BNEP_COMPRESSED_ETHERNET = 2,
    BNEP_COMPRESSED_SOURCE_ONLY = 3,
    BNEP_COMPRESSED_DESTINATION_ONLY = 4,
};

// Whether the device's address begins with the maker's IEEE OUI.
bool Bnep_IsMakerDevice(const BdAddr& address);
// The packet type for a frame from this side (local Ethernet address) to the connection's peer.
uint8_t Bnep_HeaderType(const BdAddr& remote, const uint8_t* local, const uint8_t* frame);
// The packet of one Ethernet frame of length bytes in buffer (allocated with Os_Alloc): the BNEP
// header in the header area, the payload as segment; the packet's release frees the buffer. A
// frame shorter than its Ethernet header, one whose packet would exceed the connection's MTU,
// and one without a packet descriptor are dropped (traced, the buffer freed): null.
BtPacket* Bnep_DataPacket(const BnepConnection& connection, const uint8_t* local, uint8_t* buffer,
                          uint32_t length);
// A received data packet (octet 0 is 0, 2, 3 or 4) as an Ethernet frame to the connection's
// frame-received callback; a packet shorter than its type's fixed part is dropped.
void Bnep_ReceiveData(BnepConnection* connection, const uint8_t* local, const uint8_t* packet,
                      uint32_t length);
