// Stand-ins for the upper layers that are not built yet: each succeeds and has no work. The PLCI
// layer's stand-in keeps "PM_POOL", which the HCI manager's senders and Bt_AllocBlock take
// blocks from.
#include "drivers/stack/rtos/blockpool.h"
#include "drivers/stack/layer_entries.h"

namespace {

PVOID g_pmPoolMemory = nullptr;

}  // namespace

int32_t RemStat_Init() { return 0; }
void RemStat_Exit() {}
uint32_t RemStat_Run() { return 0; }


// ---- Profile connection records, SDP manager, local records: no records, no searches, every
// server channel free.
#include "drivers/stack/msg/local_records.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/msg/sdp_manager.h"

int32_t Sdm_Init() { return 0; }
void Sdm_Exit() {}
uint32_t Sdm_ProcessEvent() { return 0; }
uint32_t Sdm_SearchForPlci(PlciRecord*, const SdpUuid&, SdmSearchCallback) { return 1; }
uint32_t Sdm_QueryProfile(const BtApplRecord*, const PlciRecord*, uint32_t) { return 1; }
void Sdm_Forget(const BdAddr&) {}
int32_t ProfReg_Init() { return 0; }
void ProfReg_Exit() {}
ProfConnRecord* ProfReg_FindBySlci(uint32_t) { return nullptr; }
ProfConnRecord* ProfReg_FindByPlci(uint32_t) { return nullptr; }
ProfConnRecord* ProfReg_FindByNcci(uint32_t) { return nullptr; }
ProfConnRecord* ProfReg_NextInState(const ProfConnRecord*, uint32_t) { return nullptr; }
uint32_t ProfReg_CreateForConnect(uint16_t, uint32_t, const ProfRegNames&, ProfConnRecord**) {
    return PROFREG_INFO_NO_FREE_RECORD;
}
void ProfReg_MarkIndicated(ProfConnRecord*) {}
uint32_t ProfReg_Answer(uint32_t, uint16_t, uint32_t, uint32_t, ProfConnRecord**) {
    return PROFREG_INFO_NO_RECORD;
}
uint32_t ProfReg_Create(uint32_t, uint16_t, uint32_t, ProfConnRecord**) { return PROFREG_INFO_NO_RECORD; }
void ProfReg_BindPlci(ProfConnRecord*, uint32_t) {}
uint32_t ProfReg_CreateForB3(uint32_t, uint16_t, uint32_t, const ProfRegNames&, uint32_t, ProfConnRecord**) {
    return PROFREG_INFO_NO_FREE_RECORD;
}
void ProfReg_SetConnected(ProfConnRecord*, uint32_t) {}
void ProfReg_SetEnding(ProfConnRecord*) {}
uint32_t ProfReg_End(ProfConnRecord*) { return PROFREG_INFO_NO_RECORD; }
void ProfReg_MarkDisconnectAsked(ProfConnRecord*) {}
ProfConnRecord* ProfReg_DisconnectAnswered(uint16_t, uint32_t) { return nullptr; }
void ProfReg_Delete(ProfConnRecord*) {}
void ProfReg_CleanupAppl(uint16_t) {}
uint32_t ProfReg_ProfileToUuid(uint32_t) { return 0; }
uint32_t ProfReg_LocalProfileToUuid(uint32_t) { return 0; }
uint32_t ProfReg_UuidToProfile(const SdpDataElement*) { return 0; }
uint32_t SdpRec_Register(const BtMsgRecord&, BtApplRecord*, uint32_t) { return 0; }
void SdpRec_RemoveAppl() {}
uint32_t SdpRec_AddToAppl(BtApplRecord*, uint32_t) { return 0; }
void SdpRec_ReleaseAppl(BtApplRecord*) {}
void SdpRec_Reference(uint32_t) {}
uint32_t SdpRec_Release(uint32_t, bool) { return 0; }
uint32_t Rfc_AllocServerChannel() { return 0; }
void Rfc_FreeServerChannel(uint32_t) {}
uint32_t Rfc_CountFreeServerChannels() { return RFC_LAST_SERVER_CHANNEL - RFC_FIRST_SERVER_CHANNEL + 1; }

int32_t Plci_Init() {
    Plci_Exit();
    g_pmPoolMemory = Os_Alloc(PLCI_POOL_BYTES);
    if (g_pmPoolMemory == nullptr) {
        return kOsNoMemory;
    }
    const int result = Os_CreatePartitionPool(&g_pmPool, "PM_POOL", g_pmPoolMemory,
                                              PLCI_POOL_BYTES, kPmBlockSize, kOsWaitFifo);
    if (result != kOsOk) {
        Os_Free(g_pmPoolMemory);
        g_pmPoolMemory = nullptr;
    }
    return result;
}

void Plci_Exit() {
    if (g_pmPoolMemory == nullptr) {
        return;
    }
    Os_DeletePartitionPool(&g_pmPool);
    Os_Free(g_pmPoolMemory);
    g_pmPoolMemory = nullptr;
}

uint32_t Plci_ProcessEvent() { return 0; }
int32_t Ncci_Init(uint32_t) { return 0; }
void Ncci_Exit() {}
uint32_t Ncci_Run() { return 0; }

uint32_t Plci_AclRequestCallback(const BdAddr&, uint32_t, uint32_t) { return 0; }
void Plci_AclLostCallback(HmConnection*, bool, uint32_t) {}
void Plci_RoleChangeCallback(HmConnection*, uint32_t) {}
bool Bt_IsStackBusy() { return false; }

int32_t Hs_Init() { return 0; }
void Hs_Exit() {}
uint32_t Hs_ProcessEvent() { return 0; }
int32_t Hcip_Init() { return 0; }
void Hcip_SetCallbacks(uint32_t) {}
void Hcip_FreeBuffer() {}
void Hcip_Exit() {}
uint32_t Hcip_ProcessEvent() { return 0; }
void Hcip_Receive(const uint8_t*, uint32_t) {}
