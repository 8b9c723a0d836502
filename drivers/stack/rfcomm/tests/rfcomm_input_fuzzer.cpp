// Frames from the peer into RFCOMM (L2CAP's slot 9) on an open multiplexer and on one still
// coming up, with L2CAP's pulls, timer expiries, L2CAP events and the upper layer's operations
// between them, over the scripted L2CAP.
//
// Input: one byte of options (bit 0: the harness writes the right FCS into every frame, so that
// the fuzzer reaches the multiplexer messages behind it), then steps, each a kind byte and its
// fields (see Step).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/tests/scripted_l2cap.h"
#include "drivers/stack/rfcomm/rfcomm.h"
#include "drivers/stack/rfcomm/rfcomm_frame.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "os/startup.h"

namespace {

using zeq::stack::test::FuzzInput;
using zeq::stack::test::L2capCall;
using zeq::stack::test::ScriptedL2cap;

const BdAddr kOpen{{1, 2, 3, 4, 5, 6}};
const BdAddr kOpening{{7, 8, 9, 10, 11, 12}};

RfcMux* g_muxes[2];
L2capChannel* g_channels[2];
uint32_t g_sourceBytes = 0;

void Received(RfcMux*, uint32_t, const uint8_t* data, uint32_t length) {
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < length; ++i) {
        sink = static_cast<uint8_t>(sink + data[i]);
    }
}

void ModemStatus(RfcMux*, uint32_t, uint32_t) {}

// Hands out what the last operation asked for, once.
uint32_t Source(RfcMux*, uint32_t, uint8_t* buffer) {
    const uint32_t count = g_sourceBytes;
    for (uint32_t i = 0; i < count; ++i) {
        buffer[i] = static_cast<uint8_t>(i);
    }
    g_sourceBytes = 0;
    return count;
}

constexpr uint32_t kBufferSize = 1500;

int Session(RfcMux* mux, const BdAddr*) {
    g_muxes[0] = mux;
    Rfc_AnswerSession(mux, 0);
    return 0;
}

int DlcEvent(RfcMux* mux, uint32_t word, uint32_t) {
    Rfc_AcceptDlc(mux, word, Received, ModemStatus, Source, kBufferSize, 0);
    return 0;
}

int DlcClosed(RfcMux*, uint32_t, uint32_t) { return 0; }

// The frame as the peer sends it, its FCS made right when asked.
void Deliver(ScriptedL2cap& l2cap, uint32_t which, std::vector<uint8_t> frame, bool fixFcs) {
    if (fixFcs && frame.size() >= 3) {
        const bool uih = (frame[1] & ~RFC_PF) == RFC_UIH;
        frame.back() = Rfc_Fcs(frame.data(), uih ? 2 : 3);
    }
    l2cap.DataInd(g_channels[which], frame);
}

void Expire(FuzzInput& in) {
    RfcMux* mux = g_muxes[in.U8() & 1];
    const uint8_t which = in.U8();
    RfcDlc& dlc = mux->Dlcs[which % RFC_DLCIS];
    OsTimer* timer = (which & 0x80) != 0 ? &dlc.CommandTimer : (which & 0x40) != 0 ? &mux->IdleTimer : &dlc.ResponseTimer;
    if (timer->running != 0) {
        Os_StopTimer(timer);
        timer->callback(timer, timer->userData);
    }
    while (Rfc_Run() != 0) {
    }
}

void Operate(FuzzInput& in) {
    RfcMux* mux = g_muxes[in.U8() & 1];
    const uint8_t op = in.U8();
    uint32_t word = in.U8();
    const uint32_t value = in.U32();
    uint32_t status = 0;
    switch (op % 8) {
        case 0: Rfc_Connect(&kOpen, &word, &status); break;
        case 1: Rfc_SetModemStatus(mux, word, value); break;
        case 2: Rfc_SetPortSpeed(mux, word, value % 3 == 0 ? 57600 : value); break;
        case 3: Rfc_CloseDlc(mux, word); break;
        case 4: Rfc_HoldReceive(mux, word, value & 1); break;
        case 5: Rfc_AcceptDlc(mux, word, Received, ModemStatus, Source, value % 3000, value >> 31); break;
        case 6: g_sourceBytes = value % (kBufferSize + 1); Rfc_KickDlc(mux, word); break;
        default: Rfc_GetPortSpeed(mux, word); break;
    }
}

void L2capEvent(ScriptedL2cap& l2cap, FuzzInput& in) {
    const uint32_t which = in.U8() & 1;
    switch (in.U8() % 4) {
        case 0: l2cap.DisconnectInd(g_channels[which]); break;
        case 1: l2cap.TimeoutInd(g_channels[which], 1); break;
        case 2: l2cap.DisconnectCfm(g_channels[which]); break;
        default: l2cap.ConfigCfm(g_channels[which], in.U8() & 1); break;
    }
}

void Step(ScriptedL2cap& l2cap, FuzzInput& in, bool fixFcs) {
    switch (in.U8() % 5) {
        case 0:
        case 1: {  // a frame
            const uint32_t which = in.U8() & 1;
            uint32_t length = in.U16() % 1100;
            const uint8_t* bytes = in.Bytes(&length);
            Deliver(l2cap, which, std::vector<uint8_t>(bytes, bytes + length), fixFcs);
            break;
        }
        case 2:
            l2cap.Pull(in.U8());
            l2cap.TakeSent();
            break;
        case 3:
            Expire(in);
            break;
        default:
            if ((in.U8() & 1) != 0) {
                Operate(in);
            } else {
                L2capEvent(l2cap, in);
            }
            break;
    }
}

// An open multiplexer (the peer's, DLCI 0 open) and one this side is opening (SABM sent).
void Open(ScriptedL2cap& l2cap) {
    g_channels[0] = l2cap.ConnectInd(kOpen, L2CAP_PSM_RFCOMM, 1);
    l2cap.Configure(g_channels[0], 672);
    Deliver(l2cap, 0, {0x03, 0x3F, 0x01, 0}, true);
    uint32_t word = 1;
    uint32_t status = 0;
    g_muxes[1] = Rfc_Connect(&kOpening, &word, &status);
    g_channels[1] = l2cap.Last(L2capCall::ConnectReq)->Channel;
    l2cap.ConnectCfm(g_channels[1], L2CAP_CONN_SUCCESS);
    l2cap.Configure(g_channels[1], 127);
    l2cap.Pull();
    l2cap.TakeSent();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        MemInit(0);
        CallStaticConstructors();
        return true;
    }();
    (void)started;
    Os_InitTimers();
    ScriptedL2cap l2cap;
    Rfc_Init();
    Rfc_Register(Session, DlcEvent, DlcClosed, 672);
    Open(l2cap);
    FuzzInput in{data, size};
    const bool fixFcs = (in.U8() & 1) != 0;
    g_sourceBytes = 0;
    while (in.left != 0) {
        Step(l2cap, in, fixFcs);
    }
    l2cap.FinishHeldPacket();
    l2cap.Pull(1000);
    Rfc_Deregister();
    Rfc_Exit();
    Os_InitTimers();
    return 0;
}
