// The process handle table's register/resolve/release against a mutex-protected std::vector
// doing the same operations (slot vector and free list). Each round registers a burst of
// addresses as queue entries and pool blocks do, resolves each and releases them in arrival
// order; the table's rounds and the anchor's alternate in the same run and are timed on the
// thread's CPU clock, so the load of the machine weighs on both alike ("vs locked vector" below 1
// is faster).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/base/handle_table.h"

namespace {

// The anchor: what a plain locked table costs.
class LockedVector {
public:
    LockedVector() {
        m_slots.reserve(4096);
        m_free.reserve(4096);
        m_slots.push_back(nullptr);  // index 0 is never a handle
    }
    uint32_t Register(void* address) {
        std::lock_guard lk(m_lock);
        if (m_free.empty()) {
            m_slots.push_back(address);
            return static_cast<uint32_t>(m_slots.size() - 1);
        }
        const uint32_t index = m_free.back();
        m_free.pop_back();
        m_slots[index] = address;
        return index;
    }
    void* Resolve(uint32_t handle) {
        std::lock_guard lk(m_lock);
        return handle < m_slots.size() ? m_slots[handle] : nullptr;
    }
    bool Release(uint32_t handle) {
        std::lock_guard lk(m_lock);
        if (handle == 0 || handle >= m_slots.size() || m_slots[handle] == nullptr) {
            return false;
        }
        m_slots[handle] = nullptr;
        m_free.push_back(handle);
        return true;
    }

private:
    std::mutex m_lock;
    std::vector<void*> m_slots;
    std::vector<uint32_t> m_free;
};

struct ProcessTable {
    static uint32_t Register(void* address) { return zeq::RegisterAddress(address); }
    static void* Resolve(uint32_t handle) { return zeq::ResolveHandle(handle); }
    static bool Release(uint32_t handle) { return zeq::ReleaseHandle(handle); }
};

constexpr int kMaxBurst = 256;
constexpr int kHandlesPerTiming = 4096;

double ThreadCpuNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// One timed stretch of bursts; nanoseconds per handle (register + resolve + release).
template <typename Table>
double TimeBursts(Table& table, int burst) {
    static int objects[kMaxBurst];
    uint32_t handles[kMaxBurst];
    const int rounds = kHandlesPerTiming / burst;
    const double start = ThreadCpuNanoseconds();
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < burst; ++i) {
            handles[i] = table.Register(&objects[i]);
        }
        for (int i = 0; i < burst; ++i) {
            benchmark::DoNotOptimize(table.Resolve(handles[i]));
        }
        for (int i = 0; i < burst; ++i) {
            benchmark::DoNotOptimize(table.Release(handles[i]));
        }
    }
    return (ThreadCpuNanoseconds() - start) / (rounds * burst);
}

// state.range(0): handles in flight per burst. Threads share both tables.
void BM_HandleTable(benchmark::State& state) {
    static LockedVector anchor;
    ProcessTable table;
    const int burst = static_cast<int>(state.range(0));
    double own = 0;
    double locked = 0;
    for (auto _ : state) {
        own += TimeBursts(table, burst);
        locked += TimeBursts(anchor, burst);
    }
    const auto rounds = static_cast<double>(state.iterations());
    // Each thread's own figures, averaged over the threads.
    constexpr auto kAvg = benchmark::Counter::kAvgThreads;
    state.counters["ns/handle"] = benchmark::Counter(own / rounds, kAvg);
    state.counters["locked vector ns/handle"] = benchmark::Counter(locked / rounds, kAvg);
    state.counters["vs locked vector"] = benchmark::Counter(own / locked, kAvg);
    state.SetItemsProcessed(state.iterations() * 2 * kHandlesPerTiming);
}

}  // namespace

BENCHMARK(BM_HandleTable)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_HandleTable)->Arg(16)->Threads(2);
