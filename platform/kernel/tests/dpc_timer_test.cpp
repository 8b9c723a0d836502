#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/tests/kernel_fixture.h"

namespace zeq {
namespace {

// A DPC that records its name, the IRQL and whether it holds processor 0.
struct Recorder {
    std::vector<std::string> log;
    struct Probe {
        Recorder* recorder;
        std::string name;
        KDPC dpc;
    };
    std::vector<std::unique_ptr<Probe>> probes;

    KDPC* Make(const std::string& name) {
        probes.push_back(std::make_unique<Probe>(Probe{this, name, {}}));
        Probe* p = probes.back().get();
        KeInitializeDpc(
            &p->dpc,
            [](KDPC*, PVOID context, PVOID, PVOID) {
                auto* probe = static_cast<Probe*>(context);
                const bool onP0 = Processor0Owner() == KeGetCurrentThread();
                probe->recorder->log.push_back(
                    probe->name + "@" + std::to_string(KeGetCurrentIrql()) + (onP0 ? "p0" : ""));
            },
            p);
        return &p->dpc;
    }
};

using DpcTest = KernelTest;

TEST_F(DpcTest, QueuedAtDispatchRunInOrderWhenTheProcessorIsReleased) {
    Recorder r;
    KDPC* a = r.Make("a");
    KDPC* b = r.Make("b");
    KDPC* c = r.Make("c");
    KDPC* urgent = r.Make("urgent");
    KeSetImportanceDpc(urgent, HighImportance);

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_TRUE(KeInsertQueueDpc(a, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(b, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(a, nullptr, nullptr));  // queued already
    EXPECT_TRUE(KeInsertQueueDpc(c, nullptr, nullptr));
    EXPECT_TRUE(KeRemoveQueueDpc(b));
    EXPECT_FALSE(KeRemoveQueueDpc(b));
    EXPECT_TRUE(KeInsertQueueDpc(urgent, nullptr, nullptr));
    EXPECT_EQ(QueuedDpcCount(), 3u);
    EXPECT_TRUE(r.log.empty());
    KIRQL high;
    KeRaiseIrql(HIGH_LEVEL, &high);
    KeLowerIrql(DISPATCH_LEVEL);
    EXPECT_TRUE(r.log.empty());  // only leaving DISPATCH_LEVEL runs them
    KeLowerIrql(old);
    EXPECT_EQ(r.log, (std::vector<std::string>{"urgent@2p0", "a@2p0", "c@2p0"}));
    EXPECT_EQ(QueuedDpcCount(), 0u);
}

TEST_F(DpcTest, QueuedBelowDispatchRunsBeforeInsertReturns) {
    Recorder r;
    KDPC* a = r.Make("a");
    EXPECT_EQ(DpcTargetProcessor(a), -1);
    KeSetTargetProcessorDpc(a, 0);  // recorded; it runs on processor 0 either way
    EXPECT_EQ(DpcTargetProcessor(a), 0);
    EXPECT_TRUE(KeInsertQueueDpc(a, nullptr, nullptr));
    EXPECT_EQ(r.log, std::vector<std::string>{"a@2p0"});
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(Processor0Owner(), nullptr);
}

TEST_F(DpcTest, DpcQueuedByADpcRunsInTheSameDrain) {
    struct Chain {
        KDPC first, second;
        std::vector<int> order;
    } chain;
    KeInitializeDpc(
        &chain.first,
        [](KDPC*, PVOID context, PVOID, PVOID) {
            auto* c = static_cast<Chain*>(context);
            c->order.push_back(1);
            KeInsertQueueDpc(&c->second, nullptr, nullptr);
            c->order.push_back(2);
        },
        &chain);
    KeInitializeDpc(
        &chain.second,
        [](KDPC*, PVOID context, PVOID, PVOID) {
            static_cast<Chain*>(context)->order.push_back(3);
        },
        &chain);
    KeInsertQueueDpc(&chain.first, nullptr, nullptr);
    EXPECT_EQ(chain.order, (std::vector<int>{1, 2, 3}));
}

using TimerTest = KernelTest;

TEST_F(TimerTest, TimerFiresItsDpcOnTheClockAndSignals) {
    Recorder r;
    KTIMER timer;
    KeInitializeTimer(&timer);
    EXPECT_FALSE(KeSetTimer(&timer, RelativeMs(50), r.Make("t")));
    clock->AdvanceMs(49);
    EXPECT_TRUE(r.log.empty());
    EXPECT_FALSE(KeReadStateTimer(&timer));
    clock->AdvanceMs(1);
    EXPECT_EQ(r.log, std::vector<std::string>{"t@2p0"});
    EXPECT_TRUE(KeReadStateTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));  // expired: not set any more
}

TEST_F(TimerTest, CancelAndRearm) {
    Recorder r;
    KTIMER timer;
    KeInitializeTimer(&timer);
    KDPC* dpc = r.Make("t");
    KeSetTimer(&timer, RelativeMs(100), dpc);
    clock->AdvanceMs(50);
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));
    clock->AdvanceMs(100);
    EXPECT_TRUE(r.log.empty());

