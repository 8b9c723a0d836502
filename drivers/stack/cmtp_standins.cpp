// The message interface's callbacks to CMTP until its NCCI layer takes them over: buffers from
// the stack's pool, incoming connections offered by the PLCI layer, received messages freed, no
// data-buffer provider.
#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/rtos/rtos.h"

namespace {

const CmtpCallbacks kStandIns = {
    [](uint8_t* message, L2capChannel*) { Os_Free(message); },
    [](void* buffer) { Os_Free(buffer); },
    [](uint32_t size) { return Os_Alloc(size); },
    Plci_CmtpConnectCallback,
    [](L2capChannel*) {},
    [](L2capChannel*, uint32_t, uint32_t) {},
    nullptr,
};

}  // namespace

const CmtpCallbacks& Msg_CmtpCallbacks() { return kStandIns; }
