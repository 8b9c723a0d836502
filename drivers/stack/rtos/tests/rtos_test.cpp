// Partition pools, queues, pipes, event groups and the memory and string routines.
#include "drivers/stack/rtos/rtos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "drivers/stack/rtos/blockpool.h"
#include "os/tests/driver_fixture.h"

namespace zeq::stack::test {
namespace {

using Words = std::vector<ULONG>;
using Bytes = std::vector<UCHAR>;

class RtosTest : public os::test::DriverTest {};

// ---- partition pools

struct PoolSize {
    ULONG memorySize, blockSize, blocks;
};

class PoolSizeTest : public RtosTest, public ::testing::WithParamInterface<PoolSize> {};

TEST_P(PoolSizeTest, HoldsWholeStridesOnly) {
    const PoolSize size = GetParam();
    std::vector<UCHAR> memory(size.memorySize);
    OsPartitionPool pool{};
    ASSERT_EQ(Os_CreatePartitionPool(&pool, "HM_POOL", memory.data(), size.memorySize,
                                     size.blockSize, kOsWaitFifo),
              kOsOk);
    std::vector<PVOID> blocks;
    PVOID block = nullptr;
    while (Os_AllocatePartition(&pool, &block, 0) == kOsOk) {
        blocks.push_back(block);
    }
    EXPECT_EQ(blocks.size(), size.blocks);
    EXPECT_EQ(Os_AllocatePartition(&pool, &block, 0), kOsNoBlock);
    // Every block lies inside the memory, behind its header, apart from the others.
    const ULONG stride = ((size.blockSize + 3) & ~3u) + 8;
    for (PVOID b : blocks) {
        const auto offset = static_cast<PUCHAR>(b) - memory.data();
        EXPECT_EQ((offset - 8) % stride, 0u);
        EXPECT_LE(offset + size.blockSize, size.memorySize);
    }
    ASSERT_EQ(Os_DeallocatePartition(blocks.front()), kOsOk);
    EXPECT_EQ(Os_AllocatePartition(&pool, &block, 0), kOsOk);
    EXPECT_EQ(block, blocks.front());
    EXPECT_EQ(Os_DeletePartitionPool(&pool), kOsOk);
}

INSTANTIATE_TEST_SUITE_P(Strides, PoolSizeTest,
                         ::testing::Values(PoolSize{11200, 48, 200}, PoolSize{880, 36, 20},
                                           PoolSize{6400, 312, 20}, PoolSize{56, 48, 1},
                                           PoolSize{111, 48, 1}, PoolSize{12, 1, 1}));

TEST_F(RtosTest, PoolCreationChecksInOrder) {
    UCHAR memory[64];
    OsPartitionPool pool{};
    EXPECT_EQ(Os_CreatePartitionPool(nullptr, "P", memory, 64, 8, kOsWaitFifo), kOsNotPartition);
    EXPECT_EQ(Os_CreatePartitionPool(&pool, "P", nullptr, 64, 8, 99), kOsNoMemory);
    EXPECT_EQ(Os_CreatePartitionPool(&pool, "P", memory, 64, 0, 99), kOsBadSize);
    EXPECT_EQ(Os_CreatePartitionPool(&pool, "P", memory, 15, 8, 99), kOsBadSize);
    EXPECT_EQ(Os_CreatePartitionPool(&pool, "P", memory, 64, 8, 7), kOsBadWait);
    ASSERT_EQ(Os_CreatePartitionPool(&pool, "P", memory, 64, 8, kOsWaitPriority), kOsOk);
    EXPECT_EQ(Os_CreatePartitionPool(&pool, "P", memory, 64, 8, kOsWaitFifo), kOsNotPartition);
    EXPECT_EQ(std::memcmp(pool.name, "P\0\0\0\0\0\0\0", 8), 0);

    PVOID block = nullptr;
    EXPECT_EQ(Os_AllocatePartition(&pool, nullptr, 0), kOsBadPointer);
    EXPECT_EQ(Os_AllocatePartition(&pool, &block, 1), kOsBadWait);
    EXPECT_EQ(Os_DeletePartitionPool(&pool), kOsOk);
    EXPECT_EQ(Os_DeletePartitionPool(&pool), kOsNotPartition);
    EXPECT_EQ(Os_AllocatePartition(&pool, &block, 0), kOsNotPartition);
}

// A block the pool did not hand out, or whose pool is gone, is refused and the pool is unchanged.
TEST_F(RtosTest, DeallocateRefusesWhatNoLivePoolHandedOut) {
    UCHAR memory[3 * 16];
    OsPartitionPool pool{};
    ASSERT_EQ(Os_CreatePartitionPool(&pool, "PM_POOL", memory, sizeof(memory), 8, kOsWaitFifo),
              kOsOk);
    PVOID a = nullptr, b = nullptr;
    ASSERT_EQ(Os_AllocatePartition(&pool, &a, 0), kOsOk);
    ASSERT_EQ(Os_AllocatePartition(&pool, &b, 0), kOsOk);
    ASSERT_EQ(pool.freeCount, 1u);

    // Freed twice: the second is refused, also for the block that became the end of the list.
    ASSERT_EQ(Os_DeallocatePartition(a), kOsOk);
    EXPECT_EQ(Os_DeallocatePartition(a), kOsBadPointer);
    PVOID c = nullptr;
    ASSERT_EQ(Os_AllocatePartition(&pool, &c, 0), kOsOk);
    ASSERT_EQ(Os_AllocatePartition(&pool, &c, 0), kOsOk);  // the last free block
    ASSERT_EQ(Os_DeallocatePartition(c), kOsOk);
    EXPECT_EQ(Os_DeallocatePartition(c), kOsBadPointer);

    UCHAR foreign[16] = {};
    EXPECT_EQ(Os_DeallocatePartition(foreign + 8), kOsBadPointer);
    EXPECT_EQ(Os_DeallocatePartition(nullptr), kOsBadPointer);
    EXPECT_EQ(pool.freeCount, 1u);

    // The pool deleted and created again: blocks of its former life are refused.
    ASSERT_EQ(Os_DeletePartitionPool(&pool), kOsOk);
    EXPECT_EQ(Os_DeallocatePartition(b), kOsBadPointer);
    ASSERT_EQ(Os_CreatePartitionPool(&pool, "PM_POOL", memory, sizeof(memory), 8, kOsWaitFifo),
              kOsOk);
    EXPECT_EQ(Os_DeallocatePartition(b), kOsBadPointer);
    EXPECT_EQ(pool.freeCount, 3u);
    EXPECT_EQ(Os_DeletePartitionPool(&pool), kOsOk);
}

// The shared event blocks come from "PM_POOL" only while the PLCI layer has it created.
TEST_F(RtosTest, SharedBlocksComeFromThePlciPartition) {
    EXPECT_EQ(Bt_AllocBlock(), nullptr);
    std::vector<UCHAR> memory(6400);
    ASSERT_EQ(Os_CreatePartitionPool(&g_pmPool, "PM_POOL", memory.data(), 6400, kPmBlockSize,
                                     kOsWaitFifo),
              kOsOk);
    std::vector<PVOID> blocks;
    while (PVOID block = Bt_AllocBlock()) {
        blocks.push_back(block);
    }
    EXPECT_EQ(blocks.size(), 20u);
    Bt_FreeBlock(blocks.back());
    EXPECT_EQ(Bt_AllocBlock(), blocks.back());
    Bt_FreeBlock(nullptr);
    ASSERT_EQ(Os_DeletePartitionPool(&g_pmPool), kOsOk);
    EXPECT_EQ(Bt_AllocBlock(), nullptr);
}

// ---- queues and pipes

int Create(OsQueue* queue, ULONG* ring, ULONG capacity, ULONG type, ULONG size, ULONG option) {
    return Os_CreateQueue(queue, "L2DataQ", ring, capacity, type, size, option);
}
int Create(OsPipe* pipe, UCHAR* ring, ULONG capacity, ULONG type, ULONG size, ULONG option) {
    return Os_CreatePipe(pipe, "L2DataQ", ring, capacity, type, size, option);
}
int Delete(OsQueue* queue) {
    return Os_DeleteQueue(queue);
}
int Delete(OsPipe* pipe) {
    return Os_DeletePipe(pipe);
}

struct CreateCase {
    bool noObject, noRing;
    ULONG capacity, type, size, option;
    int queueResult, pipeResult;
};

// Each case passes the checks made before the one it fails; the last succeeds, and a second
// create on the live object is refused until it is deleted.
template <typename Element>
void CheckCreation(int CreateCase::*result, int notMine) {
    const CreateCase cases[] = {
        {true, false, 16, kOsFixedSize, 4, kOsWaitFifo, kOsNotQueue, kOsNotPipe},
        {false, true, 16, 1, 4, 99, kOsNoMemory, kOsNoMemory},
        {false, false, 0, 1, 4, 99, kOsBadSize, kOsBadSize},
        {false, false, 16, 1, 0, 99, kOsBadSize, kOsBadSize},
        {false, false, 3, kOsFixedSize, 4, 99, kOsBadSize, kOsBadSize},
        {false, false, 4, kOsVariableSize, 4, 99, kOsBadSize, kOsBadSize},
        {false, false, 7, kOsVariableSize, 4, 99, kOsBadWait, kOsBadSize},  // a pipe needs 4 + 4
        {false, false, 16, 8, 4, 99, kOsBadMessageType, kOsBadMessageType},
        {false, false, 16, kOsVariableSize, 4, 99, kOsBadWait, kOsBadWait},
        {false, false, 16, kOsVariableSize, 4, kOsWaitPriority, kOsOk, kOsOk},
    };
    Element ring[16];
    OsRing<Element> object{};
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(Create(c.noObject ? nullptr : &object, c.noRing ? nullptr : ring, c.capacity,
                         c.type, c.size, c.option),
                  c.*result);
    }
    EXPECT_EQ(std::memcmp(object.name, "L2DataQ", 8), 0);
    EXPECT_EQ(Create(&object, ring, 16, kOsFixedSize, 4, kOsWaitFifo), notMine);
    EXPECT_EQ(Delete(&object), kOsOk);
    EXPECT_EQ(Delete(&object), notMine);
    EXPECT_EQ(Create(&object, ring, 16, kOsFixedSize, 4, kOsWaitFifo), kOsOk);
    EXPECT_EQ(Delete(&object), kOsOk);
}

TEST_F(RtosTest, QueueAndPipeCreationCheckInOrder) {
    CheckCreation<ULONG>(&CreateCase::queueResult, kOsNotQueue);
    CheckCreation<UCHAR>(&CreateCase::pipeResult, kOsNotPipe);
}

// The L2CAP data queue: 100 words of 5-word messages.
TEST_F(RtosTest, FixedQueueHoldsWholeMessagesInOrder) {
    ULONG ring[100];
    OsQueue queue{};
    ASSERT_EQ(Os_CreateQueue(&queue, "L2DataQ", ring, 100, kOsFixedSize, 5, kOsWaitFifo), kOsOk);
    for (ULONG i = 0; i < 20; ++i) {
        const ULONG message[5] = {i, i + 1, i + 2, i + 3, i + 4};
        ASSERT_EQ(Os_SendToQueue(&queue, message, 5, 0), kOsOk) << i;
    }
    const ULONG extra[5] = {};
    EXPECT_EQ(Os_SendToQueue(&queue, extra, 5, 0), kOsQueueFull);
    EXPECT_EQ(Os_SendToQueue(&queue, extra, 4, 0), kOsBadSize);
    EXPECT_EQ(Os_SendToQueue(&queue, extra, 5, 1), kOsBadWait);
    EXPECT_EQ(Os_SendToQueue(&queue, nullptr, 5, 0), kOsBadPointer);
    for (ULONG i = 0; i < 20; ++i) {
        ULONG message[5] = {};
        ULONG actual = 0;
        ASSERT_EQ(Os_ReceiveFromQueue(&queue, message, 5, &actual, 0), kOsOk);
        EXPECT_EQ(actual, 5u);
        EXPECT_EQ(message[0], i);
        EXPECT_EQ(message[4], i + 4);
    }
    ULONG message[5];
    ULONG actual = 0;
    EXPECT_EQ(Os_ReceiveFromQueue(&queue, message, 5, &actual, 0), kOsQueueEmpty);
    EXPECT_EQ(Os_ReceiveFromQueue(&queue, message, 5, nullptr, 0), kOsBadPointer);
    EXPECT_EQ(queue.freeSpace, 100u);
    EXPECT_EQ(Os_DeleteQueue(&queue), kOsOk);
    EXPECT_EQ(Os_SendToQueue(&queue, extra, 5, 0), kOsNotQueue);
    EXPECT_EQ(Os_ReceiveFromQueue(&queue, message, 5, &actual, 0), kOsNotQueue);
}

TEST_F(RtosTest, VariableQueueMessageStartingInTheLastWordWraps) {
    ULONG ring[8] = {};
    OsQueue queue{};
    ASSERT_EQ(Os_CreateQueue(&queue, "HCI_List", ring, 8, kOsVariableSize, 4, kOsWaitFifo), kOsOk);
    // Move both pointers to the last word: messages of 4 and 1 words, each behind its length word.
    const ULONG filler[4] = {9, 9, 9, 9};
    ULONG buffer[4];
    ULONG actual = 0;
    for (ULONG words : {4u, 1u}) {
        ASSERT_EQ(Os_SendToQueue(&queue, filler, words, 0), kOsOk);
        ASSERT_EQ(Os_ReceiveFromQueue(&queue, buffer, 4, &actual, 0), kOsOk);
    }
    ASSERT_EQ(queue.write, ring + 7);
    const ULONG message[3] = {0xA1, 0xA2, 0xA3};
    ASSERT_EQ(Os_SendToQueue(&queue, message, 3, 0), kOsOk);
    EXPECT_EQ(ring[7], 3u);  // the length word in the last word
    EXPECT_EQ(ring[0], 0xA1u);
    EXPECT_EQ(ring[2], 0xA3u);
    ASSERT_EQ(Os_ReceiveFromQueue(&queue, buffer, 4, &actual, 0), kOsOk);
    EXPECT_EQ(actual, 3u);
    EXPECT_EQ(Words(buffer, buffer + 3), Words({0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(queue.freeSpace, 8u);
    EXPECT_EQ(Os_DeleteQueue(&queue), kOsOk);
}

TEST_F(RtosTest, SendToFrontIsReceivedNext) {
    for (ULONG type : {kOsFixedSize, kOsVariableSize}) {
        SCOPED_TRACE(type);
        ULONG ring[9];
        OsQueue queue{};
        ASSERT_EQ(Os_CreateQueue(&queue, "NM_QUEUE", ring, 9, type, 2, kOsWaitFifo), kOsOk);
        const ULONG a[2] = {0xA, 0xA}, b[2] = {0xB, 0xB}, c[2] = {0xC, 0xC};
        ASSERT_EQ(Os_SendToQueue(&queue, a, 2, 0), kOsOk);
        ASSERT_EQ(Os_SendToQueue(&queue, b, 2, 0), kOsOk);
        ASSERT_EQ(Os_SendToFrontOfQueue(&queue, c, 2, 0), kOsOk);
        for (ULONG expected : {0xCu, 0xAu, 0xBu}) {
            ULONG buffer[2] = {};
            ULONG actual = 0;
            ASSERT_EQ(Os_ReceiveFromQueue(&queue, buffer, 2, &actual, 0), kOsOk);
            EXPECT_EQ(buffer[0], expected);
        }
        EXPECT_EQ(Os_DeleteQueue(&queue), kOsOk);
    }
}

TEST_F(RtosTest, VariablePipePadsToWholeWords) {
    UCHAR ring[16] = {};
    OsPipe pipe{};
    ASSERT_EQ(Os_CreatePipe(&pipe, "SCO_PIPE", ring, 18, kOsVariableSize, 8, kOsWaitFifo), kOsOk);
    EXPECT_EQ(pipe.freeSpace, 16u);  // the capacity rounded down to a multiple of 4
    const UCHAR message[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(Os_SendToPipe(&pipe, message, 5, 0), kOsOk);
    EXPECT_EQ(pipe.write, ring + 12);  // length word, 5 bytes, 3 skipped
    EXPECT_EQ(pipe.freeSpace, 4u);
    EXPECT_EQ(Os_SendToPipe(&pipe, message, 1, 0), kOsPipeFull);
    UCHAR buffer[8] = {};
    ULONG actual = 0;
    ASSERT_EQ(Os_ReceiveFromPipe(&pipe, buffer, 8, &actual, 0), kOsOk);
    EXPECT_EQ(actual, 5u);
    EXPECT_EQ(Bytes(buffer, buffer + 5), Bytes(message, message + 5));
    EXPECT_EQ(pipe.freeSpace, 16u);
    EXPECT_EQ(Os_ReceiveFromPipe(&pipe, buffer, 8, &actual, 0), kOsPipeEmpty);
    EXPECT_EQ(Os_DeletePipe(&pipe), kOsOk);
    EXPECT_EQ(Os_SendToPipe(&pipe, message, 5, 0), kOsNotPipe);
}

// A message longer than the caller's buffer is refused and kept, never copied past the buffer.
TEST_F(RtosTest, ReceiveIntoASmallerBufferKeepsTheMessage) {
    ULONG words[8];
    OsQueue queue{};
    ASSERT_EQ(Os_CreateQueue(&queue, "PLCI_EVQ", words, 8, kOsVariableSize, 4, kOsWaitFifo), kOsOk);
    const ULONG message[3] = {1, 2, 3};
    ASSERT_EQ(Os_SendToQueue(&queue, message, 3, 0), kOsOk);
    ULONG small[3] = {0, 0, 0xDEAD};
    ULONG actual = 77;
    EXPECT_EQ(Os_ReceiveFromQueue(&queue, small, 2, &actual, 0), kOsBadSize);
    EXPECT_EQ(small[2], 0xDEADu);
    EXPECT_EQ(actual, 77u);
    EXPECT_EQ(queue.count, 1u);
    EXPECT_EQ(Os_ReceiveFromQueue(&queue, small, 3, &actual, 0), kOsOk);
    EXPECT_EQ(Words(small, small + 3), Words({1, 2, 3}));
    EXPECT_EQ(Os_DeleteQueue(&queue), kOsOk);

    UCHAR bytes[32];
    OsPipe pipe{};
    ASSERT_EQ(Os_CreatePipe(&pipe, "P", bytes, 32, kOsVariableSize, 10, kOsWaitFifo), kOsOk);
    const UCHAR data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(Os_SendToPipe(&pipe, data, 9, 0), kOsOk);
    UCHAR buffer[9] = {};
    EXPECT_EQ(Os_ReceiveFromPipe(&pipe, buffer, 8, &actual, 0), kOsBadSize);
    EXPECT_EQ(buffer[8], 0);
    EXPECT_EQ(Os_ReceiveFromPipe(&pipe, buffer, 9, &actual, 0), kOsOk);
    EXPECT_EQ(actual, 9u);
    EXPECT_EQ(Os_DeletePipe(&pipe), kOsOk);
}

int Send(OsQueue* queue, const ULONG* message, ULONG units, bool front) {
    return front ? Os_SendToFrontOfQueue(queue, message, units, 0)
                 : Os_SendToQueue(queue, message, units, 0);
}
int Send(OsPipe* pipe, const UCHAR* message, ULONG units, bool) {
    return Os_SendToPipe(pipe, message, units, 0);
}
int Receive(OsQueue* queue, ULONG* buffer, ULONG units, PULONG actual) {
    return Os_ReceiveFromQueue(queue, buffer, units, actual, 0);
}
int Receive(OsPipe* pipe, UCHAR* buffer, ULONG units, PULONG actual) {
    return Os_ReceiveFromPipe(pipe, buffer, units, actual, 0);
}

// Random traffic through small rings against a model: every message comes back whole and in
// order across every wrap, and full and empty are reported exactly when the model says so.
template <typename Element>
void RunAgainstModel(OsRing<Element>* ring, bool front, ULONG (*footprint)(ULONG)) {
    const ULONG messageSize = ring->messageSize;
    std::mt19937 random(7);
    std::deque<std::vector<Element>> model;
    ULONG free = ring->freeSpace;
    for (int step = 0; step < 4000; ++step) {
        if (random() % 2 == 0) {
            const ULONG units = ring->fixedSize != 0 ? messageSize : 1 + random() % messageSize;
            std::vector<Element> message(units);
            for (Element& e : message) {
                e = static_cast<Element>(random());
            }
            const bool toFront = front && random() % 3 == 0;
            const int result = Send(ring, message.data(), units, toFront);
            if (footprint(units) > free) {
                ASSERT_LT(result, 0);
                continue;
            }
            ASSERT_EQ(result, kOsOk) << step;
            free -= footprint(units);
            toFront ? model.push_front(message) : model.push_back(message);
        } else {
            std::vector<Element> buffer(messageSize);
            ULONG actual = 0;
            const int result = Receive(ring, buffer.data(), messageSize, &actual);
            if (model.empty()) {
                ASSERT_LT(result, 0);
                continue;
            }
            ASSERT_EQ(result, kOsOk) << step;
            buffer.resize(actual);
            ASSERT_EQ(buffer, model.front()) << step;
            free += footprint(actual);
            model.pop_front();
        }
        ASSERT_EQ(ring->freeSpace, free);
        ASSERT_EQ(ring->count, model.size());
    }
}

TEST_F(RtosTest, RingsKeepEveryMessageWholeAcrossWraps) {
    ULONG words[23];
    OsQueue queue{};
    ASSERT_EQ(Os_CreateQueue(&queue, "V", words, 23, kOsVariableSize, 5, kOsWaitFifo), kOsOk);
    RunAgainstModel<ULONG>(&queue, true, [](ULONG n) { return n + 1; });
    Os_DeleteQueue(&queue);

    ASSERT_EQ(Os_CreateQueue(&queue, "F", words, 23, kOsFixedSize, 3, kOsWaitFifo), kOsOk);
    EXPECT_EQ(queue.freeSpace, 21u);
    RunAgainstModel<ULONG>(&queue, true, [](ULONG n) { return n; });
    Os_DeleteQueue(&queue);

    UCHAR bytes[45];
    OsPipe pipe{};
    ASSERT_EQ(Os_CreatePipe(&pipe, "V", bytes, 45, kOsVariableSize, 9, kOsWaitFifo), kOsOk);
    EXPECT_EQ(pipe.freeSpace, 44u);
    RunAgainstModel<UCHAR>(&pipe, false, [](ULONG n) { return 4 + ((n + 3) & ~3u); });
    Os_DeletePipe(&pipe);

    ASSERT_EQ(Os_CreatePipe(&pipe, "F", bytes, 45, kOsFixedSize, 7, kOsWaitFifo), kOsOk);
    EXPECT_EQ(pipe.freeSpace, 42u);
    RunAgainstModel<UCHAR>(&pipe, false, [](ULONG n) { return n; });
    Os_DeletePipe(&pipe);
}

TEST_F(RtosTest, ResetDropsEveryMessage) {
    ULONG ring[6];
    OsQueue queue{};
    ASSERT_EQ(Os_CreateQueue(&queue, "Q", ring, 6, kOsVariableSize, 2, kOsWaitFifo), kOsOk);
    const ULONG message[2] = {1, 2};
    ASSERT_EQ(Os_SendToQueue(&queue, message, 2, 0), kOsOk);
    ASSERT_EQ(Os_SendToQueue(&queue, message, 1, 0), kOsOk);
    ASSERT_EQ(Os_ResetQueue(&queue), kOsOk);
    EXPECT_EQ(queue.count, 0u);
    EXPECT_EQ(queue.freeSpace, 6u);
    EXPECT_EQ(queue.read, ring);
    EXPECT_EQ(queue.write, ring);
    ULONG actual = 0;
    EXPECT_EQ(Os_ReceiveFromQueue(&queue, ring, 2, &actual, 0), kOsQueueEmpty);
    EXPECT_EQ(Os_DeleteQueue(&queue), kOsOk);
    EXPECT_EQ(Os_ResetQueue(&queue), kOsNotQueue);
}

// ---- event groups

TEST_F(RtosTest, EventGroupRetrieveAndSet) {
    OsEventGroup group{};
    ULONG flags = 0xFFFF;
    EXPECT_EQ(Os_SetEvents(&group, 1, kOsEventsOr), kOsNotEventGroup);
    ASSERT_EQ(Os_CreateEventGroup(&group, "L2CAP_EV"), kOsOk);
    EXPECT_EQ(Os_CreateEventGroup(&group, "L2CAP_EV"), kOsNotEventGroup);
    ASSERT_EQ(Os_SetEvents(&group, 0x1, kOsEventsOr), kOsOk);

    EXPECT_EQ(Os_RetrieveEvents(&group, 0x3, kOsEventsAll, &flags, 0), kOsNoEvents);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(Os_RetrieveEvents(&group, 0x3, kOsEventsAny, &flags, 0), kOsOk);
    EXPECT_EQ(flags, 0x1u);
    EXPECT_EQ(group.flags, 0x1u);
    EXPECT_EQ(Os_RetrieveEvents(&group, 0x3, kOsEventsAnyConsume, &flags, 0), kOsOk);
    EXPECT_EQ(group.flags, 0u);

    ASSERT_EQ(Os_SetEvents(&group, 0x7, kOsEventsOr), kOsOk);
    EXPECT_EQ(Os_RetrieveEvents(&group, 0x3, kOsEventsAllConsume, &flags, 0), kOsOk);
    EXPECT_EQ(flags, 0x7u);
    EXPECT_EQ(group.flags, 0x4u);
    ASSERT_EQ(Os_SetEvents(&group, 0x8, kOsEventsOr), kOsOk);
    ASSERT_EQ(Os_SetEvents(&group, 0x8, kOsEventsAnd), kOsOk);
    EXPECT_EQ(group.flags, 0x8u);

    EXPECT_EQ(Os_SetEvents(&group, 1, 1), kOsBadEventOperation);
    EXPECT_EQ(Os_SetEvents(&group, 1, 0x100), kOsOk);  // only the low byte is the operation
    EXPECT_EQ(Os_RetrieveEvents(&group, 1, 4, &flags, 0), kOsBadEventOperation);
    EXPECT_EQ(Os_RetrieveEvents(&group, 1, 0, &flags, 1), kOsBadWait);
    EXPECT_EQ(Os_RetrieveEvents(&group, 1, 0, nullptr, 0), kOsBadPointer);
    EXPECT_EQ(Os_DeleteEventGroup(&group), kOsOk);
    EXPECT_EQ(Os_RetrieveEvents(&group, 1, 0, &flags, 0), kOsNotEventGroup);
    EXPECT_EQ(Os_DeleteEventGroup(&group), kOsNotEventGroup);
}

// ---- memory and strings

TEST(RtosStrings, AtoI) {
    struct Case {
        const char* text;
        int value;
    };
    for (const Case& c : {Case{"42", 42}, Case{" \t-17x", -17}, Case{"+8", 8}, Case{"", 0},
                          Case{"abc", 0}, Case{"- 1", 0}, Case{"007", 7}}) {
        EXPECT_EQ(Os_AtoI(c.text), c.value) << c.text;
    }
}

TEST(RtosStrings, StrNCmpStopsAtLengthOrZero) {
    struct Case {
        const char* a;
        const char* b;
        ULONG length;
        int sign;
    };
    for (const Case& c :
         {Case{"abc", "abd", 2, 0}, Case{"abc", "abd", 3, -1}, Case{"ab", "ab", 9, 0},
          Case{"x", "y", 0, 0}, Case{"\xE0", "a", 1, 1}, Case{"ab", "abc", 3, -1}}) {
        const int result = Os_StrNCmp(c.a, c.b, c.length);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " " << c.b << " " << c.length;
    }
}

TEST(RtosStrings, StrNCopyFillsWithZeros) {
    char out[8];
    std::memset(out, 'x', sizeof(out));
    Os_StrNCopy(out, "abc", 6);
    EXPECT_EQ(std::memcmp(out, "abc\0\0\0xx", 8), 0);
    Os_StrNCopy(out, "abcdefghij", 8);
    EXPECT_EQ(std::memcmp(out, "abcdefgh", 8), 0);
}

TEST_F(RtosTest, CallocZeroFillsAndRefusesOverflow) {
    auto* block = static_cast<PUCHAR>(Os_Calloc(3, 7));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block, block + 21), Bytes(21, 0));
    EXPECT_EQ(Os_Free(block), 0);
    EXPECT_EQ(Os_Free(nullptr), 0);
    EXPECT_EQ(Os_Calloc(0x10000, 0x10001), nullptr);
}

}  // namespace
}  // namespace zeq::stack::test