    KeSetTimer(&timer, RelativeMs(100), dpc);              // due at 250
    EXPECT_TRUE(KeSetTimer(&timer, RelativeMs(30), dpc));  // replaced: due at 180
    clock->AdvanceMs(30);
    EXPECT_EQ(r.log.size(), 1u);
    clock->AdvanceMs(200);
    EXPECT_EQ(r.log.size(), 1u);  // the replaced setting never fires
    EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST_F(TimerTest, PeriodicTimerKeepsItsCadence) {
    Recorder r;
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    LARGE_INTEGER due;
    due.QuadPart = GetClock().BootSystemTime() + MsToClock(10);  // absolute
    KeSetTimerEx(&timer, due, 20, r.Make("p"));
    clock->AdvanceMs(70);  // 10, 30, 50, 70
    EXPECT_EQ(r.log.size(), 4u);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    EXPECT_TRUE(KeCancelTimer(&timer));
    clock->AdvanceMs(100);
    EXPECT_EQ(r.log.size(), 4u);
}

TEST_F(TimerTest, WaitOnATimer) {
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, RelativeMs(1000), nullptr);
    bool done = false;
    HANDLE t = Start([&] {
        EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr),
                  STATUS_WAIT_0);
        done = true;
    });
    Settle();
    EXPECT_FALSE(done);
    clock->AdvanceMs(1000);
    Join(t);
    EXPECT_TRUE(done);
}

TEST_F(TimerTest, TimerDpcRunsAfterTheHolderOfProcessor0LowersOnly) {
    Recorder r;
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, RelativeMs(10), r.Make("t"));
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    clock->AdvanceMs(10);  // fires on this thread, which is at DISPATCH_LEVEL already
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(QueuedDpcCount(), 1u);
    KeLowerIrql(old);
    EXPECT_EQ(r.log, std::vector<std::string>{"t@2p0"});
}

TEST(TimerRealClock, TimerDpcFiresOnTheRealClock) {
    struct Fired {
        KEVENT event;
        KDPC dpc;
        KIRQL irql = 0xFF;
    } fired;
    KeInitializeEvent(&fired.event, NotificationEvent, FALSE);
    KeInitializeDpc(
        &fired.dpc,
        [](KDPC*, PVOID context, PVOID, PVOID) {
            auto* f = static_cast<Fired*>(context);
            f->irql = KeGetCurrentIrql();
            KeSetEvent(&f->event, 0, FALSE);
        },
        &fired);
    KTIMER timer;
    KeInitializeTimer(&timer);
    const ULONGLONG start = KeQueryInterruptTime();
    LARGE_INTEGER due;
    due.QuadPart = -MsToClock(20);
    KeSetTimer(&timer, due, &fired.dpc);
    LARGE_INTEGER limit;
    limit.QuadPart = -MsToClock(5000);
    EXPECT_EQ(KeWaitForSingleObject(&fired.event, Executive, KernelMode, FALSE, &limit),
              STATUS_WAIT_0);
    EXPECT_GE(KeQueryInterruptTime() - start, static_cast<ULONGLONG>(MsToClock(20)));
    EXPECT_EQ(fired.irql, DISPATCH_LEVEL);
}

}  // namespace
}  // namespace zeq
