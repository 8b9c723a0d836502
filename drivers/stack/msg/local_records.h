#pragma once
// The local service records: for every profile an application serves (a server LISTEN), the
// stack keeps a local SDP record with a service name and, where the profile runs over RFCOMM, a
// server channel from the pool 10..30. Records are shared by reference count between the
// applications that serve the same profile under the same name. The stack is busy while any
// application serves a profile (Bt_IsStackBusy, layer_entries.h).
#include <cstdint>

struct BtApplRecord;
struct BtMsgRecord;

// SdpRec_Register modes.
inline constexpr uint32_t SDPREC_CHECK = 0;
inline constexpr uint32_t SDPREC_APPLY = 1;

// Check results.
inline constexpr uint32_t SDPREC_BAD_INFORMATION = 1;
inline constexpr uint32_t SDPREC_NAME_CONFLICT = 2;

inline constexpr uint32_t RFC_FIRST_SERVER_CHANNEL = 10;
inline constexpr uint32_t RFC_LAST_SERVER_CHANNEL = 30;

// The BT_LISTEN_REQ's profile information for the application. SDPREC_CHECK: 0, or
// SDPREC_BAD_INFORMATION, SDPREC_NAME_CONFLICT. SDPREC_APPLY: the chosen set becomes the
// requested one with its names, device database entries, local records and server channels;
// 0, or 0x2005 (no server channel) or 0x1008 (no memory) with everything as before.
uint32_t SdpRec_Register(const BtMsgRecord& listen, BtApplRecord* appl, uint32_t mode);
// Refresh: the records of profiles nobody serves any more are removed, then the busy state goes
// to the device object.
void SdpRec_RemoveAppl();
// Puts the record on the application's list: 0, or 0x1008.
uint32_t SdpRec_AddToAppl(BtApplRecord* appl, uint32_t handle);
// Release of an application: each record of its list released (its server channel freed when
// that removed it), the list emptied.
void SdpRec_ReleaseAppl(BtApplRecord* appl);
// Reference counting of the local records by SDP record handle. Release returns 1 when it
// removed the record from the SDP database (the last reference, or force), else 0.
void SdpRec_Reference(uint32_t handle);
uint32_t SdpRec_Release(uint32_t handle, bool force);

// The RFCOMM server channel pool: a free channel 10..30 (0 when none), its return, the count of
// free ones. Cleared when the profile records are (ProfReg_Init).
uint32_t Rfc_AllocServerChannel();
void Rfc_FreeServerChannel(uint32_t channel);
uint32_t Rfc_CountFreeServerChannels();
