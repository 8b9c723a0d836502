#pragma once
// The stack's end of the stack message protocol: the record of each registered application, the
// application message step and the stack scheduler that polls every layer.
//
// Until the message decoding and dispatch are built, an application message is taken from the
// application mailbox and completed with status 0 without effect.
#include <cstdint>

#include "platform/base/wintypes.h"

// The stack's record of a registered application, in the CAPI core's per-application block.
// References are handle-table words.
struct BtApplRecord {
    uint16_t ApplID;
    uint16_t Reserved;
    uint32_t InUse;
    uint64_t ServerProfiles;  // bit set by ProfileId
    uint64_t ClientProfiles;
    uint32_t SdpRecords;  // the list of local SDP records built for the application
    uint32_t ClientNames[64];
    uint32_t ServerNames[64];
    uint32_t MaxBDataBlocks;
    uint32_t MaxBDataLen;
    uint32_t MaxLogicalConnection;
    uint32_t Plci[10];
};
static_assert(sizeof(BtApplRecord) <= 608);

// 0, or 0x1101 when the CAPI core has no stack record for the application.
inline constexpr uint32_t BT_INFO_NOT_REGISTERED = 0x1101;
inline constexpr uint32_t BT_INFO_NO_MESSAGE = 0x1104;
uint32_t Bt_RegisterApplication(uint32_t applId);
// 0, or 1 when the application is not registered.
uint32_t Bt_ReleaseApplication(uint32_t applId);
// Releases every registered application (stack exit).
void Bt_ExitApplications();
bool Bt_HasApplications();
void Bt_InitApplCount();
void Bt_ResetApplCount();
void Bt_DecApplCount();
// The registered application's record, or null.
BtApplRecord* Bt_FindApplication(uint32_t applId);

// BT_INFO_NO_MESSAGE when no message waits; else 0 with the message taken from the application
// mailbox.
uint32_t Bt_GetApplMessage();
// 1 when a message was handled, else 0.
uint32_t Bt_ProcessApplMessage();
// 0 at stack init.
uint32_t Bt_InitMessageLayer();

// Polls the layers in priority order until none has work: 0; 1 while the deferred L2CAP start
// fails.
uint32_t Bt_Schedule();
// Stack exit: the next scheduler call starts L2CAP again.
void Bt_ResetDeferredStart();
