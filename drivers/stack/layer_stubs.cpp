// Stand-ins for the upper layers that are not built yet: each succeeds and has no work.
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci.h"

int32_t RemStat_Init() { return 0; }
void RemStat_Exit() {}
uint32_t RemStat_Run() { return 0; }


int32_t Hs_Init() { return 0; }
void Hs_Exit() {}
uint32_t Hs_ProcessEvent() { return 0; }
int32_t Hcip_Init() { return 0; }
void Hcip_SetCallbacks(void*, HcipNotify, HcipNotify, uint32_t) {}
HcipState* Hcip_Enter() { return nullptr; }
void Hcip_Start(HcipState*, HcipReceive, HcipSource) {}
void Hcip_RequestSend(HcipState*) {}
void Hcip_Leave(HcipState*) {}
void Hcip_FreeBuffer() {}
void Hcip_Exit() {}
uint32_t Hcip_ProcessEvent() { return 0; }
void Hcip_Receive(const uint8_t*, uint32_t) {}
void Hcip_Close() {}
void Hs_StartGateway(PlciRecord*) {}
void Hs_HangUp(PlciRecord*) {}
void Hs_CloseAudio(PlciRecord*) {}
void RemStat_DisconnectUnused(bool (*)(const BdAddr&)) {}
RfcMux* Hs_Connect(const BdAddr&, uint32_t*) { return nullptr; }
void Hs_ReleaseAudio(RfcMux*, uint32_t) {}
void Hs_DataReady(RfcMux*, uint32_t) {}
uint32_t RemStat_Connect(const BdAddr&, RemStatEvent) { return REMSTAT_NO_MEMORY; }
void RemStat_Disconnect(L2capChannel*) {}
RemStatLink* RemStat_FindLink(const BdAddr&, uint32_t) { return nullptr; }
uint32_t RemStat_SendRequest(uint16_t, const BdAddr&, FacPendingRequest*) { return REMSTAT_NO_LINK; }

// ---- The FACILITY layer's message handlers consume their message and its senders send
// nothing.

void Bt_FacilityReq(BtMsgRecord*) {}
void Bt_FacilityResp(BtMsgRecord*) {}
FacPendingRequest* Bt_NewPendingRequest() { return nullptr; }
void Bt_EndPendingRequest(FacPendingRequest*) {}
bool Bt_IsPendingRequest(const FacPendingRequest*) { return false; }
uint32_t Bt_IsUserProfile(uint32_t profileId) { return profileId >= 1 && profileId <= 31 ? 1 : 0; }
uint32_t Bt_MapHmResult(const uint32_t*, uint32_t) { return 0x6809; }
void Bt_IndInquiry(const uint32_t*, uint32_t) {}
void Bt_IndReadRemoteName(const uint32_t*, uint32_t) {}
void Bt_IndReadRemoteFeatures(const uint32_t*, uint32_t) {}
void Bt_IndReadRemoteVersion(const uint32_t*, uint32_t) {}
void Bt_IndReadRemoteStatistic(const uint32_t*, uint32_t) {}
void Bt_IndBasebandConnectStatus(const uint32_t*, uint32_t) {}
void Bt_ConfInquiryStop(const uint32_t*, uint32_t) {}
void Bt_ConfChangeLocalName(const uint32_t*, uint32_t) {}
void Bt_ConfReadLocalStatistic(const uint32_t*, uint32_t) {}
void Bt_IndRequestPIN(const BdAddr&, uint32_t, uint32_t) {}
void Bt_IndNotifyLinkKey(const BdAddr&, const uint8_t*) {}
bool Bt_IndPassiveConnectMode(uint32_t, const BdAddr&) { return false; }
void Bt_IndProfileInformation(FacPendingRequest*, uint32_t, uint32_t, uint32_t, const uint8_t*,
                              uint32_t) {}
void Bt_IndProfileConnect(ProfConnRecord*) {}
// A connection that reached B3 stays up until FACILITY keeps its profile connection records.
bool Bt_IndProfileConnectB3(NcciRecord*) { return true; }
void Bt_IndDisconnectFromProfileRequest(uint32_t, uint32_t, uint32_t) {}
