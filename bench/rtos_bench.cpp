// The stack's real-time OS layer on its hot paths: the stack lock taken and given back (by a
// thread that does not hold it, and again by its holder), a 5-word message through the L2CAP
// data queue's shape, a receive from an empty queue (what the scheduler does most), a block from
// and back to a partition. None allocates.
#include <benchmark/benchmark.h>

#include "drivers/stack/rtos/rtos.h"

namespace {

// The driver loaded once for the whole run, as a driver's load.
class Driver {
public:
    Driver() {
        MemInit(0);
        CallStaticConstructors();
    }
};

void Load() {
    static Driver driver;
}

void BM_StackLock(benchmark::State& state) {
    Load();
    for (auto _ : state) {
        Bt_Lock();
        Bt_Unlock();
    }
}
BENCHMARK(BM_StackLock);

void BM_StackLockByItsHolder(benchmark::State& state) {
    Load();
    Bt_Lock();
    for (auto _ : state) {
        Bt_Lock();
        Bt_Unlock();
    }
    Bt_Unlock();
}
BENCHMARK(BM_StackLockByItsHolder);

void BM_QueueSendReceive(benchmark::State& state) {
    Load();
    static ULONG ring[100];
    OsQueue queue{};
    Os_CreateQueue(&queue, "L2DataQ", ring, 100, kOsFixedSize, 5, kOsWaitFifo);
    ULONG message[5] = {1, 2, 3, 4, 5};
    ULONG actual = 0;
    for (auto _ : state) {
        Os_SendToQueue(&queue, message, 5, 0);
        Os_ReceiveFromQueue(&queue, message, 5, &actual, 0);
        benchmark::DoNotOptimize(message);
    }
    Os_DeleteQueue(&queue);
}
BENCHMARK(BM_QueueSendReceive);

void BM_QueueReceiveEmpty(benchmark::State& state) {
    Load();
    static ULONG ring[100];
    OsQueue queue{};
    Os_CreateQueue(&queue, "L2DataQ", ring, 100, kOsFixedSize, 5, kOsWaitFifo);
    ULONG message[5] = {};
    ULONG actual = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Os_ReceiveFromQueue(&queue, message, 5, &actual, 0));
    }
    Os_DeleteQueue(&queue);
}
BENCHMARK(BM_QueueReceiveEmpty);

void BM_PartitionAllocateFree(benchmark::State& state) {
    Load();
    static UCHAR memory[11200];
    OsPartitionPool pool{};
    Os_CreatePartitionPool(&pool, "HM_POOL", memory, sizeof(memory), 48, kOsWaitFifo);
    PVOID block = nullptr;
    for (auto _ : state) {
        Os_AllocatePartition(&pool, &block, 0);
        Os_DeallocatePartition(block);
    }
    Os_DeletePartitionPool(&pool);
}
BENCHMARK(BM_PartitionAllocateFree);

}  // namespace
