#pragma once
// Two implementations of the same work timed in turns within each benchmark iteration, so that
// both see the same machine; the counter "ratio" is our time over theirs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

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

// Two whole runs of the same exchange (processes or threads with a queue between them), ours and
// theirs, timed in turns: each iteration runs one of each, the order swapped every iteration, so
// that a change of the machine's load moves both alike. Each run returns its seconds, or a
// negative figure when it failed. The counter "ratio" is the median of the iterations' ratios,
// ours over theirs (an even count of iterations puts each side first equally often); it is also
// returned, 0 when a run failed.
template <typename Ours, typename Theirs>
double TimeRunsInTurns(benchmark::State& state, Ours ours, Theirs theirs) {
    std::vector<double> ratios;
    double oursBest = 0, theirsBest = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double oursSeconds = 0, theirsSeconds = 0;
        if (oursFirst) {
            oursSeconds = ours();
            theirsSeconds = theirs();
        } else {
            theirsSeconds = theirs();
            oursSeconds = ours();
        }
        oursFirst = !oursFirst;
        if (oursSeconds <= 0 || theirsSeconds <= 0) {
            state.SkipWithError(oursSeconds <= 0 ? "our run failed" : "their run failed");
            return 0;
        }
        ratios.push_back(oursSeconds / theirsSeconds);
        oursBest = oursBest == 0 ? oursSeconds : std::min(oursBest, oursSeconds);
        theirsBest = theirsBest == 0 ? theirsSeconds : std::min(theirsBest, theirsSeconds);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t half = ratios.size() / 2;
    const double median =
        ratios.size() % 2 != 0 ? ratios[half] : (ratios[half - 1] + ratios[half]) / 2;
    state.counters["ratio"] = median;
    state.counters["our_best_ms"] = oursBest * 1000;
    state.counters["their_best_ms"] = theirsBest * 1000;
    return median;
}

}  // namespace zeq::bench
