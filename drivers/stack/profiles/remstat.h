#pragma once
// The remote statistics protocol: asks the stack on a remote device of the same maker for the
// statistics of the ACL link between the two devices, over an L2CAP channel on PSM 0xDEAF, and
// answers such requests from the link information of the HCI manager (command 264). Only devices
// whose address begins with the maker's OUI (hm/maker_ids.h) take part. Stack thread only, under
// the stack lock.
#include <cstdint>

#include "drivers/stack/hm/bdaddr.h"

struct L2capChannel;
struct FacPendingRequest;
// One link record: one L2CAP channel to a remote device.
struct RemStatLink;

// Events of an outgoing link (code, value, open flag): (0, 0, 1) open; (1, 2, 3 or 8, status, 0)
// the connection failed with L2CAP result 2, 3, 4 or another; (6 or 4, 0, 0) the configuration
// failed or was rejected too often; (7, reason, 0) the peer disconnected; (0, 0, 0) the own
// disconnect completed.
using RemStatEvent = void (*)(RemStatLink* link, L2capChannel* channel, uint32_t code,
                              uint32_t value, uint32_t open);

// Directions of RemStat_FindLink.
inline constexpr uint32_t REMSTAT_INCOMING = 0;
inline constexpr uint32_t REMSTAT_OUTGOING = 1;
inline constexpr uint32_t REMSTAT_EITHER = 2;

// Results of RemStat_SendRequest.
inline constexpr uint32_t REMSTAT_NO_LINK = 1;    // no link to that address, or not sent
inline constexpr uint32_t REMSTAT_NO_MEMORY = 2;

// 0: empties the link list, creates "REM_COMP" and registers PSM 0xDEAF.
int32_t RemStat_Init();
// Deregisters the PSM and frees every link, pending request and completion.
void RemStat_Exit();
// One step of the scheduler: 1 when a completion was delivered.
uint32_t RemStat_Run();
// Opens an outgoing link to the device (the event callback may be null): 0, 2 for a device of
// another maker or without memory, or L2CAP's error. 0 and nothing more when one exists.
uint32_t RemStat_Connect(const BdAddr& address, RemStatEvent callback);
// Disconnects the link of that L2CAP channel.
void RemStat_Disconnect(L2capChannel* channel);
// The link to the device in that direction, or null.
RemStatLink* RemStat_FindLink(const BdAddr& address, uint32_t direction);
// Sends a request on a link to the device: 0, REMSTAT_NO_LINK or REMSTAT_NO_MEMORY (the failure
// has then been delivered to the requester already). The answer, or its failure after 1000 ms,
// reaches the requester through Bt_IndReadRemoteStatistic with the values
//   ACL handle, the four octets of the first statistics word (each a value: power level, vendor
//   octet, third octet, link quality in percent), statistics words 5, 2, 6, 3, 7 (bytes sent) and
//   4 (bytes received), class (0 success, 7 no answer in time, 11 failure), status (0 or 2),
//   seconds connected, the requester as a handle word (Hm_PointerWord; the receiver ends it with
//   Hm_ReleaseWord)
// that is REMSTAT_COMPLETION_VALUES values.
uint32_t RemStat_SendRequest(uint16_t transactionId, const BdAddr& address,
                             FacPendingRequest* requester);
inline constexpr uint32_t REMSTAT_COMPLETION_VALUES = 15;
// Disconnects every open link to a device for which `connected` is false.
void RemStat_DisconnectUnused(bool (*connected)(const BdAddr& address));
