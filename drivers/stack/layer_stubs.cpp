// Stand-ins for the upper layers that are not built yet: each succeeds and has no work.
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci.h"

int32_t RemStat_Init() { return 0; }
void RemStat_Exit() {}
uint32_t RemStat_Run() { return 0; }
RemStatLink* RemStat_FindLink(const BdAddr&, uint32_t) { return nullptr; }
uint32_t RemStat_SendRequest(uint32_t, const BdAddr&, uint32_t) { return 1; }

int32_t Hs_Init() { return 0; }
void Hs_Exit() {}
uint32_t Hs_ProcessEvent() { return 0; }
int32_t Hcip_Init() { return 0; }
void Hcip_SetCallbacks(uint32_t) {}
void Hcip_FreeBuffer() {}
void Hcip_Exit() {}
uint32_t Hcip_ProcessEvent() { return 0; }
void Hcip_Receive(const uint8_t*, uint32_t) {}
void Hcip_Close() {}
void Hs_StartGateway(PlciRecord*) {}
void Hs_HangUp(PlciRecord*) {}
void Hs_CloseAudio(PlciRecord*) {}
uint32_t Hs_SetSpeakerGain(PlciRecord*, uint32_t) { return 0; }
uint32_t Hs_SetMicGain(PlciRecord*, uint32_t) { return 0; }
void RemStat_DisconnectUnused(bool (*)(const BdAddr&)) {}
uint32_t Hs_Connect(PlciRecord*) { return 0; }
void Hs_ReleaseAudio(PlciRecord*) {}
uint32_t Hcip_Enter() { return 1; }
void Hcip_Leave() {}
void RemStat_Connect(const BdAddr&) {}

