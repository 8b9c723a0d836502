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


int32_t Sdm_Init() { return 0; }
void Sdm_Exit() {}
uint32_t Sdm_ProcessEvent() { return 0; }
int32_t ProfReg_Init() { return 0; }
void ProfReg_Exit() {}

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
