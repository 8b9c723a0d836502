// What a remote device sends to the remote statistics over the scripted L2CAP: frames on an
// outgoing and an incoming link, configuration requests with any options, connection requests
// from the maker's and other devices, with requests of this side and completions of the HCI
// manager's link information between them.
//
// Input: steps of a kind byte (bits 0-2: 0 a frame, 1 a configuration request, 2 a request of
// this side, 3 the HCI manager runs, 4 the completions are delivered, 5 a disconnection, 6 a
// connection request; bit 7 picks the incoming link) and its operands.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/tests/scripted_l2cap.h"
#include "drivers/stack/profiles/remstat_internal.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "drivers/stack/tests/loopback_usb.h"
#include "os/StackLock.h"
#include "os/startup.h"

namespace {

using zeq::stack::test::FuzzInput;
using zeq::stack::test::L2capCall;
using zeq::stack::test::LoopbackController;
using zeq::stack::test::ScriptedL2cap;

const BdAddr kPeer{{0x11, 0x22, 0x33, 0x00, 0xAD, 0x02}};
const BdAddr kForeign{{0x11, 0x22, 0x33, 0xDC, 0x1B, 0x00}};

FuzzInput* g_in = nullptr;

// The HCI manager answers the link information with values from the input.
void CompleteCommand(HmRecord* command) {
    uint32_t values[12] = {command->w[3]};
    for (uint32_t i = 1; i < 12; ++i) {
        values[i] = g_in->U32();
    }
    values[9] %= 16;
    Hm_CompleteCommand(command, values, 12);
}

bool Start() {
    MemInit(0);
    CallStaticConstructors();
    new LoopbackController;  // the system timer's controller, for the answer timers
    Os_InitTimers();
    if (Hm_Init({}) != 0) {
        return false;
    }
    HmLayers layers;
    layers.CommandProcessor = CompleteCommand;
    Hm_SetLayers(layers);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) {
        return 0;
    }
    ScriptedL2cap l2cap;
    l2cap.SetHandle(7);
    CStackLockScope lock;
    RemStat_Init();
    RemStat_Connect(kPeer, nullptr);
    L2capChannel* links[2] = {l2cap.Last(L2capCall::ConnectReq)->Channel, nullptr};
    l2cap.ConnectCfm(links[0], L2CAP_CONN_SUCCESS);
    l2cap.Configure(links[0], 672);
    links[1] = l2cap.ConnectInd(kPeer, L2CAP_PSM_REMOTE_STATISTICS);
    FuzzInput in{data, size};
    g_in = &in;
    while (in.left > 0) {
        const uint8_t kind = in.U8();
        L2capChannel* channel = l2cap.Valid(links[kind >> 7]);
        switch (kind & 7) {
            case 0: {
                uint32_t length = in.U8();
                const uint8_t* bytes = in.Bytes(&length);
                if (channel != nullptr) {
                    l2cap.DataInd(channel, bytes, length);
                }
                break;
            }
            case 1: {
                const uint32_t mtu = in.U32();
                const uint32_t flush = in.U32();
                const uint32_t flags = in.U8() & 1;
                const L2capQos qos{0, in.U8() % 3u, in.U32(), 0, 0, 0xFFFFFFFF, 0xFFFFFFFF};
                const bool withQos = (kind & 8) != 0;
                if (channel != nullptr) {
                    l2cap.Registration(L2CAP_PSM_REMOTE_STATISTICS)
                        ->Slots.ConfigInd(channel, 5, flags, mtu, flush, withQos ? &qos : nullptr);
                }
                break;
            }
            case 2:
                RemStat_SendRequest(in.U16(), kPeer, 0);
                break;
            case 3:
                while (Hm_Run() != 0) {
                }
                break;
            case 4:
                while (RemStat_Run() != 0) {
                }
                break;
            case 5:
                if (channel != nullptr) {
                    l2cap.DisconnectInd(channel);
                }
                break;
            case 6:
                links[kind >> 7] = l2cap.ConnectInd((kind & 8) != 0 ? kForeign : kPeer, L2CAP_PSM_REMOTE_STATISTICS);
                break;
            default:
                l2cap.Pull(4);
                break;
        }
        l2cap.Pull(4);
    }
    while (Hm_Run() != 0) {
    }
    g_in = nullptr;
    RemStat_Exit();
    return 0;
}
