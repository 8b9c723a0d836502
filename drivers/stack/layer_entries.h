#pragma once
// The entry points of the stack's upper layers that the bring-up and the scheduler call: each
// layer's init and exit, its registration, and its scheduler step. Layers that are not built
// yet are stand-ins in layer_stubs.cpp that succeed and have no work; each layer replaces its
// stand-ins when it lands. Steps answer non-zero when they did work.
#include <cstdint>

#include "drivers/stack/bnep/bnep.h"
#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/rfcomm/rfcomm.h"

// ---- SDP server, remote statistics
int32_t Sdp_Init();
int32_t Sdp_Exit();
int32_t RemStat_Init();
void RemStat_Exit();
uint32_t RemStat_Run();
// The remote statistics link to the device (direction 1 outgoing, 0 incoming, 2 either), null.
struct RemStatLink;
inline constexpr uint32_t REMSTAT_EITHER_DIRECTION = 2;
RemStatLink* RemStat_FindLink(const BdAddr& address, uint32_t direction);
// 0 sent; 1 no link or not sent, 2 no memory (the failure is delivered to the requester first).
uint32_t RemStat_SendRequest(uint32_t transactionId, const BdAddr& address, uint32_t requester);

// ---- RFCOMM, BNEP, HCRP, CMTP
// RFCOMM's life is in rfcomm/rfcomm.h.
// CMTP is in drivers/stack/cmtp/cmtp.h; the bring-up gives it the message interface's callbacks.
struct CmtpCallbacks;
const CmtpCallbacks& Msg_CmtpCallbacks();

// ---- Message interface layers: SDP manager, profile registry, PLCI, NCCI
int32_t Sdm_Init();
void Sdm_Exit();
uint32_t Sdm_ProcessEvent();
int32_t ProfReg_Init();
void ProfReg_Exit();
// Creates the partition "PM_POOL" of Bt_AllocBlock, and the PLCI queues "PLCI_EVQ" and "DLY_CONN".
int32_t Plci_Init();
void Plci_Exit();
uint32_t Plci_ProcessEvent();
int32_t Ncci_Init(uint32_t count);
void Ncci_Exit();
uint32_t Ncci_Run();

// The message interface's callbacks to BNEP (the connected callback is the NCCI layer's, the
// others the PLCI layer's) and HCRP.
int Plci_BnepIncomingCallback(BnepConnection* connection, const BdAddr* remote);
int Plci_BnepConnectedCallback(BnepConnection* connection, uint32_t role);
int Plci_BnepDisconnectCallback(BnepConnection* connection, uint32_t code);
// The message interface's callbacks to HCRP.
void Plci_HcrpConnectCallback(HcrpConnection* connection, uint32_t kind);
void Plci_HcrpDisconnectCallback(HcrpConnection* connection, uint32_t kind, uint32_t reason);
// The message interface's callbacks to RFCOMM (the PLCI layer's).
int Plci_RfcSessionCallback(RfcMux* mux, const BdAddr* address);
int Plci_RfcConnectCallback(RfcMux* mux, uint32_t word, uint32_t openedHere);
int Plci_RfcDisconnectCallback(RfcMux* mux, uint32_t word, uint32_t reason);

// The message interface's callbacks to the HCI manager.
uint32_t Plci_AclRequestCallback(const BdAddr& address, uint32_t classOfDevice, uint32_t linkType);
void Plci_AclLostCallback(HmConnection* link, bool acl, uint32_t reason);
void Plci_RoleChangeCallback(HmConnection* link, uint32_t role);
bool Bt_IsStackBusy();

// ---- Headset audio gateway, HCI pass-through
int32_t Hs_Init();
void Hs_Exit();
uint32_t Hs_ProcessEvent();
int32_t Hcip_Init();
void Hcip_SetCallbacks(uint32_t bufferSize);
void Hcip_FreeBuffer();
void Hcip_Exit();
uint32_t Hcip_ProcessEvent();
// Raw test mode: every received packet with its type byte.
void Hcip_Receive(const uint8_t* packet, uint32_t length);

// ---- What the PLCI layer asks of the headset, the HCI pass-through and the remote statistics
// (stand-ins until they land).
struct PlciRecord;
// The audio gateway on the headset PLCI's DLC; the PLCI hangs up; its audio link is closed.
void Hs_StartGateway(PlciRecord* plci);
void Hs_HangUp(PlciRecord* plci);
void Hs_CloseAudio(PlciRecord* plci);
// FACILITY Profile depended status of a headset PLCI: 0, 1 and 2 no resources, 3 out of range.
uint32_t Hs_SetSpeakerGain(PlciRecord* plci, uint32_t gain);
uint32_t Hs_SetMicGain(PlciRecord* plci, uint32_t gain);
// Closes the raw HCI pass-through.
void Hcip_Close();
// What the NCCI layer asks of them: the headset DLC of an outgoing headset NCCI (0 when it
// started) and its audio link released; the pass-through entered (0) and left; a
// remote-statistics link to a device that an outgoing connection reached.
uint32_t Hs_Connect(PlciRecord* plci);
void Hs_ReleaseAudio(PlciRecord* plci);
uint32_t Hcip_Enter();
void Hcip_Leave();
void RemStat_Connect(const BdAddr& address);
// Disconnects every connected remote-statistics link to a device for which `connected` is false.
void RemStat_DisconnectUnused(bool (*connected)(const BdAddr& address));

// "PM_POOL": 6400 bytes in blocks of kPmBlockSize.
inline constexpr uint32_t PLCI_POOL_BYTES = 6400;
