// The CIP core's side of the fax engine: the four calls the engine makes into the core's fax glue.
// The glue defines them; the engine's tests define their own (a link-time seam).
#pragma once

#include <cstdint>

// The fax phase is reached (or, at the end, a channel that never reached it is told so).
void Cip_FaxConnected(unsigned channel);
// The channel's session has finished.
void Cip_FaxEnded(unsigned channel);
// Confirms the application block in use and hands out the next one: its data and length, or null
// and length 0 when none is queued.
const std::uint8_t* Cip_NextTransmitBlock(unsigned channel, std::uint32_t* length);
// Delivers the current receive buffer and hands out the next free one with its size, or null.
std::uint8_t* Cip_NextReceiveBuffer(unsigned channel, std::uint32_t* size);
