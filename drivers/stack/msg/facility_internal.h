#pragma once
// The FACILITY functions' own services: the pending requests as HCI manager user words, the
// confirmations, the HCI manager commands and the management application.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/facility.h"
#include "os/StackLock.h"

struct NcciRecord;
struct PlciRecord;

// Indications that came under the stack lock wait in a small table for the message step: takes
// them out (the table emptied under the lock) to be sent after it; how many.
template <typename Entry, uint32_t N>
uint32_t Fac_TakeDeferred(Entry (&table)[N], uint32_t* count, Entry (&out)[N]) {
    CStackLockScope lock;
    const uint32_t taken = *count;
    std::copy(table, table + taken, out);
    *count = 0;
    return taken;
}

// Info codes of the FACILITY functions.
inline constexpr uint16_t FAC_INFO_NO_RESOURCES = 0x1008;
inline constexpr uint16_t FAC_INFO_WRONG_STATE = 0x2001;
inline constexpr uint16_t FAC_INFO_NOT_FOUND = 0x2002;
inline constexpr uint16_t FAC_INFO_BAD_PARAMETER = 0x2007;
inline constexpr uint16_t FAC_INFO_NO_UNIQUE_APPL = 0x3003;
inline constexpr uint16_t FAC_INFO_SCAN_RANGE = 0x3004;
inline constexpr uint16_t FAC_INFO_OUT_OF_RANGE = 0x3006;
inline constexpr uint16_t FAC_INFO_NOT_AVAILABLE = 0x300E;
inline constexpr uint16_t FAC_INFO_NO_ADDRESS = 0x3010;
inline constexpr uint16_t FAC_INFO_HCI_STATUS = 0x6400;
inline constexpr uint16_t FAC_INFO_BAD_SDP_PROFILE = 0x6604;
inline constexpr uint16_t FAC_INFO_LOWER_LAYER = 0x66FF;
inline constexpr uint16_t FAC_INFO_NO_RECORD = 0x6708;

// A BD Address structure of the message format: 6 bytes, or empty when not given.
struct FacAddressStruct {
    uint8_t Bytes[1 + sizeof(BdAddr)];
    explicit FacAddressStruct(const BdAddr& address, bool given = true)
        : Bytes{given ? uint8_t{sizeof(BdAddr)} : uint8_t{0}} {
        std::memcpy(Bytes + 1, address.b, sizeof(BdAddr));
    }
};

// ---- Pending requests as the user word of an HCI manager command: the word names the request
// and the use of its slot, so a completion for a request that went (and whose slot serves another
// one since) finds nothing.
uint32_t Fac_PendingWord(const FacPendingRequest* pending);
FacPendingRequest* Fac_PendingOfWord(uint32_t word);
// The request of a completion's user word (its last value), or null when it is no longer listed.
FacPendingRequest* Fac_PendingOfValues(const uint32_t* values, uint32_t count);
// A pending request for the message: null when none can be taken.
FacPendingRequest* Fac_NewPending(const BtMsgRecord& request, uint32_t word);

// ---- Confirmations
// BT_FACILITY_CONF of the request's selector with only Info; no message leaves for a function
// without a confirmation layout.
void Fac_Confirm(const BtMsgRecord& request, uint16_t info);
// The same for a pending request, which then ends.
void Fac_ConfirmPending(FacPendingRequest* pending, uint16_t selector, uint16_t info);
// A record of BT_FACILITY_CONF for the request or pending request, Info set; the caller fills the
// function's fields and sends it.
void Fac_InitConf(BtMsgRecord* conf, uint16_t applId, uint16_t messageNumber, uint32_t address,
                  uint16_t selector, uint16_t info);

// ---- HCI manager commands
// A command record of that code with the completion and the pending request's word; null when
// no record can be taken.
HmRecord* Fac_NewCommand(uint32_t code, HmCompletion completion, const FacPendingRequest* pending);
// An address in two words of a command, as the HCI manager reads it.
void Fac_PutAddress(HmRecord* command, unsigned word, const BdAddr& address);
// Posts the command: true, or false with the record returned to the pool.
bool Fac_PostCommand(HmRecord* command);

// ---- Requests
// The common checks: 0 with the PLCI, or the Info of the first that fails. Only the requesting
// application's PLCIs are found.
uint16_t Fac_CheckPlci(const BtMsgRecord& request, PlciRecord** plci);
// The common checks and a management PLCI.
uint16_t Fac_CheckManagement(const BtMsgRecord& request, PlciRecord** plci);

// ---- The management application: its ApplID and PLCI value; false when there is none.
bool Fac_Management(uint16_t* applId, uint32_t* plciValue);

// The NCCI in use of that value, of any application; null.
NcciRecord* Fac_FindNcci(uint32_t value);
// The selectors answered through the HCI manager; false for any other.
bool Fac_RemoteRequest(const BtMsgRecord& request);

// ---- Profile Name List (selector 29)
void Fac_ProfileNameList(const BtMsgRecord& request);

// The selectors of profiles and profile connections; false for any other.
bool Fac_ProfileRequest(const BtMsgRecord& request);
