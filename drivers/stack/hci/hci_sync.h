#pragma once
// Synchronous HCI commands: the pending-command record, the wait for its answer and the senders
// the HCI manager drives the controller with.
//
// One command is outstanding at a time: every sender runs on the stack thread, sends its command
// and blocks until the Command Complete or Command Status of that command has arrived or
// kHciSyncTimeoutMs have passed, then returns the HCI status (0 = success) or
// kHciStatusNoAnswer. Each wait is tied to its own command by opcode and sequence number: only
// the answer that matches the pending command releases it, an answer that arrives after its
// sender gave up finds no pending command and is dropped, and the record is cleared before the
// sender returns, so nothing is ever written into the storage of a sender that has returned.
//
// After the first command that got no answer in time, later senders send without waiting and
// return kHciStatusNoAnswer, until Bt_InitSyncWait (stack init, power-up) enables waits again.
//
// Answers are matched in the transport's completion context: a caller of
// Hci_MatchPendingCommand holds the stack lock (Bt_Lock) from the match until it has written the
// status and the return values, then calls Hci_SignalCommandComplete.
#include "platform/base/wintypes.h"

// Milliseconds a sender waits for its answer.
constexpr ULONG kHciSyncTimeoutMs = 3000;
// What a sender returns when its command could not be sent or got no answer (the same value as
// the HCI error Hardware Failure; callers treat both alike).
constexpr ULONG kHciStatusNoAnswer = 3;

// Opcodes the synchronous machinery itself treats specially.
constexpr USHORT kHciOpNop = 0x0000;                            // "controller accepts commands"
constexpr USHORT kHciOpHostNumberOfCompletedPackets = 0x0C35;  // sent without waiting

// ---- pending command record

// Records the command about to be sent (replacing any earlier one): where its return values go
// (null for commands without them), the word that receives its status, and its opcode.
VOID Hci_SetPendingCommand(PVOID result, ULONG* status, USHORT opcode);
// When opcode is the pending command's: hands out its result buffer (when both it and the out
// pointer are non-null) and status slot, clears the record and returns 1. Otherwise sets the out
// result buffer to null (when given) and returns 0. Call with the stack lock held (see above).
ULONG Hci_MatchPendingCommand(PVOID* result, ULONG** status, USHORT opcode);
// The sender's last step: clears the record when it still names this status slot, so that an
// answer arriving after the sender returned writes nothing.
VOID Hci_ForgetPendingCommand(const ULONG* status);
// Gives the pending command (if any) status kHciStatusNoAnswer, clears it and wakes its sender.
VOID Hci_AbortPendingCommand();
// Waits for the pending command's answer (Bt_WaitSync).
VOID Hci_WaitCommandComplete();
// Wakes the sender whose command was matched since the last wake; nothing when none was.
VOID Hci_SignalCommandComplete();

// ---- wait state

// Waiter count 0, waits enabled (stack init and power-up).
VOID Bt_InitSyncWait();
// Releases the stack semaphore once when waits are enabled and a sender waits.
VOID Bt_SignalSyncWait();
// Waits up to kHciSyncTimeoutMs for the pending command's answer; on a timeout disables waits
// and aborts the command. Returns 1 when it waited (answered or timed out), 0 when waits are
// disabled.
ULONG Bt_WaitSync();
// Ends a wait in progress without an answer (the command gets kHciStatusNoAnswer), then
// disables waits (power-down, fatal transport error).
VOID Bt_CancelSyncWait();

// ---- senders (each returns the HCI status or kHciStatusNoAnswer; result buffers are laid out
// as the Command Complete handler of the opcode fills them). Addresses are 6 bytes in wire
// order; link keys and PINs 16 bytes.

ULONG Hci_Inquiry(ULONG lap, UCHAR length, UCHAR responses);
ULONG Hci_InquiryCancel();
ULONG Hci_CreateConnection(const UCHAR* bdAddr, USHORT packetType, UCHAR pageScanRepetitionMode,
                           UCHAR pageScanMode, USHORT clockOffset, UCHAR allowRoleSwitch);
