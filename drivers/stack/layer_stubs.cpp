// Stand-ins for the headset audio gateway, not built yet: each succeeds and has no work.
#include "drivers/stack/layer_entries.h"

int32_t Hs_Init() { return 0; }
void Hs_Exit() {}
uint32_t Hs_ProcessEvent() { return 0; }
void Hs_StartGateway(PlciRecord*) {}
void Hs_HangUp(PlciRecord*) {}
void Hs_CloseAudio(PlciRecord*) {}
uint32_t Hs_SetSpeakerGain(PlciRecord*, uint32_t) { return 0; }
uint32_t Hs_SetMicGain(PlciRecord*, uint32_t) { return 0; }
RfcMux* Hs_Connect(const BdAddr&, uint32_t*) { return nullptr; }
void Hs_ReleaseAudio(RfcMux*, uint32_t) {}
void Hs_DataReady(RfcMux*, uint32_t) {}
