#include "os/sync.h"

#include <gtest/gtest.h>

#include "os/tests/driver_fixture.h"

namespace zeq::os::test {
namespace {

using SyncTest = DriverTest;

TEST_F(SyncTest, FlagLockRaisesToTheHigherOfTheCurrentIrqlAndDispatchLevel) {
    struct Case {
        KIRQL from;
        KIRQL held;
    };
    for (const Case c : {Case{PASSIVE_LEVEL, DISPATCH_LEVEL}, Case{DISPATCH_LEVEL, DISPATCH_LEVEL},
                         Case{PROFILE_LEVEL, PROFILE_LEVEL}}) {
        SCOPED_TRACE(static_cast<int>(c.from));
        KIRQL old;
        KeRaiseIrql(c.from, &old);
        CFlagLock lock;
        lock.Acquire();
        EXPECT_EQ(KeGetCurrentIrql(), c.held);
        lock.Release();
        EXPECT_EQ(KeGetCurrentIrql(), c.from);
        KeLowerIrql(old);
    }
}

TEST_F(SyncTest, SpinLockRestoresTheHoldersIrql) {
    CSpinLock lock;
    lock.Acquire();
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    lock.Release();
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(SyncTest, EventsAndSemaphores) {
    LARGE_INTEGER poll{};
    CSyncEvent sync;
    EXPECT_FALSE(sync.Set());
    EXPECT_TRUE(sync.Set()) << "Set answers the state before";
    EXPECT_EQ(sync.WaitEx(Executive, KernelMode, FALSE, &poll), STATUS_WAIT_0);
    EXPECT_EQ(sync.WaitEx(Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT)
        << "a synchronization event resets itself";

    CNotificationEvent notification(TRUE);
    EXPECT_EQ(notification.Wait(), STATUS_WAIT_0);
    EXPECT_EQ(notification.Wait(), STATUS_WAIT_0);
    notification.Clear();
    EXPECT_EQ(notification.WaitEx(Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);

    CSemaphore semaphore(0, 2);
    EXPECT_EQ(semaphore.Release(), 0);
    EXPECT_EQ(semaphore.Release(), 1);
    EXPECT_EQ(semaphore.Wait(), STATUS_WAIT_0);
    EXPECT_EQ(semaphore.Wait(), STATUS_WAIT_0);
    EXPECT_EQ(semaphore.WaitEx(Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
}

TEST_F(SyncTest, InterlockedListKeepsOrderAndUnlinksAnyEntry) {
    CInterlockedList list;
    LIST_ENTRY entries[3];
    for (LIST_ENTRY& e : entries) {
        list.InsertTail(&e);
    }
    list.Unlink(&entries[1]);
    EXPECT_EQ(list.RemoveHead(), &entries[0]);
    EXPECT_EQ(list.RemoveHead(), &entries[2]);
    EXPECT_EQ(list.RemoveHead(), nullptr);
}

TEST_F(SyncTest, DpcRunsWithItsArgumentsAtDispatchLevel) {
    struct Seen {
        PVOID context = nullptr;
        PVOID argument = nullptr;
        KIRQL irql = 0;
    } seen;
    CDpc dpc(
        [](PKDPC, PVOID context, PVOID argument1, PVOID) {
            auto* s = static_cast<Seen*>(context);
            s->context = context;
            s->argument = argument1;
            s->irql = KeGetCurrentIrql();
        },
        &seen, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_TRUE(dpc.Queue(&old, nullptr));
    EXPECT_FALSE(dpc.Queue(nullptr, nullptr)) << "queued already";
    EXPECT_TRUE(dpc.Remove());
    EXPECT_TRUE(dpc.Queue(&old, nullptr));
    KeLowerIrql(old);
    EXPECT_EQ(seen.context, &seen);
    EXPECT_EQ(seen.argument, &old);
    EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
}

}  // namespace
}  // namespace zeq::os::test
