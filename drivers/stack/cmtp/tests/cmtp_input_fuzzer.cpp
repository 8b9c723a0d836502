// Received L2CAP payloads into slot 9 of an open CMTP link, over the scripted L2CAP: with or
// without a data-buffer provider, with or without a measurement running (whose requests are
// pulled between payloads). Every message handed up must be exactly as long as it says, with its
// data where it belongs; every buffer CMTP took must come back exactly once.
//
// Input: a settings byte (bit 0 the provider, bit 1 a measurement, bits 2-3 the peer's MTU),
// then steps: a kind byte, and for a payload its u16 length and bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/l2cap/tests/scripted_l2cap.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "os/startup.h"

namespace {

using zeq::stack::test::FuzzInput;
using zeq::stack::test::ScriptedL2cap;

const BdAddr kPeer{{1, 2, 3, 4, 5, 6}};
constexpr uint32_t kMtus[] = {672, 152, 500, 1000};
constexpr uint32_t kProviderBytes = 1500;

std::set<void*> g_live;
uint8_t g_provided[kProviderBytes];

void* Allocate(uint32_t size) {
    void* buffer = std::malloc(size);
    g_live.insert(buffer);
    return buffer;
}

void Free(void* buffer) {
    if (g_live.erase(buffer) != 1) {
        std::abort();  // freed twice, or never CMTP's
    }
    std::free(buffer);
}

uint32_t Touch(const uint8_t* bytes, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sum += bytes[i];
    }
    return sum;
}

volatile uint32_t g_sink;
bool g_provider = false;

void Received(uint8_t* message, L2capChannel*) {
    const uint32_t length = static_cast<uint32_t>(message[0] | message[1] << 8);
    if (length < 8 || length > 2048) {
        std::abort();
    }
    uint32_t data = 0;
    if (message[4] == 0x86 && (message[5] == 0x80 || message[5] == 0x82)) {
        if (length < 18) {
            std::abort();
        }
        data = static_cast<uint32_t>(message[16] | message[17] << 8);
    }
    // ASan catches any byte the message claims and the buffer does not hold.
    g_sink = Touch(message, length) + (g_provider ? Touch(g_provided, data) : Touch(message + length, data));
    if (g_provider && data > kProviderBytes) {
        std::abort();
    }
    Free(message);
}

uint8_t* Provide(const uint8_t*, L2capChannel*, uint32_t* size) {
    *size = kProviderBytes;
    return g_provided;
}

bool Start() {
    MemInit(0);
    CallStaticConstructors();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) {
        return 0;
    }
    FuzzInput in{data, size};
    const uint8_t settings = in.U8();
    g_provider = (settings & 1) != 0;
    ScriptedL2cap l2cap;
    const CmtpCallbacks callbacks = {Received, Free, Allocate, [](const BdAddr*, L2capChannel*) { return 0; },
                                     nullptr, nullptr, g_provider ? Provide : nullptr};
    Cmtp_Init(callbacks);
    L2capChannel* channel = l2cap.ConnectInd(kPeer, CMTP_PSM);
    l2cap.Configure(channel, kMtus[(settings >> 2) & 3]);
    CmtpSession* session = Cmtp_CreateSession(channel);
    if ((settings & 2) != 0) {
        Cmtp_EchoTest(1 + settings * 7, session);
    }
    while (in.left != 0) {
        if (in.U8() % 4 == 0) {
            l2cap.Pull(2);
            l2cap.TakeSent();
            continue;
        }
        uint32_t n = in.U16() % 2048;
        const uint8_t* bytes = in.Bytes(&n);
        const std::vector<uint8_t> payload(bytes, bytes + n);  // exactly the payload's bytes
        l2cap.DataInd(channel, payload.data(), n);
    }
    Cmtp_DeleteSession(session);
    Cmtp_Exit();
    l2cap.TakeSent();
    if (!g_live.empty()) {
        std::abort();  // a buffer never came back
    }
    return 0;
}
