// L2CAP's data path in one stack in process over a loopback transport: every ACL packet sent comes
// back on its handle, and its buffer is given back at once. A channel is connected to a second
// channel of the same stack; each round hands one frame to the first (transmit pull), and L2CAP
// cuts it into ACL packets, the transport copies them out and back in, the HCI manager hands them
// up and L2CAP reassembles the frame for the second channel's data indication.
//
// Reported per frame size and controller ACL length (rates in this thread's processor time):
// payload MB/s per core, the same as a ratio to copying those ACL packets out and in with memcpy,
// the cost of one ACL packet out and in through
// HCI and L2CAP (ns and instructions), and MemAlloc calls of the driver library per frame (the
// link wraps MemAlloc). BM_L2capAlone runs the same rounds with L2CAP's ACL sends kept by the
// transport table and handed straight back to L2CAP's receive path with their credits: L2CAP's
// segmentation, reassembly and credits alone, beside the one copy the transport makes (HCI's
// share is the difference; bench/hci_bench has its send and receive apart).
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <cstring>
#include <vector>

#include "bench/instruction_count.h"
#include "bench/memalloc_count.h"
#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/l2cap/l2cap_data.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/stack_variant.h"
#include "drivers/stack/tests/loopback_usb.h"
#include "os/startup.h"

