#pragma once
// The entry points of the stack's upper layers that the bring-up and the scheduler call: each
// layer's init and exit, its registration, and its scheduler step. Steps answer non-zero when
// they did work.
#include <cstdint>

#include "drivers/stack/bnep/bnep.h"
#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/profiles/hcip.h"
#include "drivers/stack/profiles/headset.h"
#include "drivers/stack/profiles/remstat.h"
#include "drivers/stack/rfcomm/rfcomm.h"

// ---- SDP server, remote statistics
int32_t Sdp_Init();
int32_t Sdp_Exit();
// The remote statistics are in profiles/remstat.h.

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

// ---- Headset audio gateway (profiles/headset.h; the HCI pass-through is in profiles/hcip.h)
int32_t Hs_Init();
void Hs_Exit();
uint32_t Hs_ProcessEvent();

// ---- What the PLCI and NCCI layers ask of the headset (the HCI pass-through and the remote
// statistics are in profiles/hcip.h and profiles/remstat.h).
struct PlciRecord;
// The audio gateway on the headset PLCI's DLC (its audio blocks of the owner's maxBDataLen); the
// PLCI hangs up; its audio link is closed.
void Hs_StartGateway(PlciRecord* plci);
void Hs_HangUp(PlciRecord* plci);
void Hs_CloseAudio(PlciRecord* plci);
// FACILITY Profile depended status of a headset PLCI: 0; 3 above 15; 2 no memory; without a
// connection 3 (speaker) or 1 (microphone).
uint32_t Hs_SetSpeakerGain(PlciRecord* plci, uint32_t gain);
uint32_t Hs_SetMicGain(PlciRecord* plci, uint32_t gain);
// The DLC of an outgoing headset NCCI (*word in: the
// server channel, out: the DLC; the multiplexer, or null unless RFCOMM started it), its audio
// link released, and audio data to send.
RfcMux* Hs_Connect(const BdAddr& remote, uint32_t* word);
void Hs_ReleaseAudio(RfcMux* mux, uint32_t word);
void Hs_DataReady(RfcMux* mux, uint32_t word);
// Whether the DLC's SCO audio link is up.
bool Hs_AudioConnected(const RfcMux* mux, uint32_t word);

// "PM_POOL": 6400 bytes in blocks of kPmBlockSize.
inline constexpr uint32_t PLCI_POOL_BYTES = 6400;
