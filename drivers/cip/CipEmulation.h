#pragma once
// What the relay asks of the fax and DTMF emulation and of the number filter. Until the fax and
// DTMF emulation is built every connection is relayed as it is (CipEmulation.cpp).
#include "drivers/cip/CapiCodec.h"
#include "drivers/cip/CipCore.h"
#include "drivers/stack/hm/maker_ids.h"

// The monitor interface: MANUFACTURER messages of the maker's id, class 0 and function 99.
constexpr ULONG kCipMonitorFunction = 99;

// ---- number filter (CipNumberFilter.cpp)
// A CONNECT_REQ, INFO_REQ or call-forwarding FACILITY_REQ whose called number is blocked is
// answered here: TRUE, the message is consumed.
BOOLEAN Cip_BlockOutgoing(CipConnection& record, const CapiMessageState& message);
// A CONNECT_IND whose calling number is blocked is refused here: TRUE, the call is consumed.
BOOLEAN Cip_BlockIncoming(CipConnection& record, const CapiMessageState& message);
// Whether the party number is blocked: list index 0 called numbers, 1 calling numbers, 2 a
// call-forwarding destination (tested against list 0). A blocked number is traced.
BOOLEAN Cip_FilterNumber(const CapiStruct* party, ULONG index, USHORT applId, USHORT cipValue);
// Tells the monitor, when one is registered, of a blocked number.
VOID Cip_TraceToMonitor(ULONG index, BOOLEAN viaP2, USHORT applId, USHORT cipValue,
                        const CHAR* number, ULONG length);

// Answers a MANUFACTURER_REQ or _RESP of the monitor interface (the message, at least 24 bytes).
VOID Cip_OnMonitorRequest(const UCHAR* request);
VOID Cip_OnMonitorResponse(const UCHAR* response);

// ---- text formatter (CipFormat.cpp)
// The bytes a text keeps free: formatting stops before an item once fewer remain.
constexpr ULONG kCipFormatReserve = 66;
// Formats into the buffer of `size` bytes, NUL-terminated, never past it; the characters
// written. Formats are the driver's own: outside text only ever comes as an argument.
ULONG Cip_FormatText(CHAR* buffer, ULONG size, const CHAR* format, ...);

// Ends the application's call here: CONNECT_CONF 0 (for an INFO_REQ or FACILITY_REQ their CONF)
// and DISCONNECT_IND with the reason on PLCI 0x8100 | controller, which the access point never
// gave; the record waits in state 9 for the application's DISCONNECT_RESP.
VOID Cip_EndCallLocally(CipConnection& record, const CapiMessageState& request, USHORT reason);

// ---- fax and DTMF emulation (CipEmulation.cpp)
// Where the access point's controller does neither, the core runs fax G3 and DTMF itself on the
// samples of a transparent connection.
//
// A fax CONNECT_REQ of an application whose data blocks cannot hold a sample block ends here
// (DISCONNECT_IND 0x3303): TRUE, the message is consumed.
BOOLEAN Cip_CheckFaxData(CipConnection& record, const CapiMessageState& message);
// Rewrites a fax connection's B protocols in the CONNECT_REQ or CONNECT_RESP to transparent ones
// and keeps its fax settings: 0, or the info that refuses the settings.
USHORT Cip_RewriteFaxProtocols(CipConnection& record, PUCHAR message);
// A connection whose B1 protocol carries tones may have DTMF, unless the address's controller
// does it.
VOID Cip_MarkDtmf(CipConnection& record, ULONG address);
// Gives the connection a free fax channel (also its DTMF channel) and opens its DTMF path.
VOID Cip_AssignChannel(CipConnection& record);
// Stops fax and DTMF of the connection.
VOID Cip_StopEmulation(CipConnection& record);
// A message of an emulated connection: TRUE when it is passed on.
BOOLEAN Cip_Emulate(CipConnection& record, PUCHAR message, BOOLEAN fromAccessPoint);
// A data handle of the core's own DATA_B3_REQ (samples or DTMF tones), never an application's.
constexpr USHORT kCipEmulationHandle = 0x8000;
// Received samples of a relayed connection pass the DTMF detector.
VOID Cip_DetectDtmf(CipConnection& record, const UCHAR* data, ULONG length);
// The B-data pump of the scheduler's passes, run `runs` times: the fax sessions' steps, received
// page data into the applications' blocks, the channels' teardown and the end of drained fax
// connections.
VOID Cip_PumpChannels(ULONG runs);
// Fax and DTMF engines at the core's start and end.
VOID Cip_InitEmulation();
VOID Cip_ShutdownEmulation();