namespace {

using zeq::stack::test::LoopbackController;

constexpr uint32_t kPsm = 0x1001;
constexpr uint32_t kHandle = 0x0001;
const BdAddr kSelf{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};

uint32_t g_aclLength = 0;
uint64_t g_receivedFrames = 0;
uint64_t g_receivedBytes = 0;
BtPacket* g_next = nullptr;  // what the next transmit pull hands out
L2capChannel* g_sender = nullptr;

// Command 6 answered as a controller with ACL buffers of the benchmark's length.
void AnswerBufferSize(HmRecord* command) {
    if (command->w[HM_W_CODE] == HM_CMD_READ_BUFFER_SIZE) {
        const uint32_t values[] = {HM_CLASS_SUCCESS, 0, g_aclLength, 64, L2CAP_MAX_ACL_COUNT, 8};
        Hm_CompleteCommand(command, values, 6);
    }
}

const PsmCallbacks kProtocol = {
    [](const BdAddr*, L2capChannel* channel, uint32_t identifier, uint32_t) {
        L2ca_ConnectRsp(channel, identifier, L2CAP_CONN_SUCCESS, 0);
        L2ca_ConfigReq(channel, 0, 4092, L2CAP_OPTION_ABSENT, nullptr);
    },
    [](L2capChannel* channel, uint32_t, uint32_t result, uint32_t, uint32_t) {
        if (result == L2CAP_CONN_SUCCESS) {
            L2ca_ConfigReq(channel, 0, 4092, L2CAP_OPTION_ABSENT, nullptr);
        }
    },
    [](L2capChannel* channel, uint32_t identifier, uint32_t, uint32_t, uint32_t, const L2capQos*) {
        L2ca_ConfigRsp(channel, identifier, 0, L2CAP_CONF_SUCCESS, L2CAP_OPTION_ABSENT, L2CAP_OPTION_ABSENT, nullptr);
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](L2capChannel*, uint32_t length, const uint8_t* data) {
        ++g_receivedFrames;
        g_receivedBytes += length;
        benchmark::DoNotOptimize(data[length - 1]);
    },
    [](L2capChannel*, BtPacket** packet) {
        *packet = g_next;
        g_next = nullptr;
    },
};

void Pump() {
    while ((L2cap_Run() | Hci_RunReceiveList() | Hm_Run()) != 0) {
    }
}

// ---- L2CAP alone: the ACL packets L2CAP sends, kept as the transport would copy them out.

struct Piece {
    uint32_t boundary;
    uint32_t length;
    uint8_t bytes[kHciAclSize];
};
Piece g_pieces[L2CAP_MAX_ACL_COUNT];
uint16_t g_pieceCount = 0;

ULONG KeepPiece(ULONG, ULONG boundary, ULONG, BtPacket* packet) {
    Piece& piece = g_pieces[g_pieceCount++];
    piece.boundary = boundary;
    piece.length = Hci_CopyPacketBytes(packet, piece.bytes, sizeof(piece.bytes));
    Bt_FreePacket(packet);
    return kHciSent;
}

const HciLinkOps kKeepingLink = [] {
    HciLinkOps link = kUsbHciLink;
    link.sendAcl = KeepPiece;
    return link;
}();
const StackVariant kKeepingVariant = [] {
    StackVariant variant = kStackHciVariant;
    variant.Link = &kKeepingLink;
    return variant;
}();

// The kept pieces to L2CAP's receive path, then their credits back, until L2CAP has nothing more.
void PumpL2capAlone() {
    while (L2cap_Run() != 0 && g_pieceCount != 0) {
        for (uint16_t i = 0; i < g_pieceCount; ++i) {
            L2cap_AclReceive(kHandle, g_pieces[i].boundary, 0, g_pieces[i].bytes, g_pieces[i].length);
        }
        const uint16_t handle = kHandle;
        const uint16_t completed = g_pieceCount;
        g_pieceCount = 0;
        HciLowerEvent event{};
        event.Code = L2CAP_EV_COMPLETED_PACKETS;
        event.Args[0] = 1;
        event.Handles = &handle;
        event.Packets = &completed;
        L2cap_LowerEvent(event);
    }
}

// The stack once for the run; L2CAP started anew for an ACL length, with a link to itself and a
// channel to its own PSM: the sender's channel.
L2capChannel* Start(uint32_t aclLength) {
    static LoopbackController* controller = [] {
        MemInit(0);
        CallStaticConstructors();
        auto* c = new LoopbackController;
        Os_InitTimers();
        Hci_TransportInit(0, 0, kHciAclSize);
        Hci_TransportStart();
        Hci_SetReceivers({Hci_EventDispatch, Hm_AclDataIn, nullptr, nullptr});
        Hci_SetAclSentNotice(L2cap_AclSent);
        HciEventTargets targets{};
        targets.L2capLower = L2cap_LowerEvent;
        Hci_SetEventTargets(targets);
        Hm_SetLayers({.CommandProcessor = AnswerBufferSize,
                      .AclReceive = L2cap_AclReceive,
                      .L2capLinkUp = L2cap_LinkUp,
                      .L2capLinkDown = L2cap_LinkDown});
        Hm_Init({});
        return c;
    }();
    benchmark::DoNotOptimize(controller);
    g_aclLength = aclLength;
    L2cap_Exit();
    L2cap_Init(4096);
    L2cap_Start();
    Pump();
    PsmRegistration* registration = nullptr;
    L2cap_RegisterPsm(kPsm, kProtocol, &registration);
    L2cap_LinkUp(0, kHandle, kSelf, 0);
    L2capChannel* channel = nullptr;
    L2ca_ConnectReq(registration, &channel, kPsm, &kSelf, 0, nullptr, 0);
    Pump();
    return channel != nullptr && channel->State == L2capState::Open ? channel : nullptr;
}

// Seconds of processor time this thread has used: rates per core that the machine's load does
// not lower.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The same ACL packets copied out of the payload into an ACL-out buffer and back into a
// reassembly buffer: payload bytes per second.
double MemcpyRate(const std::vector<uint8_t>& payload, uint32_t aclLength) {
    std::vector<uint8_t> frame(payload.size() + 4);
    std::memcpy(frame.data() + 4, payload.data(), payload.size());
    std::vector<uint8_t> out(4 + 4101);
    std::vector<uint8_t> in(4096);
    const double start = ThreadSeconds();
    uint64_t rounds = 0;
    // The clock is read once per 256 rounds: reading a thread's processor time is a system call.
    for (; rounds % 256 != 0 || ThreadSeconds() - start < 0.1; ++rounds) {
        for (size_t at = 0; at < frame.size(); at += aclLength) {
            const size_t n = std::min<size_t>(aclLength, frame.size() - at);
            std::memcpy(out.data() + 4, frame.data() + at, n);
            benchmark::ClobberMemory();
            std::memcpy(in.data() + at, out.data() + 4, n);
        }
        benchmark::DoNotOptimize(in.data());
    }
    const double seconds = ThreadSeconds() - start;
    return static_cast<double>(rounds * payload.size()) / seconds;
}

// Frames through the sender's channel, each round pumped by `pump` until it is delivered; the
// transport table of `variant` under L2CAP while the rounds run.
void RunFrames(benchmark::State& state, void (*pump)(), const StackVariant& variant) {
    const auto frameBytes = static_cast<uint32_t>(state.range(0));
    const auto aclLength = static_cast<uint32_t>(state.range(1));
    g_sender = Start(aclLength);
    if (g_sender == nullptr) {
        state.SkipWithError("the channel did not open");
        return;
    }
    Stack_SetVariant(&variant);
    std::vector<uint8_t> payload(frameBytes);
    for (uint32_t i = 0; i < frameBytes; ++i) {
        payload[i] = static_cast<uint8_t>(i * 7);
    }
    auto round = [&] {
        g_next = Bt_AllocPacket();
        g_next->first = {frameBytes, payload.data()};
        L2cap_KickTransmit(g_sender);
        pump();
    };
    for (int i = 0; i < 16; ++i) {
        round();
    }
    const uint64_t frames = g_receivedFrames;
    const uint64_t allocs = g_memAllocs.load();
    if (allocs == 0) {
        state.SkipWithError("MemAlloc is not counted: the link did not wrap it");
    }
    const InstructionCount instructions;
    const uint64_t instructionsAtStart = instructions.Read();
    const double start = ThreadSeconds();
    for (auto _ : state) {
        round();
    }
    const double seconds = ThreadSeconds() - start;
    Stack_SetVariant(nullptr);
    const uint64_t delivered = g_receivedFrames - frames;
    const double aclPackets = static_cast<double>(delivered * ((frameBytes + 4 + aclLength - 1) / aclLength));
    instructions.Report(state, "instr/acl", instructionsAtStart, aclPackets);
    if (delivered != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("frames were lost");
    }
    const double rate = static_cast<double>(delivered * frameBytes) / seconds;
    const double memcpyRate = MemcpyRate(payload, aclLength);
    state.SetBytesProcessed(static_cast<int64_t>(delivered * frameBytes));
    state.counters["MB/s"] = rate / 1e6;
    state.counters["ns/acl"] = seconds * 1e9 / aclPackets;
    state.counters["memcpy MB/s"] = memcpyRate / 1e6;
    state.counters["vs memcpy"] = rate / memcpyRate;
    state.counters["MemAlloc/frame"] = static_cast<double>(g_memAllocs.load() - allocs) / static_cast<double>(delivered);
}

void BM_L2capFrames(benchmark::State& state) { RunFrames(state, Pump, kStackHciVariant); }
void BM_L2capAlone(benchmark::State& state) { RunFrames(state, PumpL2capAlone, kKeepingVariant); }

}  // namespace

BENCHMARK(BM_L2capFrames)->ArgNames({"frame", "acl"})->ArgsProduct({{672, 4092}, {192, 1021}});
BENCHMARK(BM_L2capAlone)->ArgNames({"frame", "acl"})->ArgsProduct({{672, 4092}, {192, 1021}});
