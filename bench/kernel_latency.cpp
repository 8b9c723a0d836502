// Latency of the executive's deferred work on the real clock: how long a DPC waits from being
// queued to running, how late a kernel timer's DPC runs after its due time, what handing the
// processor to a waiting thread through an event costs against a plain futex hand-off, and the
// processor time of a wait that times out.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <semaphore>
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

// A wait that times out, over and over, as a thread that ticks on a timed wait does: the
// processor time of the whole process (every thread that takes part in the timeout) per wait.
void BM_WaitThatTimesOut(benchmark::State& state) {
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    const LONGLONG timeoutIn = state.range(0) * 10;  // microseconds to 100-ns units
    for (auto _ : state) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -timeoutIn;
        KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
    }
}
BENCHMARK(BM_WaitThatTimesOut)->Arg(1000)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// One set and one wait each way between two threads on synchronization events, 200 times per
// iteration; beside each block, the floor: the same ping-pong on two futex semaphores.
void BM_EventHandOff(benchmark::State& state) {
    KEVENT ping;
    KEVENT pong;
    KeInitializeEvent(&ping, SynchronizationEvent, FALSE);
    KeInitializeEvent(&pong, SynchronizationEvent, FALSE);
    std::binary_semaphore fping{0};
    std::binary_semaphore fpong{0};
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (KeWaitForSingleObject(&ping, Executive, KernelMode, FALSE, nullptr) ==
                   STATUS_SUCCESS &&
               !stop.load()) {
            KeSetEvent(&pong, IO_NO_INCREMENT, FALSE);
        }
    });
    std::thread floorPeer([&] {
        for (fping.acquire(); !stop.load(); fping.acquire()) {
            fpong.release();
        }
    });
    const auto events = [&] {
        KeSetEvent(&ping, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&pong, Executive, KernelMode, FALSE, nullptr);
    };
    const auto futexes = [&] {
        fping.release();
        fpong.acquire();
    };
    constexpr int kBlock = 200;
    std::chrono::duration<double> ours{};
    std::chrono::duration<double> anchor{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i) {
            events();
        }
        const auto mid = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i) {
            futexes();
        }
        const std::chrono::duration<double> block = mid - start;
        ours += block;
        anchor += std::chrono::steady_clock::now() - mid;
        state.SetIterationTime(block.count());
    }
    stop = true;
    KeSetEvent(&ping, IO_NO_INCREMENT, FALSE);
    fping.release();
    peer.join();
    floorPeer.join();
    const double roundTrips = static_cast<double>(state.iterations() * kBlock);
    state.counters["ns"] = ours.count() * 1e9 / roundTrips;
    state.counters["floor_ns"] = anchor.count() * 1e9 / roundTrips;
    state.counters["x_floor"] = ours / anchor;
}
BENCHMARK(BM_EventHandOff)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
