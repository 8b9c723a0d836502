#pragma once
// The headset audio gateway: serves a headset (ProfileId 7 Headset, 16 Headset Audio Gateway) on
// an RFCOMM DLC. It reads the headset's AT lines and answers them, reports button presses and
// gain changes to the applications, sends gain settings to the headset, sets the SCO audio link
// up and down through the HCI manager, and moves SCO audio between the HCI SCO path and the NCCI
// of the connection (Hs_Init, Hs_Exit, Hs_ProcessEvent and what the PLCI and NCCI layers call
// are in layer_entries.h).
//
// Everything except the SCO receive path runs from the gateway's event queue, one event per
// scheduler step, under the stack lock; the indications it raises are sent after the step has
// released it.
#include <cstdint>

#include "platform/base/wintypes.h"

struct RfcMux;

// The DLC of a headset connection opened (incoming, or outgoing and up): event 0, with the size
// of the audio blocks handed to the NCCI.
void Hs_DlcOpened(RfcMux* mux, uint32_t word, uint32_t blockSize);
// The DLC closed (RFCOMM's DLC-closed callback): event 1.
void Hs_DlcClosed(RfcMux* mux, uint32_t word, uint32_t value);
// Every received SCO packet (the HCI SCO receive path).
VOID Hs_ScoReceive(ULONG scoHandle, const UCHAR* data, ULONG length);

// Results of the gain requests.
inline constexpr uint32_t HS_GAIN_OK = 0;
inline constexpr uint32_t HS_GAIN_NO_RECORD_MIC = 1;  // no connection: the microphone's answer
inline constexpr uint32_t HS_GAIN_NO_MEMORY = 2;
inline constexpr uint32_t HS_GAIN_REFUSED = 3;  // above 15; no connection: the speaker's answer
inline constexpr uint32_t HS_GAIN_MAX = 15;
