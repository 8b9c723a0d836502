// What a printer sends to HCRP over the scripted L2CAP: control PDUs while a request of the
// flow control or of the message interface is pending, and print-path data on the data channel,
// with pulls between them that run the data sender.
//
// Input: one byte of set-up (bit 0 starts the flow control, bit 1 sends a control request whose
// id is 5 + the next byte % 6, bit 2 gives print data), then steps: a kind byte (bits 0-1: 0 a
// control frame, 1 a data frame, 2 a pull, 3 a new control request; bit 7 of a control frame's
// kind copies the pending transaction id into it), a 16-bit length and the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/tests/scripted_l2cap.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "drivers/stack/tests/loopback_usb.h"
#include "os/startup.h"
#include "platform/base/byteorder.h"

namespace {

using zeq::stack::test::FuzzInput;
using zeq::stack::test::L2capCall;
using zeq::stack::test::LoopbackController;
using zeq::stack::test::ScriptedL2cap;

const BdAddr kPrinter{{0x31, 0x32, 0x33, 0x34, 0x35, 0x36}};
constexpr uint32_t kDataSize = 600;
// Parameters of each control request id from 5: none, the 1284 ID's (start 0, 200 bytes), and
// the notification registration's.
const uint8_t kNone[] = {0};
const uint8_t kIdParameters[] = {8, 0, 0, 0, 0, 200, 0, 0, 0};
const uint8_t kNotifyParameters[] = {12, 1, 0, 0, 0, 1, 2, 3, 4, 0x10, 0x27, 0, 0};

uint32_t g_printBytes = 0;

void OnData(HcrpConnection*, const uint8_t* data, uint32_t length) {
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < length; ++i) {
        sink = static_cast<uint8_t>(sink + data[i]);
    }
}
uint32_t Source(HcrpConnection*, uint8_t* buffer) {
    const uint32_t length = std::min(g_printBytes, kDataSize);
    std::fill_n(buffer, length, 0x5A);
    g_printBytes -= length;
    return length;
}
void OnCompletion(uint32_t, uint32_t, uint32_t, const uint8_t* data, uint32_t) {
    volatile uint8_t sink = data != nullptr ? data[0] : 0;
    (void)sink;
}

void Request(HcrpConnection* connection, uint8_t which) {
    const uint32_t id = 5 + which % 6;
    const uint8_t* parameters = id == 6 ? kIdParameters : id == 9 ? kNotifyParameters : kNone;
    Hcrp_SendControlRequest(connection, id, parameters, 0, OnCompletion);
}

bool Start() {
    MemInit(0);
    CallStaticConstructors();
    new LoopbackController;  // the system timer's controller, for the back-off timer
    Os_InitTimers();
    L2cap_Init(4096);
    Hcrp_Init();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) {
        return 0;
    }
    ScriptedL2cap l2cap;
    Hcrp_Register(nullptr, nullptr);
    HcrpConnection* connection = nullptr;
    L2capChannel* channels[3] = {};
    for (uint32_t kind = HCRP_CONTROL; kind <= HCRP_NOTIFICATION; ++kind) {
        Hcrp_Connect(&connection, &kPrinter, kind, 0x1001 + 2 * kind, kDataSize);
        channels[kind - 1] = l2cap.Last(L2capCall::ConnectReq)->Channel;
        l2cap.ConnectCfm(channels[kind - 1], L2CAP_CONN_SUCCESS);
        l2cap.Configure(channels[kind - 1], 672);
    }
    FuzzInput in{data, size};
    const uint8_t setup = in.U8();
    if ((setup & 1) != 0) {
        Hcrp_FlushQueue(connection, HCRP_DATA, OnData, 0);
    }
    if ((setup & 2) != 0) {
        Request(connection, in.U8());
    }
    if ((setup & 4) != 0) {
        g_printBytes = 20000;
        Hcrp_SendData(connection, Source);
    }
    while (in.left > 0 && Hcrp_GetControlChannel(connection) != nullptr) {
        const uint8_t kind = in.U8();
        uint32_t length = in.U16() % 1024;
        const uint8_t* bytes = in.Bytes(&length);
        std::vector<uint8_t> frame(bytes, bytes + length);
        switch (kind & 3) {
            case 0:
                if ((kind & 0x80) != 0 && frame.size() >= 4) {
                    zeq::WriteBe16(frame.data() + 2, connection->Transaction);
                }
                l2cap.DataInd(channels[0], frame);
                break;
            case 1:
                l2cap.DataInd(channels[1], frame);
                break;
            case 2:
                l2cap.Pull(16);
                break;
            default:
                Request(connection, kind >> 2);
                break;
        }
        l2cap.Pull(4);
    }
    Hcrp_Deregister();
    g_printBytes = 0;
    return 0;
}
