#pragma once
// The block transport as the stack's HCI transport table.
#include "drivers/stack/hci/hci_link.h"

// An ACL packet of the connection with the BtPacket's bytes (at most 2043) on channel 4: kHciSent
// (the BtPacket freed), kHciSendBusy when the block layer took it not (channel 4 closed or no
// block free), kHciSendRefused when it is too long.
ULONG Block_SendAcl(ULONG handle, ULONG boundary, ULONG broadcast, BtPacket* packet);

extern const HciLinkOps kBlockHciLink;
