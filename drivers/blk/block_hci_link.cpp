// The block transport's entries as the transport table of stackblk: every HCI packet as a
// message of channel 4.
#include "drivers/blk/block_hci_link.h"

#include "drivers/blk/block_protocol.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/rtos/BtPacket.h"
#include "platform/base/byteorder.h"

namespace {

constexpr ULONG kAclHeader = 5;  // type octet, handle and flags, data length

}  // namespace

ULONG Block_SendAcl(ULONG handle, ULONG boundary, ULONG broadcast, BtPacket* packet) {
    UCHAR acl[kBlockMaxSend];
    const ULONG length = Bt_PacketLength(packet);
    if (length > kBlockMaxSend - kAclHeader) {
        return kHciSendRefused;
    }
    acl[0] = kHciAclPacket;
    zeq::WriteLe16(acl + 1, static_cast<USHORT>((handle & 0x0FFF) | (boundary & 3) << 12 | (broadcast & 3) << 14));
    zeq::WriteLe16(acl + 3, static_cast<USHORT>(length));
    Hci_CopyPacketBytes(packet, acl + kAclHeader, length);
    if (Block_HciSend(acl, kAclHeader + length) != 0) {
        return kHciSendBusy;
    }
    Bt_FreePacket(packet);
    return kHciSent;
}

const HciLinkOps kBlockHciLink = {
    // The block layer's own transfer size; the stack goes on whatever the init answers (the
    // device is reopened by the block layer after every close).
    [](ULONG) -> ULONG {
        Block_Init(0, 0, kBlockTransferSize);
        return 1;
    },
    Block_Exit,
    Block_PowerUp,
    Block_PowerDown,
    Block_SetReceiveHandler,
    Block_HciSend,
    Block_SendAcl,
    Block_SendSco,
    Block_TestModeSend,
    Block_RunReceiveList,
    Block_Identity,
};
