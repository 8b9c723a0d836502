#pragma once
// Power and session events the host sends to every top-level window of its machine (services'
// windows too) when a process of SYSTEM or an Administrator asks for them (Op::SystemEvent).
#include <cstdint>

#include "platform/kernel/ntstatus.h"
#include "platform/syshost/requestor_record.h"

namespace zeq::syshost {

// STATUS_SUCCESS; STATUS_CANCELLED when windows refused a query (`refused` says how many);
// STATUS_ACCESS_DENIED for any other asker.
NTSTATUS BroadcastSystemEventFor(const RequestorRecord& requestor, uint32_t event, uint32_t& refused);

}  // namespace zeq::syshost
