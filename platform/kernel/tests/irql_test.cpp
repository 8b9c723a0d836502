#include <atomic>
#include <thread>

#include "platform/kernel/tests/kernel_fixture.h"

namespace zeq {
namespace {

using IrqlTest = KernelTest;

TEST_F(IrqlTest, RaiseAndLowerTrackTheThreadsIrqlAndProcessor0) {
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(Processor0Owner(), nullptr);
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(old, APC_LEVEL);
    EXPECT_EQ(Processor0Owner(), KeGetCurrentThread());
    KIRQL high;
    KeRaiseIrql(HIGH_LEVEL, &high);
    KeRaiseIrql(HIGH_LEVEL, &old);  // raising to the same level is allowed
    EXPECT_EQ(old, HIGH_LEVEL);
    KeLowerIrql(high);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(Processor0Owner(), KeGetCurrentThread());
    KeLowerIrql(PASSIVE_LEVEL);
    EXPECT_EQ(Processor0Owner(), nullptr);
    EXPECT_EQ(KeRaiseIrqlToDpcLevel(), PASSIVE_LEVEL);
    KeLowerIrql(PASSIVE_LEVEL);
}

TEST_F(IrqlTest, IrqlIsPerThread) {
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    KIRQL other = 0xFF;
    std::thread([&] { other = KeGetCurrentIrql(); }).join();
    EXPECT_EQ(other, PASSIVE_LEVEL);
    KeLowerIrql(old);
}

// Two threads at DISPATCH_LEVEL exclude each other: the second waits on its way up until the
// first comes down; a thread below DISPATCH_LEVEL runs meanwhile.
TEST_F(IrqlTest, OneProcessorAtDispatchLevel) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);

    std::atomic<bool> passiveRan{false};
    std::thread passive([&] { passiveRan = true; });
    passive.join();
    EXPECT_TRUE(passiveRan);

    std::atomic<bool> raised{false};
    std::thread contender([&] {
        KIRQL o;
        KeRaiseIrql(DISPATCH_LEVEL, &o);
        raised = true;
        KeLowerIrql(o);
    });
    while (ThreadsWaitingForProcessor0() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(raised);
    KeLowerIrql(old);
    contender.join();
    EXPECT_TRUE(raised);
}

// Threads raising and lowering (nested, through spin locks, from threads the executive never saw
// before) race DPCs queued from both sides of DISPATCH_LEVEL: whatever runs at DISPATCH_LEVEL
// runs alone, and a plain counter it bumps loses no update.
TEST_F(IrqlTest, ExclusionHoldsUnderRacingRaisesAndDpcs) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 1500;
    struct Shared : ExclusionProbe {
        KSPIN_LOCK lock = 0;
        void Enter() { ExclusionProbe::Enter(KeGetCurrentIrql() >= DISPATCH_LEVEL); }
    } shared;
    KDPC dpcs[kThreads];
    for (KDPC& dpc : dpcs) {
        KeInitializeDpc(
            &dpc, [](PKDPC, PVOID context, PVOID, PVOID) { static_cast<Shared*>(context)->Enter(); },
            &shared);
    }
    std::atomic<int> dpcsQueued{0};
    auto worker = [&](int index) {
        for (int round = 0; round < kRounds; ++round) {
            KIRQL old;
            switch (round % 3) {
                case 0:
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    shared.Enter();
                    if (KeInsertQueueDpc(&dpcs[index], nullptr, nullptr)) {
                        ++dpcsQueued;
                    }
                    KIRQL inner;
                    KeRaiseIrql(DISPATCH_LEVEL, &inner);  // a holder raising again
                    shared.Enter();
                    KeLowerIrql(inner);
                    KeLowerIrql(old);
                    break;
                case 1:
                    KeAcquireSpinLock(&shared.lock, &old);
                    shared.Enter();
                    KeReleaseSpinLock(&shared.lock, old);
                    break;
                default:
                    if (KeInsertQueueDpc(&dpcs[index], nullptr, nullptr)) {
                        ++dpcsQueued;
                    }
                    break;
            }
        }
    };
    RunOnThreads(kThreads, worker);
    RunPendingDpcs();
    EXPECT_FALSE(shared.overlapped);
    const long raises = kThreads * (2L * ((kRounds + 2) / 3) + (kRounds + 1) / 3);
    EXPECT_EQ(shared.entries, raises + dpcsQueued.load());
    EXPECT_EQ(ThreadsWaitingForProcessor0(), 0u);
    EXPECT_EQ(Processor0Owner(), nullptr);
}

TEST_F(IrqlTest, SpinLockRaisesAndRestores) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KSPIN_LOCK inner = 0;
    KeAcquireSpinLockAtDpcLevel(&inner);
    KeReleaseSpinLockFromDpcLevel(&inner);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(lock, 0u);
}

TEST_F(IrqlTest, InterlockedListsKeepTheCallersIrql) {
    KSPIN_LOCK lock = 0;
    LIST_ENTRY head, a, b;
    InitializeListHead(&head);
    EXPECT_EQ(ExInterlockedInsertTailList(&head, &a, &lock), nullptr);
    EXPECT_EQ(ExInterlockedInsertHeadList(&head, &b, &lock), &a);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(HIGH_LEVEL, &old);
    EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), &b);
    EXPECT_EQ(KeGetCurrentIrql(), HIGH_LEVEL);
    KeLowerIrql(old);
    EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), &a);
    EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), nullptr);
    EXPECT_EQ(lock, 0u);
}

using IrqlDeathTest = KernelTest;

TEST_F(IrqlDeathTest, MisuseStopsLoudly) {
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KeRaiseIrql(APC_LEVEL, &old);
        },
        "IRQL_NOT_GREATER_OR_EQUAL.*KeRaiseIrql to a lower IRQL");
    EXPECT_DEATH(KeLowerIrql(APC_LEVEL), "IRQL_NOT_LESS_OR_EQUAL.*KeLowerIrql to a higher IRQL");
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock = 0;
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeAcquireSpinLockAtDpcLevel(&lock);
        },
        "SPIN_LOCK_ALREADY_OWNED");
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock = 0;
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KeReleaseSpinLock(&lock, old);
        },
        "SPIN_LOCK_NOT_OWNED");
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock = 0;
            KeAcquireSpinLockAtDpcLevel(&lock);
        },
        "IRQL_NOT_GREATER_OR_EQUAL");
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock = 0;
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeLowerIrql(PASSIVE_LEVEL);
        },
        "holding a spin lock");
    EXPECT_DEATH(std::thread([] {
                     KIRQL old;
                     KeRaiseIrql(DISPATCH_LEVEL, &old);
                 }).join(),
                 "thread ended at DISPATCH_LEVEL");
    EXPECT_DEATH(KeBugCheckEx(0x1234, 1, 2, 3, 4), "STOP: 0x00001234 \\(0x1, 0x2, 0x3, 0x4\\)");
}

}  // namespace
}  // namespace zeq
