// Packets a BNEP peer sends, during the set-up exchange and once connected, over the scripted
// L2CAP: control packets of every type, data packets of every type, with pulls between them that
// take what BNEP answers and what its data source gives.
//
// Input: one byte of set-up (bit 0 the peer opened the connection, bit 1 the upper layer attaches
// its callbacks when a set-up arrives, bit 2 the peer is one of the maker's devices, bit 3 the
// peer names an MTU of 100), then steps: a kind byte (0-2 a packet of a 16-bit length and its
// bytes, 3 a pull with a frame of a length byte for the data source, 4 the callbacks attached,
// 5 the set-up timer's expiry handled).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/stack/bnep/bnep.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/tests/scripted_l2cap.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "drivers/stack/tests/loopback_usb.h"
#include "os/startup.h"

namespace {

using zeq::stack::test::FuzzInput;
using zeq::stack::test::L2capCall;
using zeq::stack::test::LoopbackController;
using zeq::stack::test::ScriptedL2cap;

const BdAddr kLocal{{0x01, 0x02, 0x03, 0x00, 0xAD, 0x02}};
const BdAddr kMakerPeer{{0x11, 0x12, 0x13, 0x00, 0xAD, 0x02}};
const BdAddr kOtherPeer{{0x21, 0x22, 0x23, 0x24, 0x25, 0x26}};
constexpr uint32_t kBufferSize = 1600;

bool g_attach = false;
std::vector<uint8_t> g_frame;  // what the data source gives next
BnepConnection* g_incoming = nullptr;

void OnFrame(BnepConnection*, const uint8_t* frame, uint32_t length) {
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < length; ++i) {
        sink = static_cast<uint8_t>(sink + frame[i]);
    }
}
uint32_t Source(BnepConnection*, uint8_t* buffer) {
    const auto length = static_cast<uint32_t>(g_frame.size());
    std::copy(g_frame.begin(), g_frame.end(), buffer);
    g_frame.clear();
    return length;
}
int OnIndication(BnepConnection* connection, const BdAddr*) {
    g_incoming = connection;
    Bnep_AnswerConnect(connection, 0);
    return 0;
}
int OnSetup(BnepConnection* connection, uint32_t) {
    if (g_attach) {
        Bnep_SetCallbacks(connection, OnFrame, Source, kBufferSize, 0);
    }
    return 0;
}
int OnEvent(BnepConnection*, uint32_t) { return 0; }

bool Start() {
    MemInit(0);
    CallStaticConstructors();
    new LoopbackController;  // the system timer's controller, for the set-up timers
    Os_InitTimers();
    return Bnep_Init() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) {
        return 0;
    }
    ScriptedL2cap l2cap;
    FuzzInput in{data, size};
    const uint8_t setup = in.U8();
    g_attach = (setup & 2) != 0;
    const BdAddr& peer = (setup & 4) != 0 ? kMakerPeer : kOtherPeer;
    const uint32_t peerMtu = (setup & 8) != 0 ? 100 : 1691;
    Bnep_Register(OnIndication, OnSetup, OnEvent, 1691, &kLocal);
    L2capChannel* channel = nullptr;
    BnepConnection* connection = nullptr;
    if ((setup & 1) != 0) {
        channel = l2cap.ConnectInd(peer, L2CAP_PSM_BNEP);
        connection = g_incoming;
    } else {
        uint32_t status = 0;
        connection = Bnep_Connect(&peer, nullptr, 0, &status, setup >> 4);
        channel = Bnep_GetL2capChannel(connection);
        l2cap.ConnectCfm(channel, L2CAP_CONN_SUCCESS);
    }
    l2cap.Configure(channel, peerMtu);
    while (in.left > 0) {
        const uint32_t kind = in.U8() % 6;
        if (kind <= 2) {
            uint32_t length = in.U16() % 2048;
            const uint8_t* bytes = in.Bytes(&length);
            l2cap.DataInd(channel, bytes, length);
        } else if (kind == 3) {
            uint32_t length = in.U8() * 8u;
            const uint8_t* bytes = in.Bytes(&length);
            g_frame.assign(bytes, bytes + length);
            Bnep_Kick(connection);
            l2cap.Pull(4);
        } else if (kind == 4) {
            Bnep_SetCallbacks(connection, OnFrame, Source, kBufferSize, in.U8() & 1);
        } else {
            Bnep_Run();
        }
        l2cap.Pull(8);
    }
    Bnep_Deregister();
    g_incoming = nullptr;
    g_frame.clear();
    return 0;
}
