#pragma once
// What the relay asks of the fax and DTMF emulation and of the number filter. Until those are
// built every connection is relayed as it is and every number allowed (CipEmulation.cpp).
#include "drivers/cip/CapiCodec.h"
#include "drivers/cip/CipCore.h"
#include "drivers/stack/hm/maker_ids.h"

// The monitor interface: MANUFACTURER messages of the maker's id, class 0 and function 99.
constexpr ULONG kCipMonitorFunction = 99;

// ---- number filter
// A CONNECT_REQ, INFO_REQ or call-forwarding FACILITY_REQ whose called number is blocked is
// answered here: TRUE, the message is consumed.
BOOLEAN Cip_BlockOutgoing(CipConnection& record, const CapiMessageState& message);
// A CONNECT_IND whose calling number is blocked is refused here: TRUE, the call is consumed.
BOOLEAN Cip_BlockIncoming(CipConnection& record, const CapiMessageState& message);

// Answers a MANUFACTURER_REQ of the monitor interface (the message, at least 24 bytes).
VOID Cip_OnMonitorRequest(const UCHAR* request);

// ---- fax and DTMF
// Rewrites a fax connection's B protocols in the CONNECT_REQ or CONNECT_RESP: 0, or the info
// that refuses the settings.
USHORT Cip_RewriteFaxProtocols(CipConnection& record, PUCHAR message);
VOID Cip_MarkDtmf(CipConnection& record);
// Stops fax and DTMF of the connection.
VOID Cip_StopEmulation(CipConnection& record);
// A message of an emulated connection: TRUE when it is passed on.
BOOLEAN Cip_Emulate(CipConnection& record, PUCHAR message, BOOLEAN fromAccessPoint);
