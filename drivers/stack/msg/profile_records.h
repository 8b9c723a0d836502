#pragma once
// The profile connection records: the stack's list of profile connections as the management
// application sees them, each named by its SLCI, from a Profile Connect request (or the first B3
// connection of a PLCI) to the Profile Disconnect indication that ends it. Records waiting for
// the same (kind, application, profile) are served in the order they were made. Also the
// service class of each ProfileId, both ways.
#include <cstdint>

#include "drivers/stack/hm/bdaddr.h"

struct SdpDataElement;

inline constexpr uint32_t PROFREG_COUNT = 20;
inline constexpr uint32_t PROFREG_NAME_MAX = 248;
// SLCI bit of records of outgoing connections.
inline constexpr uint32_t PROFREG_SLCI_OUTGOING = 0x80000000;

// Record kinds.
inline constexpr uint32_t PROFREG_KIND_INCOMING = 0;
inline constexpr uint32_t PROFREG_KIND_OUTGOING = 1;

// Record states.
inline constexpr uint32_t PROFREG_STATE_FREE = 0;
inline constexpr uint32_t PROFREG_STATE_CREATED = 1;             // by Profile Connect
inline constexpr uint32_t PROFREG_STATE_INDICATED = 2;           // Connect To Profile Request sent
inline constexpr uint32_t PROFREG_STATE_ACCEPTED = 3;            // by the application
inline constexpr uint32_t PROFREG_STATE_BOUND = 4;               // to the application's BT_CONNECT_REQ
inline constexpr uint32_t PROFREG_STATE_ENDING = 5;
inline constexpr uint32_t PROFREG_STATE_CANCELLED = 6;           // before its connection
inline constexpr uint32_t PROFREG_STATE_DISCONNECT_REQUESTED = 7;
inline constexpr uint32_t PROFREG_STATE_DISCONNECT_ASKED = 8;    // Disconnect From Profile Request sent
inline constexpr uint32_t PROFREG_STATE_CONNECTED = 9;

// Info codes of the records.
inline constexpr uint32_t PROFREG_INFO_NOT_REGISTERED = 0x1101;
inline constexpr uint32_t PROFREG_INFO_BAD_PROFILE = 0x3003;
inline constexpr uint32_t PROFREG_INFO_BAD_KIND = 0x3006;
inline constexpr uint32_t PROFREG_INFO_WRONG_STATE = 0x3010;
inline constexpr uint32_t PROFREG_INFO_NO_RECORD = 0x6708;
inline constexpr uint32_t PROFREG_INFO_NO_FREE_RECORD = 0x6709;
inline constexpr uint32_t PROFREG_INFO_CANCELLED = 0x670B;

// A name as the FACILITY structures carry it: a length byte and its characters.
struct ProfRegName {
    uint8_t Length;
    char Text[PROFREG_NAME_MAX];
};

// One profile connection record, fields in order.
struct ProfConnRecord {
    uint32_t Slci;           // index + 1, PROFREG_SLCI_OUTGOING for outgoing connections
    uint32_t State;
    uint32_t InUse;
    uint32_t QueuePosition;  // 1 the head of its queue, 0 no longer waiting
    uint32_t Kind;
    uint16_t ApplID;
    uint32_t ProfileId;
    ProfRegName ProfileName;
    uint8_t AddressLength;   // 0 or 6
    BdAddr Address;
    ProfRegName RemoteProfileName;
    uint32_t Ncci;
    uint32_t Plci;
};

// What a new record holds besides its application and profile.
struct ProfRegNames {
    const char* ProfileName;  // need not be terminated; at most PROFREG_NAME_MAX are kept
    uint32_t ProfileNameLength;
    const BdAddr* Address;  // null: none
    const char* RemoteProfileName;
    uint32_t RemoteProfileNameLength;
};

// ProfReg_Init and ProfReg_Exit are in layer_entries.h.

// ---- Lookups (records in use only)
ProfConnRecord* ProfReg_FindBySlci(uint32_t slci);
ProfConnRecord* ProfReg_FindByPlci(uint32_t plciValue);
ProfConnRecord* ProfReg_FindByNcci(uint32_t ncciValue);
// The next record in use after `after` (from the first when null) in that state, or null.
ProfConnRecord* ProfReg_NextInState(const ProfConnRecord* after, uint32_t state);

// ---- Operations
// Profile Connect: a new outgoing record in state 1 at the end of its queue. 0, or
// PROFREG_INFO_NO_FREE_RECORD.
uint32_t ProfReg_CreateForConnect(uint16_t applId, uint32_t profileId, const ProfRegNames& names,
                                  ProfConnRecord** record);
// 1 -> 2.
void ProfReg_MarkIndicated(ProfConnRecord* record);
// The application's Connect To Profile Request response (reason 0 accepts): 0, or
// PROFREG_INFO_NO_RECORD. `record` (may be null) gets the record the answer concerned.
uint32_t ProfReg_Answer(uint32_t kind, uint16_t applId, uint32_t profileId, uint32_t reason,
                        ProfConnRecord** record);
// The BT_CONNECT_REQ match: 0 with the head record bound (state 4); PROFREG_INFO_NO_RECORD;
// PROFREG_INFO_CANCELLED or PROFREG_INFO_WRONG_STATE with the record taken off its queue;
// PROFREG_INFO_NOT_REGISTERED, PROFREG_INFO_BAD_PROFILE, PROFREG_INFO_BAD_KIND. `record` gets
// the head record whenever there was one.
uint32_t ProfReg_Create(uint32_t kind, uint16_t applId, uint32_t profileId, ProfConnRecord** record);
void ProfReg_BindPlci(ProfConnRecord* record, uint32_t plciValue);
// A record for a B3 connection that has none: state 4 with its NCCI. 0, or
// PROFREG_INFO_NO_FREE_RECORD.
uint32_t ProfReg_CreateForB3(uint32_t kind, uint16_t applId, uint32_t profileId, const ProfRegNames& names,
                             uint32_t ncciValue, ProfConnRecord** record);
// State 9; the NCCI is stored unless it is 0.
void ProfReg_SetConnected(ProfConnRecord* record, uint32_t ncciValue);
void ProfReg_SetEnding(ProfConnRecord* record);
// Profile Disconnect: states 1-3 -> 6; 4 -> 5 with its PLCI aborted; 9 -> 7. 0, or
// PROFREG_INFO_NO_RECORD in any other state.
uint32_t ProfReg_End(ProfConnRecord* record);
// 7 -> 8.
void ProfReg_MarkDisconnectAsked(ProfConnRecord* record);
// The application answered a Disconnect From Profile Request on that PLCI: the record in state 8
// whose NCCI is the application's on that PLCI moves to state 5; that record, or null.
ProfConnRecord* ProfReg_DisconnectAnswered(uint16_t applId, uint32_t plciValue);
// Clears the record and every PLCI's reference to it.
void ProfReg_Delete(ProfConnRecord* record);
// Release of an application: Profile Disconnect for its connections, then its records cleared.
void ProfReg_CleanupAppl(uint16_t applId);

// ---- Service classes
// The service class UUID of a ProfileId, 0 when it has none. Local records also know 16.
uint32_t ProfReg_ProfileToUuid(uint32_t profileId);
uint32_t ProfReg_LocalProfileToUuid(uint32_t profileId);
// The ProfileId of a record's service classes (a chain of UUID elements), 0 when none fits.
uint32_t ProfReg_UuidToProfile(const SdpDataElement* serviceClasses);
