// The NCCI layer's data path in process, over the NCCI tests' fake RFCOMM DLC and CAPI core:
//   send:    BT_DATA_B3_REQ -> "NM_QUEUE" -> the DLC's pull copies the data into its buffer ->
//            BT_DATA_B3_CONF encoded into the core's queue and decoded by the application;
//   receive: a frame from the DLC copied into the application's block -> BT_DATA_B3_IND encoded
//            into the core's queue, decoded, its block read -> BT_DATA_B3_RESP frees the block.
// Each reports bytes per second and `x_memcpy`: its time per packet over a memcpy of the same
// block, measured in the same run just before it; `allocs/packet` counts the stack pool's
// allocations (none expected).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/tests/ncci_fakes.h"
#include "platform/base/handle_table.h"

namespace {

constexpr uint32_t kBlockLen = 2048;
constexpr uint32_t kQueueSlots = 8;

// The CAPI core's queue towards the application: encoded messages in fixed slots.
struct CoreQueue {
    std::array<std::array<uint8_t, 2048>, kQueueSlots> Slots;
    uint32_t Head = 0, Tail = 0;
};
CoreQueue g_queue;
uint64_t g_allocs = 0;

bool TakeMessage(BtMsgRecord* record) {
    if (g_queue.Head == g_queue.Tail) {
        return false;
    }
    const auto& slot = g_queue.Slots[g_queue.Head++ % kQueueSlots];
    return BtMsg_Decode(record, slot.data(), slot[0] | slot[1] << 8) == 0;
}

// An active RFCOMM NCCI of application 1 with 8 blocks of kBlockLen bytes.
void Connect() {
    proftest::ResetFakes();
    nccitest::ResetLayers();
    Ncci_Init(NCCI_COUNT);
    appltest::CoreRegister(1, 8, kBlockLen, 2);
    Bt_RegisterApplication(1);
    PlciRecord* plci = nccitest::ActivePlci(0, Bt_FindApplication(1), 4);
    BtMsgRecord request;
    BtMsg_Init(&request, 1, BT_CONNECT_B3, BT_REQ, 1, plci->Value, nullptr, 0);
    Bt_ConnectB3Req(&request);
    Ncci_Run();
    Ncci_LayerConnected(nccitest::Mux(), nccitest::kRfcWord);
    while (Ncci_Run() != 0) {
    }
    g_queue.Head = g_queue.Tail = 0;
}

void Disconnect() {
    Ncci_Exit();
    proftest::ReleaseAll();
}

// Nanoseconds of one memcpy of `size` bytes, over about 20 ms.
double MemcpyNanoseconds(uint32_t size) {
    std::vector<uint8_t> from(size, 1), to(size);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    uint64_t copies = 0;
    while (Clock::now() - start < std::chrono::milliseconds(20)) {
        for (int i = 0; i < 256; ++i, ++copies) {
            std::memcpy(to.data(), from.data(), size);
            benchmark::ClobberMemory();
        }
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(copies);
}

template <typename Loop>
void Measure(benchmark::State& state, Loop loop) {
    const auto size = static_cast<uint32_t>(state.range(0));
    const double anchor = MemcpyNanoseconds(size);
    Connect();
    const uint64_t allocs = g_allocs;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        loop(size);
    }
    const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const auto packets = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["memcpy_ns"] = anchor;
    state.counters["x_memcpy"] = elapsed / packets / anchor;
    state.counters["allocs/packet"] = static_cast<double>(g_allocs - allocs) / packets;
    Disconnect();
}

void BM_NcciSend(benchmark::State& state) {
    std::vector<uint8_t> data(kBlockLen, 0x5A);
    const uint32_t word = zeq::RegisterAddress(data.data());
    std::vector<uint8_t> dlcBuffer(kBlockLen);
    uint16_t number = 0;
    Measure(state, [&](uint32_t size) {
        BtMsgRecord request;
        BtMsg_Init(&request, 1, BT_DATA_B3, BT_REQ, ++number, 0x10101, nullptr, 0);
        request.DataB3.Data = word;
        request.DataB3.DataLength = static_cast<uint16_t>(size);
        request.DataB3.DataHandle = number;
        Bt_DataB3Req(&request);
        Ncci_Run();
        benchmark::DoNotOptimize(nccitest::Layers().RfcSource(nccitest::Mux(), nccitest::kRfcWord, dlcBuffer.data()));
        Ncci_Run();  // the previous send's confirmation
        BtMsgRecord conf;
        while (TakeMessage(&conf)) {
            benchmark::DoNotOptimize(conf.Info);
        }
    });
    zeq::ReleaseHandle(word);
}

void BM_NcciReceive(benchmark::State& state) {
    std::vector<uint8_t> frame(kBlockLen, 0xA5);
    uint16_t number = 0;
    Measure(state, [&](uint32_t size) {
        nccitest::Layers().RfcReceived(nccitest::Mux(), nccitest::kRfcWord, frame.data(), size);
        Ncci_Run();
        BtMsgRecord ind;
        while (TakeMessage(&ind)) {
            const auto* block = static_cast<const uint8_t*>(zeq::ResolveHandle(ind.DataB3.Data));
            benchmark::DoNotOptimize(block[ind.DataB3.DataLength - 1]);
            BtMsgRecord response;
            BtMsg_Init(&response, 1, BT_DATA_B3, BT_RESP, ++number, ind.Address, nullptr, 0);
            response.DataB3.DataHandle = ind.DataB3.DataHandle;
            Bt_DataB3Resp(&response);
            Ncci_Run();
        }
    });
}

BENCHMARK(BM_NcciSend)->Arg(128)->Arg(2048);
BENCHMARK(BM_NcciReceive)->Arg(128)->Arg(2048);

}  // namespace

// The output path: encoded into the core's queue (the tests' fake decodes into a list instead).
extern "C" uint32_t __wrap__Z20Bt_SendToApplicationPK11BtMsgRecord(const BtMsgRecord* record) {
    auto& slot = g_queue.Slots[g_queue.Tail % kQueueSlots];
    if (g_queue.Tail - g_queue.Head >= kQueueSlots ||
        BtMsg_Encode(record, slot.data(), static_cast<uint32_t>(slot.size())) != BT_INFO_SUCCESS) {
        return 1;
    }
    ++g_queue.Tail;
    return 0;
}

// The stack pool's allocations are counted.
extern "C" PVOID __real__Z12Bt_PoolAllocj(ULONG size);
extern "C" PVOID __wrap__Z12Bt_PoolAllocj(ULONG size) {
    ++g_allocs;
    return __real__Z12Bt_PoolAllocj(size);
}
