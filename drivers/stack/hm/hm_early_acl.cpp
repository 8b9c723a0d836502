/*
 * Keeps heap copies of ACL packets whose handle no connection record carries yet. Hm_HoldEarlyAcl
 * appends a copy, Hm_ReleaseEarlyAcl takes out the packets whose handle has become known and
 * passes them on, and Hm_DropEarlyAcl frees the remainder. The array and its count are plain
 * globals without a lock, which is why callers must stay on one thread.
 */
#include "drivers/stack/hm/hm_early_acl.h"

#include <cstddef>
#include <cstring>

#include "drivers/stack/hm/hm_base.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("hm");

struct HeldAcl {
    uint32_t Broadcast;
    uint32_t Handle;
    uint32_t Boundary;
    uint32_t Length;
    uint8_t Data[1];  // Length bytes
};

// As many packets as the transport has ACL-in requests: a link's first window.
constexpr uint32_t kHeldPackets = 8;
HeldAcl* g_held[kHeldPackets];
// Entries below this count are owned blocks in arrival order; pointers at or above it are stale.
uint32_t g_heldCount;

bool LinkComingUp() {
    for (uint32_t i = 0; i < HM_MAX_CONNECTIONS; ++i) {
        const HmConnection* link = Hm_ConnectionAt(i);
        if (link->InUse != 0 && link->State == HM_LINK_CONNECTING && link->AclHandle == HM_NO_HANDLE) {
            return true;
        }
    }
    return false;
}

bool HeldFor(uint32_t handle) {
    for (uint32_t i = 0; i < g_heldCount; ++i) {
        if (g_held[i]->Handle == handle) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Hm_HoldEarlyAcl(uint32_t broadcast, uint32_t handle, uint32_t boundary, const uint8_t* data,
                     uint32_t length) {
    // Once one packet of a handle is held, later ones queue behind it even if the handle has
    // become known, or they would overtake it.
    if (!HeldFor(handle) && (Hm_FindConnection(static_cast<int32_t>(handle)) != nullptr || !LinkComingUp())) {
        return false;
    }
    if (g_heldCount == kHeldPackets) {
        ZEQ_TRACE(kTag, "no room to hold ACL data for handle 0x%03x: it goes on at once", handle);
        return false;
    }
    auto* held = static_cast<HeldAcl*>(Os_Alloc(static_cast<ULONG>(offsetof(HeldAcl, Data) + length)));
    if (held == nullptr) {
        return false;
    }
    *held = {broadcast, handle, boundary, length, {}};
    std::memcpy(held->Data, data, length);
    g_held[g_heldCount++] = held;
    ZEQ_TRACE(kTag, "ACL data of %u bytes for handle 0x%03x held for its Connection Complete", length, handle);
    return true;
}

void Hm_ReleaseEarlyAcl() {
    HeldAcl* ready[kHeldPackets];
    uint32_t readyCount = 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < g_heldCount; ++i) {
        HeldAcl* held = g_held[i];
        if (Hm_FindConnection(static_cast<int32_t>(held->Handle)) != nullptr) {
            ready[readyCount++] = held;
        } else {
            g_held[kept++] = held;
        }
    }
    // The list is compacted before the first packet goes on. With packets for handles 5, 6, 5 held
    // and 5 known, ready takes both 5s, and 6 moves to entry 0 with a count of 1.
    g_heldCount = kept;
    for (uint32_t i = 0; i < readyCount; ++i) {
        Hm_AclDataIn(ready[i]->Broadcast, ready[i]->Handle, ready[i]->Boundary, ready[i]->Data, ready[i]->Length);
        Os_Free(ready[i]);
    }
    if (g_heldCount != 0 && !LinkComingUp()) {
        Hm_DropEarlyAcl();
    }
}

void Hm_DropEarlyAcl() {
    for (uint32_t i = 0; i < g_heldCount; ++i) {
        ZEQ_TRACE(kTag, "held ACL data of %u bytes for handle 0x%03x dropped: no link came up for it",
                  g_held[i]->Length, g_held[i]->Handle);
        Os_Free(g_held[i]);
    }
    g_heldCount = 0;
}
