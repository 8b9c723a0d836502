#pragma once
// HCI manager event processor: finishes the commands that wait for an HCI event and answers the
// controller's link-key and PIN requests from the device database.
#include "drivers/stack/hm/hm_base.h"

// Handles one HM event record (borrowed; the base frees it and what it owns).
void Hm_EventProcessor(HmRecord* event);
