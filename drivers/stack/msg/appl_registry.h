#pragma once
// The stack's record of each registered application: its PLCIs, its listen sets and the names
// it gave its profiles, and the local SDP records built for its server listens. The record lives
// in the CAPI core's per-application block (Bt_GetApplStackRecord); references in it are
// handle-table words, as the block is 608 bytes.
#include <cstddef>
#include <cstdint>

struct PlciRecord;

inline constexpr uint32_t BT_APPL_PLCI_SLOTS = 10;
inline constexpr uint32_t BT_APPL_PROFILES = 64;

// Which of an application's profile sets a call concerns.
inline constexpr uint32_t BT_SET_SERVER = 0;
inline constexpr uint32_t BT_SET_CLIENT = 1;

// Info codes of the registry.
inline constexpr uint32_t BT_INFO_NO_MEMORY = 0x1008;
inline constexpr uint32_t BT_INFO_NOT_REGISTERED = 0x1101;
inline constexpr uint32_t BT_INFO_PLCI_NOT_FOUND = 0x2002;
inline constexpr uint32_t BT_INFO_NO_PLCI_SLOT = 0x2003;
inline constexpr uint32_t BT_INFO_NO_PROFILE = 0x3003;

struct BtApplRecord {
    uint16_t ApplID;
    uint16_t Reserved;
    uint32_t InUse;
    uint64_t ServerProfiles;  // bit set by ProfileId
    uint64_t ClientProfiles;
    uint32_t SdpRecords;  // the list of local SDP records built for the application
    uint32_t ClientNames[BT_APPL_PROFILES];  // zero-terminated names, by ProfileId
    uint32_t ServerNames[BT_APPL_PROFILES];
    uint32_t MaxBDataBlocks;
    uint32_t MaxBDataLen;
    uint32_t MaxLogicalConnection;
    uint32_t Plci[BT_APPL_PLCI_SLOTS];
};
static_assert(sizeof(BtApplRecord) <= 608);

// ---- Registration
// 0, or BT_INFO_NOT_REGISTERED when the CAPI core has no stack record for the application.
uint32_t Bt_RegisterApplication(uint32_t applId);
// 0, or 1 when the application is not registered.
uint32_t Bt_ReleaseApplication(uint32_t applId);
// Releases every registered application (stack exit).
void Bt_ExitApplications();
bool Bt_HasApplications();
void Bt_InitApplCount();
void Bt_ResetApplCount();
void Bt_DecApplCount();

// ---- Lookups
// The registered application's record, or null.
BtApplRecord* Bt_FindApplication(uint32_t applId);
// The next application in use after `after` in the CAPI core's order (from the first when null),
// or null.
BtApplRecord* Bt_NextApplInUse(const BtApplRecord* after);
// The first application in use that owns a management PLCI, or null.
BtApplRecord* Bt_FindManagementAppl();
// The application's first PLCI in use of ProfileId 59, or null.
PlciRecord* Bt_GetManagementPlci(const BtApplRecord* appl);
// The next application in use after `after` whose client (set 1) or server (set 0) set holds the
// profile under exactly that name; null for a ProfileId outside 1..63 or another set.
BtApplRecord* Bt_FindApplByProfileName(const BtApplRecord* after, uint32_t set,
                                       uint32_t profileId, const char* name);

// ---- PLCI slots
// 0; BT_INFO_NO_PLCI_SLOT when all 10 are taken; BT_INFO_NOT_REGISTERED.
uint32_t Bt_ApplAddPlci(uint32_t applId, PlciRecord* plci);
// 0; BT_INFO_PLCI_NOT_FOUND when the record is in no slot.
uint32_t Bt_ApplRemovePlci(uint32_t applId, PlciRecord* plci);
// 1 when the application is in use and the record is in one of its slots, else 0.
uint32_t Bt_ApplOwnsPlci(uint32_t applId, const PlciRecord* plci);
// The PLCI in the slot (0..9), or null.
PlciRecord* Bt_ApplPlci(const BtApplRecord* appl, uint32_t slot);

// ---- Profile sets and names
// The application's name for the profile in that set, or null when it has none.
const char* Bt_ApplProfileName(const BtApplRecord* appl, uint32_t set, uint32_t profileId);
// Puts the profile into the set under the name (length bytes, need not be terminated),
// replacing its old name: 0, or BT_INFO_NO_MEMORY, or BT_INFO_NO_PROFILE for a set other than 0
// and 1 or a ProfileId outside 1..63 (nothing changes).
uint32_t Bt_ApplSetProfile(BtApplRecord* appl, uint32_t set, uint32_t profileId,
                           const char* name, size_t length);
// Takes the profile out of the set and frees its name.
void Bt_ApplClearProfile(BtApplRecord* appl, uint32_t set, uint32_t profileId);

// True for an application opened by a kernel client, SYSTEM or an Administrator (recorded by the
// stack device at registration): it may take the management role (link keys, PINs) and raw HCI.
bool Bt_ApplPrivileged(uint32_t applId);
