#pragma once
// What the remote statistics' links (remstat.cpp) and its requests and answers
// (remstat_requests.cpp) share.
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/profiles/remstat.h"
#include "drivers/stack/profiles/remstat_pdu.h"
#include "drivers/stack/rtos/rtos.h"

inline constexpr uint32_t REMSTAT_MTU = 672;
inline constexpr uint32_t REMSTAT_ANSWER_MS = 1000;
inline constexpr uint32_t REMSTAT_QUEUE_WORDS = 10;

// Completion classes and the failure status.
inline constexpr uint32_t REMSTAT_CLASS_SUCCESS = 0;
inline constexpr uint32_t REMSTAT_CLASS_NO_ANSWER = 7;
inline constexpr uint32_t REMSTAT_CLASS_FAILED = 11;
inline constexpr uint32_t REMSTAT_STATUS_FAILED = 2;

// Link states.
inline constexpr uint32_t REMSTAT_IDLE = 0;
inline constexpr uint32_t REMSTAT_CONFIGURING = 1;
inline constexpr uint32_t REMSTAT_OPEN = 2;

// Results of RemStat_SendPdu besides L2CAP's codes.
inline constexpr uint32_t REMSTAT_PDU_TOO_LONG = 1;
inline constexpr uint32_t REMSTAT_PDU_NOT_OPEN = 2;

// A request this side sent and that is not answered yet.
struct RemStatPending {
    RemStatPending* Next;
    uint16_t TransactionId;
    BdAddr Address;
    uint32_t Requester;
    OsTimer Timer;
};

struct RemStatLink {
    RemStatLink* Next;
    BdAddr Address;
    L2capChannel* Channel;
    int32_t AclHandle;
    uint32_t OutMtu;
    uint32_t InMtu;
    uint32_t Number;
    uint32_t State;
    uint32_t OwnConfigAccepted;
    int32_t PeerConfig;
    uint32_t Outgoing;
    RemStatEvent Event;
    RemStatPending* Pending;
    OsQueue SendQueue;  // "REMSTAT_SEND": handle words of BtPackets
    ULONG SendRing[REMSTAT_QUEUE_WORDS];
};

// What reaches the requester: an answer, or a failure.
struct RemStatCompletion {
    uint32_t AclHandle;
    uint32_t Values[REMSTAT_RESPONSE_VALUES];  // the first word's four octets, words 2-7, seconds
    uint32_t Class;
    uint32_t Status;
    uint32_t Requester;
};

// The first link record; links in the list are newest first.
RemStatLink* RemStat_FirstLink();
// Whether the address carries the maker's OUI.
bool RemStat_MakerDevice(const BdAddr& address);
// Queues the PDU on the link and kicks L2CAP: 0, 0x100C no such link, REMSTAT_PDU_TOO_LONG,
// REMSTAT_PDU_NOT_OPEN, 0x1012 no memory or packet, REMSTAT_NO_LINK queue full.
uint32_t RemStat_SendPdu(RemStatLink* link, const RemStatPdu& pdu);

// ---- Requests and answers (remstat_requests.cpp)

// Creates "REM_COMP"; false when it cannot be.
bool RemStat_InitQueues();
// Drains and deletes "REM_COMP", freeing its records.
void RemStat_ExitQueues();
// The link's pending requests go, their timers stopped.
void RemStat_FreePending(RemStatLink* link);
// A PDU received on an open link.
void RemStat_Received(RemStatLink* link, const RemStatPdu& pdu);
// The oldest completion record of "REM_COMP" into *completion; false when there is none.
bool RemStat_TakeCompletion(RemStatCompletion* completion);
// The values handed to Bt_IndReadRemoteStatistic (REMSTAT_COMPLETION_VALUES of them).
void RemStat_CompletionValues(const RemStatCompletion& completion, uint32_t* values);
