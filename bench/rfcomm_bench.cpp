// RFCOMM's bulk paths on one open credit DLC over the scripted L2CAP: sending (the data source's
// buffer cut into frames that L2CAP pulls) and receiving (frames from L2CAP to the data-received
// callback), at N1 4087, 667 and 127 (L2CAP frames of 4092, 672 and 132 bytes), each beside memcpy
// of the same bytes, with RFCOMM's own cost per frame (ns and instructions).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/instruction_count.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/tests/scripted_l2cap.h"
#include "drivers/stack/rfcomm/rfcomm.h"
#include "drivers/stack/rfcomm/rfcomm_frame.h"
#include "os/StackLock.h"
#include "os/startup.h"

namespace {

using zeq::stack::test::ScriptedL2cap;

constexpr uint32_t kBufferSize = 4096;  // at most; the DLC's buffer holds whole frames of N1
uint32_t g_bufferSize = kBufferSize;
const BdAddr kPeer{{1, 2, 3, 4, 5, 6}};

std::vector<uint8_t> g_source(kBufferSize, 0x5A);
uint64_t g_received = 0;

void Received(RfcMux*, uint32_t, const uint8_t*, uint32_t length) { g_received += length; }
void ModemStatus(RfcMux*, uint32_t, uint32_t) {}
uint32_t Source(RfcMux*, uint32_t, uint8_t* buffer) {
    std::memcpy(buffer, g_source.data(), g_bufferSize);
    return g_bufferSize;
}

int SessionIndication(RfcMux* mux, const BdAddr*) {
    Rfc_AnswerSession(mux, 0);
    return 0;
}
int DlcEvent(RfcMux* mux, uint32_t word, uint32_t) {
    Rfc_AcceptDlc(mux, word, Received, ModemStatus, Source, g_bufferSize, 0);
    return 0;
}
int DlcClosed(RfcMux*, uint32_t, uint32_t) { return 0; }

// A frame of the peer (the initiator): UIH with information, or SABM.
std::vector<uint8_t> PeerFrame(uint32_t dlci, uint8_t control, const std::vector<uint8_t>& info, int credits = -1) {
    std::vector<uint8_t> frame = {Rfc_Address(dlci, true), control, 0, 0};
    frame.resize(2 + Rfc_PutLength(frame.data() + 2, static_cast<uint32_t>(info.size())));
    if (credits >= 0) {
        frame.push_back(static_cast<uint8_t>(credits));
    }
    frame.insert(frame.end(), info.begin(), info.end());
    frame.push_back(Rfc_Fcs(frame.data(), control == 0x3F ? 3 : 2));
    return frame;
}

std::vector<uint8_t> Mcc(uint8_t type, const std::vector<uint8_t>& values) {
    std::vector<uint8_t> message = {type, static_cast<uint8_t>(values.size() << 1 | 1)};
    message.insert(message.end(), values.begin(), values.end());
    return message;
}

struct Session {
    ScriptedL2cap l2cap;
    L2capChannel* channel = nullptr;
    PsmRegistration* registration = nullptr;

