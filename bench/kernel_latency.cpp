// Latency of the executive's deferred work on the real clock: how long a DPC waits from being
// queued to running, and how late a kernel timer's DPC runs after its due time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/kernel/testing.h"
#include "platform/kernel/wdm.h"

namespace {

struct Stamp {
    KDPC dpc;
    KEVENT done;
    ULONGLONG ranAt = 0;
};

void StampRoutine(KDPC*, PVOID context, PVOID, PVOID) {
    auto* s = static_cast<Stamp*>(context);
    s->ranAt = KeQueryInterruptTime();
    KeSetEvent(&s->done, IO_NO_INCREMENT, FALSE);
}

void Init(Stamp& s) {
    KeInitializeDpc(&s.dpc, StampRoutine, &s);
    KeInitializeEvent(&s.done, SynchronizationEvent, FALSE);
}

// Queued below DISPATCH_LEVEL: the DPC runs before KeInsertQueueDpc returns.
void BM_DpcQueuedAtPassive(benchmark::State& state) {
    Stamp s;
    Init(s);
    for (auto _ : state) {
        KeInsertQueueDpc(&s.dpc, nullptr, nullptr);
        benchmark::DoNotOptimize(s.ranAt);
    }
}
BENCHMARK(BM_DpcQueuedAtPassive);

// Queued by one thread while another holds processor 0: the DPC runs on the holder when it
// lowers. Measures queue-to-run latency across threads.
void BM_DpcQueuedAcrossThreads(benchmark::State& state) {
    Stamp s;
    Init(s);
    std::atomic<int> round{0};
    std::atomic<int> finished{0};
    std::atomic<ULONGLONG> queuedAt{0};
    std::thread queuer([&] {
        for (int seen = 0;;) {
            int now;
            while ((now = round.load()) == seen) {
                std::this_thread::yield();
            }
            if (now < 0) {
                return;
            }
            seen = now;
            queuedAt = KeQueryInterruptTime();
            KeInsertQueueDpc(&s.dpc, nullptr, nullptr);  // returns once processor 0 was free
            finished = seen;
        }
    });
    for (auto _ : state) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        round.fetch_add(1);
        while (zeq::QueuedDpcCount() == 0) {
            std::this_thread::yield();
        }
        KeLowerIrql(old);
        KeWaitForSingleObject(&s.done, Executive, KernelMode, FALSE, nullptr);
        state.SetIterationTime(static_cast<double>(s.ranAt - queuedAt) * 1e-7);
        while (finished.load() != round.load()) {
            std::this_thread::yield();
        }
    }
    round = -1;
    queuer.join();
}
BENCHMARK(BM_DpcQueuedAcrossThreads)->UseManualTime()->Unit(benchmark::kMicrosecond);

// How late a one-shot timer's DPC runs after its due time on the real clock.
void BM_TimerLateness(benchmark::State& state) {
    Stamp s;
    Init(s);
    KTIMER timer;
    KeInitializeTimer(&timer);
    const LONGLONG dueIn = state.range(0) * 10;  // microseconds to 100-ns units
    for (auto _ : state) {
        LARGE_INTEGER due;
        due.QuadPart = -dueIn;
        const ULONGLONG setAt = KeQueryInterruptTime();
        KeSetTimer(&timer, due, &s.dpc);
        KeWaitForSingleObject(&s.done, Executive, KernelMode, FALSE, nullptr);
        const LONGLONG late = static_cast<LONGLONG>(s.ranAt - setAt) - dueIn;
        state.SetIterationTime(static_cast<double>(late > 0 ? late : 0) * 1e-7);
    }
}
BENCHMARK(BM_TimerLateness)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
