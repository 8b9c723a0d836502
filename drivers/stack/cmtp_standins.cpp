// The message interface's callbacks to CMTP until its PLCI and NCCI layers take them over:
// buffers from the stack's pool, incoming connections refused, received messages freed, no
// data-buffer provider.
#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/rtos/rtos.h"

namespace {

constexpr int32_t kRefuse = 1;

const CmtpCallbacks kStandIns = {
    [](uint8_t* message, L2capChannel*) { Os_Free(message); },
    [](void* buffer) { Os_Free(buffer); },
    [](uint32_t size) { return Os_Alloc(size); },
    [](const BdAddr*, L2capChannel*) { return kRefuse; },
    [](L2capChannel*) {},
    [](L2capChannel*, uint32_t, uint32_t) {},
    nullptr,
};

}  // namespace

const CmtpCallbacks& Msg_CmtpCallbacks() { return kStandIns; }
