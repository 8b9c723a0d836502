#pragma once
// The stack's end of the stack message protocol: the application message step and its dispatch,
// the output path to applications, LISTEN and MANUFACTURER, and the stack scheduler that polls
// every layer. The application registry is in appl_registry.h.
#include <cstdint>

#include "drivers/stack/msg/appl_registry.h"
#include "platform/base/wintypes.h"

struct BtMsgRecord;

inline constexpr uint32_t BT_INFO_NO_MESSAGE = 0x1104;

// BT_INFO_NO_MESSAGE when no message waits; else the decode result of the message taken from
// the application mailbox.
uint32_t Bt_GetApplMessage();
// 1 when a message was dispatched, else 0.
uint32_t Bt_ProcessApplMessage();
// Hands the decoded message to its handler by command and subcommand; pairs without a handler
// are consumed without effect.
void Bt_DispatchMessage(BtMsgRecord* record);
// Encodes the record and queues it for its application: 0, or the encode result (nothing is
// sent). Never under the stack lock: what arises under it is queued and sent from a scheduler
// step.
uint32_t Bt_SendToApplication(const BtMsgRecord* record);
// BT_LISTEN_REQ and BT_MANUFACTURER_REQ.
void Bt_ListenReq(BtMsgRecord* record);
void Bt_ManufacturerReq(BtMsgRecord* record);
// 0 at stack init.
uint32_t Bt_InitMessageLayer();

// Polls the layers in priority order until none has work: 0; 1 while the deferred L2CAP start
// fails.
uint32_t Bt_Schedule();
// Stack exit: the next scheduler call starts L2CAP again.
void Bt_ResetDeferredStart();
