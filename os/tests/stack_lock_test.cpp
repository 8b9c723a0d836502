// The stack lock: nesting, the variant chosen at load, and exclusion between takers.
#include <atomic>
#include <thread>

#include "os/StackLock.h"
#include "os/tests/driver_fixture.h"

namespace zeq::os::test {
namespace {

class StackLockTest : public DriverTest {};

// Raises the calling thread to irql for the scope.
class AtIrql {
public:
    explicit AtIrql(KIRQL irql) {
        if (irql > PASSIVE_LEVEL) {
            KeRaiseIrql(irql, &m_old);
        }
    }
    ~AtIrql() { KeLowerIrql(m_old); }

private:
    KIRQL m_old = PASSIVE_LEVEL;
};

TEST_F(StackLockTest, ThreeDeepKeepsDispatchLevelUntilTheOutermostUnlock) {
    for (KIRQL before : {KIRQL{PASSIVE_LEVEL}, KIRQL{APC_LEVEL}, KIRQL{DISPATCH_LEVEL}}) {
        SCOPED_TRACE(static_cast<int>(before));
        AtIrql start(before);
        EXPECT_FALSE(Bt_IsLocked());
        for (LONG depth = 1; depth <= 3; ++depth) {
            Bt_Lock();
            EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
            EXPECT_EQ(Bt_LockDepth(), depth);
        }
        for (LONG depth = 2; depth >= 0; --depth) {
            Bt_Unlock();
            EXPECT_EQ(KeGetCurrentIrql(), depth > 0 ? DISPATCH_LEVEL : before);
            EXPECT_EQ(Bt_LockDepth(), depth);
        }
        EXPECT_FALSE(Bt_IsLocked());
    }
}

struct VariantCase {
    int processors;
    UCHAR pinning;
    bool irqlLock;
};

class StackLockVariantTest : public StackLockTest,
                             public ::testing::WithParamInterface<VariantCase> {};

// The lock is held only for its holder: another thread, on another processor, is told no, and
// waits for the outermost release when it asks for the lock.
TEST_P(StackLockVariantTest, ChosenAtConstructionAndHeldOnlyByItsHolder) {
    const VariantCase c = GetParam();
    SetProcessorCount(c.processors);
    const UCHAR pinning = g_processorPinning;
    g_processorPinning = c.pinning;
    CStackLock lock;
    g_processorPinning = pinning;
    EXPECT_EQ(dynamic_cast<CIrqlLock*>(lock.Variant()) != nullptr, c.irqlLock);
    auto* mp = dynamic_cast<CMpSpinLock*>(lock.Variant());

    lock.Acquire();
    lock.Acquire();
    std::atomic<int> step{0};
    std::thread other([&] {
        SetThreadAffinity(2);  // processor 1
        EXPECT_FALSE(lock.IsHeld());
        EXPECT_EQ(lock.Depth(), 0);
        step = 1;
        lock.Acquire();
        step = 2;
        EXPECT_TRUE(lock.IsHeld());
        lock.Release();
    });
    while (ThreadsWaitingForProcessor0() == 0) {
        std::this_thread::yield();
    }
    if (mp != nullptr) {
        EXPECT_EQ(mp->Owner(), 0);
    }
    lock.Release();
    EXPECT_EQ(step.load(), 1);  // still held one level deep
    lock.Release();
    other.join();
    EXPECT_EQ(step.load(), 2);
    EXPECT_FALSE(lock.IsHeld());
    if (mp != nullptr) {
        EXPECT_EQ(mp->Owner(), CMpSpinLock::kNoOwner);
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, StackLockVariantTest,
                         ::testing::Values(VariantCase{1, 0, true}, VariantCase{4, 1, true},
                                           VariantCase{4, 0, false}));

// Threads taking the lock one to three deep race DPCs that take it too: a holder's own takes only
// count, and nobody else ever gets in beside it.
TEST_F(StackLockTest, NestedTakersAndDpcsNeverHoldItTogether) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 1500;
    struct Shared : ExclusionProbe {
        void Enter(LONG depth) { ExclusionProbe::Enter(Bt_LockDepth() == depth); }
    } shared;
    KDPC dpcs[kThreads];
    for (KDPC& dpc : dpcs) {
        KeInitializeDpc(
            &dpc,
            [](PKDPC, PVOID context, PVOID, PVOID) {
                Bt_Lock();
                static_cast<Shared*>(context)->Enter(1);
                Bt_Unlock();
            },
            &shared);
    }
    std::atomic<long> dpcsQueued{0};
    auto worker = [&](int index) {
        for (int round = 0; round < kRounds; ++round) {
            const LONG depth = 1 + round % 3;
            for (LONG d = 1; d <= depth; ++d) {
                Bt_Lock();
                shared.Enter(d);
            }
            if (KeInsertQueueDpc(&dpcs[index], nullptr, nullptr)) {
                ++dpcsQueued;
            }
            for (LONG d = depth; d >= 1; --d) {
                Bt_Unlock();
            }
            EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        }
    };
    RunOnThreads(kThreads, worker);
    RunPendingDpcs();
    EXPECT_FALSE(shared.overlapped);
    EXPECT_EQ(shared.entries, kThreads * (kRounds / 3) * (1 + 2 + 3) + dpcsQueued.load());
    EXPECT_FALSE(Bt_IsLocked());
}

// A multiprocessor system sets the pinning flag before the stack lock is made, so the driver's
// lock is the IRQL form there too.
TEST_F(StackLockTest, LoadOnAMultiprocessorSystemUsesTheIrqlLock) {
    RunExitFunctions();
    EXPECT_EQ(StackLock()->Variant(), nullptr);  // reset at unload
    SetProcessorCount(2);
    CallStaticConstructors();
    EXPECT_NE(dynamic_cast<CIrqlLock*>(StackLock()->Variant()), nullptr);
}

}  // namespace
}  // namespace zeq::os::test
