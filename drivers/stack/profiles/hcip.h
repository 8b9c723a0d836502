#pragma once
// The HCI pass-through: one application drives the controller raw (a ProfileId 63 connection).
// Once the HCI manager has switched to raw HCI mode (command 8), every packet the controller sends
// goes to the application's side unchanged, and the application's packets go to the controller
// unchanged. The NCCI layer enters, starts, feeds and leaves it; there is one pass-through for the
// whole stack. Stack thread only, under the stack lock.
#include <cstdint>

// The pass-through's state; its address is the handle the callbacks get.
struct HcipState;

// Entered and left: called with (null, state) when raw mode was entered, when an enter was refused
// and when a leave completed.
using HcipNotify = void (*)(void* reserved, HcipState* state);
// One received controller packet, its packet-type octet first; valid during the call.
using HcipReceive = void (*)(HcipState* state, const uint8_t* packet, uint32_t length);
// Places the application's next packet (packet-type octet first: 1 command, 2 ACL data) into the
// buffer and returns its length; 0 when there is none.
using HcipSource = uint32_t (*)(HcipState* state, uint8_t* buffer);

// 0: clears the flags and creates "HCIP_Rx".
int32_t Hcip_Init();
// Stack initialisation: the user value, the entered and left callbacks, and the send buffer.
void Hcip_SetCallbacks(void* user, HcipNotify entered, HcipNotify left, uint32_t bufferSize);
// The state, or null when raw mode is active or an enter is outstanding: asks the HCI manager for
// raw mode (command 8, enter flag 1); the answer comes as the entered or left callback.
HcipState* Hcip_Enter();
// Raw mode in force: the transport's receive path goes to Hcip_Receive, packets to `receive`, and
// the application's packets are pulled from `source`.
void Hcip_Start(HcipState* state, HcipReceive receive, HcipSource source);
// The application has packets to send.
void Hcip_RequestSend(HcipState* state);
// Hands the controller back: the normal receive path again, and command 8 with enter flag 0; the
// left callback follows.
void Hcip_Leave(HcipState* state);
// The transport's raw receive path: the packet is copied and queued on "HCIP_Rx".
void Hcip_Receive(const uint8_t* packet, uint32_t length);
// One scheduler step: non-zero when it did work.
uint32_t Hcip_ProcessEvent();
// Stack exit: clear the active flag and the callbacks, free the send buffer, delete "HCIP_Rx".
void Hcip_FreeBuffer();
void Hcip_Exit();
// The PLCI layer releases a ProfileId 63 PLCI: leaves raw mode when it is in force.
void Hcip_Close();

// The NCCI layer's entered and left callbacks, which the bring-up gives to Hcip_SetCallbacks.
void Ncci_HcipEntered(void* reserved, HcipState* state);
void Ncci_HcipLeft(void* reserved, HcipState* state);
