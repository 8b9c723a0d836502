#pragma once
// ACL data ahead of its link's Connection Complete. A controller hands its events and its ACL data
// up apart (over USB on two endpoints), so the first packets of a link that comes up can reach the
// host before the Connection Complete that names their handle. While a link is being set up, data
// for a handle the HCI manager does not know is held, in arrival order (a few packets), and handed
// on once a Connection Complete has made its handle known; what no link came up for is dropped.
// Everything here runs on the stack thread.
#include <cstdint>

// True when the packet was held (copied); false when it goes on at once.
bool Hm_HoldEarlyAcl(uint32_t broadcast, uint32_t handle, uint32_t boundary, const uint8_t* data,
                     uint32_t length);
// After a Connection Complete: the held packets of handles now known go on in order through
// Hm_AclDataIn; the rest is dropped once no link is being set up.
void Hm_ReleaseEarlyAcl();
// Drops every held packet (the HCI manager's exit).
void Hm_DropEarlyAcl();
