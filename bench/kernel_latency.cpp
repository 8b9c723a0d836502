// Latency of the executive's deferred work on the real clock: how long a DPC waits from being
// queued to running, and how late a kernel timer's DPC runs after its due time.
#include <benchmark/benchmark.h>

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

// Queued while another thread holds processor 0: runs on that thread when it lowers. Measures
// queue-to-run latency across threads.
void BM_DpcQueuedAcrossThreads(benchmark::State& state) {
    Stamp s;
    Init(s);
    for (auto _ : state) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        ULONGLONG queuedAt = 0;
        std::thread other([&] {
            queuedAt = KeQueryInterruptTime();
            KeInsertQueueDpc(&s.dpc, nullptr, nullptr);  // waits for processor 0, then runs it
        });
        while (zeq::QueuedDpcCount() == 0) {
            std::this_thread::yield();
        }
        KeLowerIrql(old);
        other.join();
        state.SetIterationTime(static_cast<double>(s.ranAt - queuedAt) * 1e-7);
    }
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
