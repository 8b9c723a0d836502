// Controller input as the USB transport object hands it to the HCI transport: ACL-in, event-in
// and isochronous-in transfers of any bytes, in any SCO mode, through the normal receive handler
// or the raw test mode's. Every receiver reads all it is given, so that a read past a packet is
// caught.
//
// Input: a header of 7 bytes (SCO mode in the low 3 bits of the first, raw test mode in its bit
// 3; then the three channels' SCO handles, 16 bits each), then records of [kind, bytes...]:
//   0 ACL-in transfer: 16-bit length n, n bytes
//   1 event-in transfer: length n, n bytes
//   2 isochronous-in transfer: a 32-bit mask of the frames that carry data, then one frame of
//     the mode's frame size for each frame the transfer was posted with
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/stack/hci/hci_sco.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "drivers/stack/tests/scripted_usb.h"
#include "os/CtlrInterface.h"
#include "os/mem.h"
#include "os/startup.h"

namespace {

using zeq::stack::test::Bytes;
using zeq::stack::test::ScriptedUsb;

// Controller 0 with the scripted transport object: what the HCI transport runs on.
class FuzzController : public CCtlrInterface {
public:
    FuzzController() { Register(0); }
    CTransport* Transport(ULONG n) override { return n == 0 ? &usb : nullptr; }
    ScriptedUsb usb;
};
FuzzController* g_controller;

volatile UCHAR g_sink;
VOID Read(const UCHAR* data, ULONG length) {
    for (ULONG i = 0; i < length; ++i) {
        g_sink = g_sink + data[i];
    }
}

const HciReceivers kReaders = {
    [](const UCHAR* event, ULONG length) { Read(event, length); },
    [](ULONG, ULONG, ULONG, const UCHAR* data, ULONG length) { Read(data, length); },
    [](ULONG, const UCHAR* data, ULONG length) { Read(data, length); },
    [](const UCHAR* packet, ULONG length) { Read(packet, length); },
};

bool Start() {
    MemInit(0);
    CallStaticConstructors();
    g_controller = new FuzzController;
    Hci_SetReceivers(kReaders);
    if (Hci_TransportInit(0, 0, kHciAclSize) != 1) {
        return false;
    }
    Hci_TransportStart();
    return true;
}

using Input = zeq::stack::test::FuzzInput;

// Up to n bytes of the input, as many as are left.
Bytes Take(Input& in, uint32_t n) {
    const uint8_t* start = in.Bytes(&n);
    return Bytes(start, start + n);
}

// The frames of the oldest isochronous-in transfer in flight: a frame without data is empty.
std::vector<Bytes> IsoFrames(Input& in) {
    const std::vector<TransportRequest*> posted = g_controller->usb.InFlight(kScoDataIn);
    if (posted.empty()) {
        return {};
    }
    const ULONG frameSize = ScoModeTable[Hci_ScoMode()].frameSize;
    const uint32_t good = in.U32();
    std::vector<Bytes> frames;
    for (ULONG i = 0; i < posted.front()->actual && i < kIsoPacketFlags; ++i) {
        frames.push_back((good >> i & 1) != 0 ? Take(in, frameSize) : Bytes{});
    }
    return frames;
}

void Transfer(Input& in) {
    ScriptedUsb& usb = g_controller->usb;
    switch (in.U8() % 3) {
    case 0: {
        const uint32_t n = in.U16();
        usb.Receive(kAclDataIn, Take(in, std::min<uint32_t>(n, kHciAclSize)));
        break;
    }
    case 1:
        usb.Receive(kHciEvent, Take(in, std::min<uint32_t>(in.U8(), kHciEventSize - 1)));
        break;
    default:
        usb.ReceiveIso(IsoFrames(in));
        break;
    }
    while (Hci_RunReceiveList() != 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) {
        return 0;
    }
    Input in{data, size};
    const uint8_t header = in.U8();
    const USHORT handles[kScoChannels] = {in.U16(), in.U16(), in.U16()};
    Hci_SetReceiveHandler((header & 8) != 0 ? kHciReceiveRaw : kHciReceiveNormal);
    Hci_ScoSetup((header & 7) % kScoModes, handles);
    while (in.left != 0) {
        Transfer(in);
    }
    for (std::vector<Bytes>& sent : g_controller->usb.sent) {
        sent.clear();  // what went out (SCO fills) is not this harness's subject
    }
    return 0;
}
