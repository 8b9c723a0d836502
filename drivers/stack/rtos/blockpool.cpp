// The stack's shared event blocks.
#include "drivers/stack/rtos/blockpool.h"

#include "platform/base/trace.h"

namespace {
const zeq::TraceTag kTag("rtos");
}  // namespace

OsPartitionPool g_pmPool;

PVOID Bt_AllocBlock() {
    PVOID block = nullptr;
    return Os_AllocatePartition(&g_pmPool, &block, 0) == kOsOk ? block : nullptr;
}

VOID Bt_FreeBlock(PVOID block) {
    if (const int result = Os_DeallocatePartition(block); result != kOsOk) {
        ZEQ_TRACE(kTag, "block %p not returned: %d", block, result);
    }
}
