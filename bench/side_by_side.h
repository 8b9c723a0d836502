#pragma once
// Two implementations of the same work timed in turns within each benchmark iteration, so that
// both see the same machine; the counter "ratio" is our time over theirs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace zeq::bench {

// With bytesPerRound, the counters "our_bytes_per_second" and "their_bytes_per_second" give each
// side's rate over its own time.
template <typename Ours, typename Theirs>
void TimeSideBySide(benchmark::State& state, int64_t itemsPerRound, Ours ours, Theirs theirs,
                    int64_t bytesPerRound = 0) {
    using Clock = std::chrono::steady_clock;
    Clock::duration oursTotal{}, theirsTotal{};
    constexpr int kRounds = 16;  // rounds per timing, against the clock's own cost
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            ours();
            benchmark::ClobberMemory();
        }
        const auto middle = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            theirs();
            benchmark::ClobberMemory();
        }
        oursTotal += middle - start;
        theirsTotal += Clock::now() - middle;
    }
    state.SetItemsProcessed(state.iterations() * kRounds * itemsPerRound);
    const double oursSeconds = std::chrono::duration<double>(oursTotal).count();
    const double theirsSeconds = std::chrono::duration<double>(theirsTotal).count();
    state.counters["ratio"] = oursSeconds / theirsSeconds;
    if (bytesPerRound != 0) {
        const double bytes = static_cast<double>(state.iterations()) * kRounds * bytesPerRound;
        state.counters["our_bytes_per_second"] = bytes / oursSeconds;
        state.counters["their_bytes_per_second"] = bytes / theirsSeconds;
    }
}

}  // namespace zeq::bench
