#pragma once
// The link set-up machine of command 2: link policy, supervision timeout, packet types, remote
// name, role switch, authentication, encryption and link-key change, one step per HCI event.
#include "drivers/stack/hm/hm_base.h"

// Requirement bits of a set-up (word 6 of command 2).
enum HmRequirement : uint32_t {
    HM_REQ_VOICE = 1u << 0,
    HM_REQ_FALLBACK_HV3 = 1u << 1,
    HM_REQ_VOICE_TYPES_TOLERATED = 1u << 2,
    HM_REQ_MULTI_SLOT = 1u << 3,
    HM_REQ_FALLBACK_DM = 1u << 4,
    HM_REQ_DATA_TYPES_TOLERATED = 1u << 5,
    HM_REQ_NAME = 1u << 6,
    HM_REQ_NAME_TOLERATED = 1u << 7,
    HM_REQ_AUTHENTICATE = 1u << 8,
    HM_REQ_AUTHENTICATE_TOLERATED = 1u << 9,
    HM_REQ_ENCRYPT = 1u << 10,
    HM_REQ_ENCRYPT_TOLERATED = 1u << 11,
    HM_REQ_POLICY_ROLE_SWITCH = 1u << 12,
    HM_REQ_SWITCH_ROLE = 1u << 13,
    HM_REQ_ROLE_SLAVE = 1u << 14,
    HM_REQ_ROLE_TOLERATED = 1u << 15,
    HM_REQ_CHANGE_KEY = 1u << 16,
    HM_REQ_CHANGE_KEY_TOLERATED = 1u << 17,
    HM_REQ_POLICY_HOLD = 1u << 18,
    HM_REQ_POLICY_SNIFF = 1u << 19,
    HM_REQ_POLICY_PARK = 1u << 20,
};

// Runs the link's set-up one step on the event. Returns 1 when the set-up has finished, with
// the result class and HCI status written into the event's words 1 and 2; else 0. Without a
// stored set-up the event only updates the link status record.
uint32_t Hm_LinkSetupStep(HmConnection* link, HmRecord* event);
// Stops the set-up timer (the link's set-up ended another way).
void Hm_StopSetupTimer();
// Ends the link's stored set-up (command 2), clearing its slot: the completion gets the link's
// address, ACL handle, the class and status, the link status record, the remote name from the
// device database (0 when it has none) and the set-up's user word.
void Hm_CompleteSetup(HmConnection* link, uint32_t cls, uint32_t status);
