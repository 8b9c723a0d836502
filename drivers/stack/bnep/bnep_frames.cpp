// BNEP data packets: Ethernet frames to BNEP headers and back.
#include "drivers/stack/bnep/bnep_frames.h"

#include <cstring>

#include "drivers/stack/hm/maker_ids.h"
#include "drivers/stack/rtos/rtos.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("bnep");

constexpr uint32_t kAddress = ETHER_ADDRESS_BYTES;
constexpr uint32_t kProtocolBytes = 2;

// Where a type's fields lie after octet 0: destination and source (0 when the type leaves the
// address out) and the protocol type; the fixed part ends behind the protocol type.
struct Layout {
    uint32_t Destination;
    uint32_t Source;
    uint32_t Protocol;
};
constexpr Layout kLayouts[] = {
    {1, 1 + kAddress, 1 + 2 * kAddress},  // general Ethernet
    {0, 0, 0},                            // control: not a data packet
    {0, 0, 1},                            // compressed
    {0, 1, 1 + kAddress},                 // source only
    {1, 0, 1 + kAddress},                 // destination only
};

uint32_t HeaderLength(uint8_t type) { return kLayouts[type].Protocol + kProtocolBytes; }

}  // namespace

bool Bnep_IsMakerDevice(const BdAddr& address) {
    // The OUI is the three most significant bytes; the stack keeps addresses least significant first.
    const uint32_t oui = uint32_t{address.b[5]} << 16 | uint32_t{address.b[4]} << 8 | address.b[3];
    return oui == HM_MAKER_OUI;
}

uint8_t Bnep_HeaderType(const BdAddr& remote, const uint8_t* local, const uint8_t* frame) {
    if (!Bnep_IsMakerDevice(remote)) {
        return BNEP_GENERAL_ETHERNET;
    }
    uint8_t peer[kAddress];
    Bnep_EtherAddress(remote, peer);
    const bool toPeer = std::memcmp(frame, peer, kAddress) == 0;
    const bool fromUs = std::memcmp(frame + kAddress, local, kAddress) == 0;
    if (toPeer) {
        return fromUs ? BNEP_COMPRESSED_ETHERNET : BNEP_COMPRESSED_SOURCE_ONLY;
    }
    return fromUs ? BNEP_COMPRESSED_DESTINATION_ONLY : BNEP_GENERAL_ETHERNET;
}

BtPacket* Bnep_DataPacket(const BnepConnection& connection, const uint8_t* local, uint8_t* buffer,
                          uint32_t length) {
    if (length < ETHER_HEADER_BYTES || length > connection.BufferSize) {
        ZEQ_TRACE(kTag, "frame of %u bytes dropped: not an Ethernet frame of the buffer", length);
        Os_Free(buffer);
        return nullptr;
    }
    const uint8_t type = Bnep_HeaderType(connection.Remote, local, buffer);
    const uint32_t headerLength = HeaderLength(type);
    const uint32_t payload = length - ETHER_HEADER_BYTES;
    if (headerLength + payload > connection.Mtu) {
        ZEQ_TRACE(kTag, "frame of %u bytes dropped: its packet exceeds the MTU %u", length, connection.Mtu);
        Os_Free(buffer);
        return nullptr;
    }
    BtPacket* packet = Bt_AllocPacket();
    uint8_t* header = packet != nullptr ? Bt_PrependHeader(packet, headerLength) : nullptr;
    if (header == nullptr) {
        ZEQ_TRACE(kTag, "no packet descriptor: frame dropped");
        Bt_FreePacket(packet);
        Os_Free(buffer);
        return nullptr;
    }
    const Layout& layout = kLayouts[type];
    header[0] = type;
    if (layout.Destination != 0) {
        std::memcpy(header + layout.Destination, buffer, kAddress);
    }
    if (layout.Source != 0) {
        std::memcpy(header + layout.Source, buffer + kAddress, kAddress);
    }
    std::memcpy(header + layout.Protocol, buffer + 2 * kAddress, kProtocolBytes);
    packet->first = {payload, buffer + ETHER_HEADER_BYTES};
    packet->owner = buffer;
    packet->release = Os_Free;
    return packet;
}

void Bnep_ReceiveData(BnepConnection* connection, const uint8_t* local, const uint8_t* packet,
                      uint32_t length) {
    const uint8_t type = packet[0];
    const uint32_t fixed = HeaderLength(type);
    if (length < fixed) {
        ZEQ_TRACE(kTag, "type %u packet of %u bytes dropped: shorter than its header", type, length);
        return;
    }
    if (type == BNEP_GENERAL_ETHERNET) {
        // The packet behind its type octet is the Ethernet frame as it stands.
        connection->FrameReceived(connection, packet + 1, length - 1);
        return;
    }
    const Layout& layout = kLayouts[type];
    const uint32_t payload = length - fixed;
    auto* frame = static_cast<uint8_t*>(Os_Alloc(ETHER_HEADER_BYTES + payload));
    if (frame == nullptr) {
        ZEQ_TRACE(kTag, "no memory for a received frame of %u bytes: dropped", payload);
        return;
    }
    // A missing destination is this side, a missing source the peer.
    if (layout.Destination != 0) {
        std::memcpy(frame, packet + layout.Destination, kAddress);
    } else {
        std::memcpy(frame, local, kAddress);
    }
    if (layout.Source != 0) {
        std::memcpy(frame + kAddress, packet + layout.Source, kAddress);
    } else {
        Bnep_EtherAddress(connection->Remote, frame + kAddress);
    }
    std::memcpy(frame + 2 * kAddress, packet + layout.Protocol, kProtocolBytes + payload);
    connection->FrameReceived(connection, frame, ETHER_HEADER_BYTES + payload);
    Os_Free(frame);
}