    void Deliver(const std::vector<uint8_t>& frame) {
        CStackLockScope lock;
        registration->Slots.DataInd(channel, static_cast<uint32_t>(frame.size()), frame.data());
    }
    // Every packet waiting, freed; their payload bytes.
    uint64_t Drain() {
        uint64_t bytes = 0;
        while (BtPacket* packet = l2cap.PullPacket(channel)) {
            bytes += packet->first.length;
            Bt_FreePacket(packet);
        }
        return bytes;
    }
};

// The peer opens DLCI 2 with credits and frames of n1 bytes; the MSC exchange done both ways.
Session* Open(uint32_t n1) {
    static bool loaded = [] {
        MemInit(0);
        CallStaticConstructors();
        Os_InitTimers();
        return true;
    }();
    (void)loaded;
    g_bufferSize = kBufferSize / n1 * n1;
    auto* session = new Session;
    Rfc_Init();
    Rfc_Register(SessionIndication, DlcEvent, DlcClosed, n1 + 5);
    session->registration = session->l2cap.Registration(L2CAP_PSM_RFCOMM);
    session->channel = session->l2cap.ConnectInd(kPeer, L2CAP_PSM_RFCOMM, 1);
    session->l2cap.Configure(session->channel, n1 + 5);
    session->Deliver(PeerFrame(0, 0x3F, {}));
    session->Deliver(PeerFrame(0, 0xEF, Mcc(0x83, {2, 0xF0, 1, 0, static_cast<uint8_t>(n1),
                                                   static_cast<uint8_t>(n1 >> 8), 0, 7})));
    session->Deliver(PeerFrame(2, 0x3F, {}));
    session->Deliver(PeerFrame(0, 0xEF, Mcc(0xE3, {0x0B, 0x8D})));
    session->Deliver(PeerFrame(0, 0xEF, Mcc(0xE1, {0x0B, 0x8D})));
    session->Drain();
    return session;
}

void Close(Session* session) {
    Rfc_Deregister();
    Rfc_Exit();
    Os_InitTimers();
    delete session;
}

// memcpy of the same bytes in pieces of n1: bytes per second.
double MemcpyRate(uint32_t n1) {
    std::vector<uint8_t> out(n1 + 8);
    const auto start = std::chrono::steady_clock::now();
    uint64_t rounds = 0;
    for (; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100); ++rounds) {
        for (uint32_t at = 0; at < g_bufferSize; at += n1) {
            std::memcpy(out.data(), g_source.data() + at, n1);
            benchmark::ClobberMemory();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(rounds * g_bufferSize) / seconds;
}

void Report(benchmark::State& state, uint64_t bytes, double seconds, uint32_t n1) {
    const double rate = static_cast<double>(bytes) / seconds;
    state.counters["ns/frame"] = seconds * 1e9 / static_cast<double>(bytes / n1);
    const double memcpyRate = MemcpyRate(n1);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s"] = rate / 1e6;
    state.counters["memcpy MB/s"] = memcpyRate / 1e6;
    state.counters["vs memcpy"] = rate / memcpyRate;
}

void BM_RfcommSend(benchmark::State& state) {
    const auto n1 = static_cast<uint32_t>(state.range(0));
    Session* session = Open(n1);
    const std::vector<uint8_t> grant = PeerFrame(2, 0xFF, {}, 200);
    uint64_t bytes = 0;
    const InstructionCount instructions;
    const uint64_t instructionsAtStart = instructions.Read();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        session->Deliver(grant);  // the peer's credits for the buffer's frames
        bytes += session->Drain();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (bytes == 0) {
        state.SkipWithError("nothing was sent");
    }
    instructions.Report(state, "instr/frame", instructionsAtStart, static_cast<double>(bytes / n1));
    Report(state, bytes, seconds, n1);
    Close(session);
}

void BM_RfcommReceive(benchmark::State& state) {
    const auto n1 = static_cast<uint32_t>(state.range(0));
    Session* session = Open(n1);
    const std::vector<uint8_t> frame = PeerFrame(2, 0xEF, std::vector<uint8_t>(n1, 0x3C));
    const uint32_t frames = g_bufferSize / n1;
    g_received = 0;
    const InstructionCount instructions;
    const uint64_t instructionsAtStart = instructions.Read();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (uint32_t i = 0; i < frames; ++i) {
            session->Deliver(frame);
        }
        session->Drain();  // the credit frames granted meanwhile
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (g_received != static_cast<uint64_t>(state.iterations()) * frames * n1) {
        state.SkipWithError("frames were lost");
    }
    instructions.Report(state, "instr/frame", instructionsAtStart, static_cast<double>(g_received / n1));
    Report(state, g_received, seconds, n1);
    Close(session);
}

}  // namespace

BENCHMARK(BM_RfcommSend)->ArgName("n1")->Arg(4087)->Arg(667)->Arg(127);
BENCHMARK(BM_RfcommReceive)->ArgName("n1")->Arg(4087)->Arg(667)->Arg(127);