ULONG Hci_Disconnect(USHORT handle, UCHAR reason);
ULONG Hci_AddScoConnection(USHORT handle, USHORT packetType);
ULONG Hci_CreateConnectionCancel(PVOID result, const UCHAR* bdAddr);
ULONG Hci_AcceptConnectionRequest(const UCHAR* bdAddr, UCHAR role);
ULONG Hci_RejectConnectionRequest(const UCHAR* bdAddr, UCHAR reason);
ULONG Hci_LinkKeyRequestReply(PVOID result, const UCHAR* bdAddr, const UCHAR* linkKey);
ULONG Hci_LinkKeyRequestNegativeReply(PVOID result, const UCHAR* bdAddr);
ULONG Hci_PinCodeRequestReply(PVOID result, const UCHAR* bdAddr, UCHAR pinLength,
                              const UCHAR* pin);
ULONG Hci_PinCodeRequestNegativeReply(PVOID result, const UCHAR* bdAddr);
ULONG Hci_ChangeConnectionPacketType(USHORT handle, USHORT packetType);
ULONG Hci_AuthenticationRequested(USHORT handle);
ULONG Hci_SetConnectionEncryption(USHORT handle, UCHAR enable);
ULONG Hci_ChangeConnectionLinkKey(USHORT handle);
ULONG Hci_RemoteNameRequest(const UCHAR* bdAddr, UCHAR pageScanRepetitionMode,
                            UCHAR pageScanMode, USHORT clockOffset);
ULONG Hci_ReadRemoteSupportedFeatures(USHORT handle);
ULONG Hci_ReadRemoteVersionInformation(USHORT handle);
ULONG Hci_HoldMode(USHORT handle, USHORT maxInterval, USHORT minInterval);
ULONG Hci_SniffMode(USHORT handle, USHORT maxInterval, USHORT minInterval, USHORT attempt,
                    USHORT timeout);
ULONG Hci_ExitSniffMode(USHORT handle);
ULONG Hci_ParkMode(USHORT handle, USHORT beaconMaxInterval, USHORT beaconMinInterval);
ULONG Hci_ExitParkMode(USHORT handle);
ULONG Hci_SwitchRole(const UCHAR* bdAddr, UCHAR role);
ULONG Hci_WriteLinkPolicySettings(PVOID result, USHORT handle, USHORT settings);
ULONG Hci_Reset();
// The name field is 248 bytes: the text with its terminating 0, or its first 248 bytes.
ULONG Hci_ChangeLocalName(const char* name);
ULONG Hci_ReadLocalName(PVOID result);
ULONG Hci_WritePageTimeout(USHORT timeout);
ULONG Hci_WriteScanEnable(UCHAR scanEnable);
ULONG Hci_WritePageScanActivity(USHORT interval, USHORT window);
ULONG Hci_WriteInquiryScanActivity(USHORT interval, USHORT window);
ULONG Hci_WriteClassOfDevice(ULONG classOfDevice);
ULONG Hci_WriteVoiceSetting(USHORT voiceSetting);
ULONG Hci_WriteHoldModeActivity(UCHAR activity);
ULONG Hci_ReadTransmitPowerLevel(PVOID result, USHORT handle, UCHAR type);
ULONG Hci_SetHostFlowControl(UCHAR enable);
ULONG Hci_HostBufferSize(USHORT aclPacketLength, UCHAR scoPacketLength, USHORT aclPackets,
                         USHORT scoPackets);
ULONG Hci_WriteLinkSupervisionTimeout(PVOID result, USHORT handle, USHORT timeout);
ULONG Hci_ReadLocalVersionInformation(PVOID result);
ULONG Hci_ReadLocalSupportedFeatures(PVOID result);
ULONG Hci_ReadBufferSize(PVOID result);
ULONG Hci_ReadBdAddr(PVOID result);
ULONG Hci_GetLinkQuality(PVOID result, USHORT handle);
ULONG Hci_EnableDeviceUnderTestMode();
ULONG Hci_VendorFC01(PVOID result, USHORT value);
ULONG Hci_VendorFC07(PVOID result);
// The older adapter's vendor commands: the 16-byte serial text, and the link statistics of a
// connection, answered later by vendor event 0x1200 of type 18 (the result is the status).
ULONG Hci_VendorFC09(PVOID result);
ULONG Hci_VendorFC12(USHORT handle);
ULONG Hci_VendorFFFF(PVOID result, USHORT value);

// Host Number Of Completed Packets: count (handle, completed packets) pairs, one after another;
// sent without a pending record and without waiting. 0 when the transport took it, 1 when it did
// not (stopped, or its command queue full): the counts are then still owed to the controller.
ULONG Hci_HostNumberOfCompletedPackets(UCHAR count, const USHORT* handles, const USHORT* counts);
