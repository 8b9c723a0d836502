#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "client/core/NodePool.h"

namespace {

constexpr size_t kNodeBytes = 1000;
constexpr size_t kChunkBytes = 64 * 1024;

// Takes `count` nodes, each filled with its own index.
std::vector<void*> Take(CNodePool& pool, size_t count, size_t first = 0) {
    std::vector<void*> nodes;
    for (size_t i = 0; i < count; ++i) {
        void* node = pool.Allocate();
        EXPECT_NE(node, nullptr);
        std::memset(node, static_cast<int>((first + i) & 0xFF), kNodeBytes);
        nodes.push_back(node);
    }
    return nodes;
}

void GiveBack(CNodePool& pool, const std::vector<void*>& nodes) {
    for (void* node : nodes) {
        pool.Free(node);
    }
}

TEST(NodePool, ManyNodesAliveAcrossChunksKeepTheirBytes) {
    CNodePool pool(kNodeBytes, kChunkBytes);
    const size_t perChunk = pool.NodesPerChunk();
    ASSERT_GT(perChunk, 10u);
    ASSERT_LE(perChunk * kNodeBytes, kChunkBytes);
    const std::vector<void*> nodes = Take(pool, 3 * perChunk + 1);
    EXPECT_EQ(pool.ChunkCount(), 4u);
    EXPECT_EQ(std::set<void*>(nodes.begin(), nodes.end()).size(), nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto* bytes = static_cast<const uint8_t*>(nodes[i]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % alignof(std::max_align_t), 0u);
        ASSERT_EQ(bytes[0], i & 0xFF) << i;
        ASSERT_EQ(bytes[kNodeBytes - 1], i & 0xFF) << i;
    }
    GiveBack(pool, nodes);
}

TEST(NodePool, FreedNodesAreTakenBeforeANewChunk) {
    CNodePool pool(kNodeBytes, kChunkBytes);
    const size_t perChunk = pool.NodesPerChunk();
    std::vector<void*> nodes = Take(pool, 2 * perChunk);  // two full chunks
    ASSERT_EQ(pool.ChunkCount(), 2u);
    // Nodes freed in either chunk come back before a third chunk is taken.
    const std::vector<void*> freed = {nodes[3], nodes[perChunk + 5], nodes[perChunk - 1]};
    GiveBack(pool, freed);
    std::set<void*> again;
    for (size_t i = 0; i < freed.size(); ++i) {
        again.insert(pool.Allocate());
    }
    EXPECT_EQ(again, std::set<void*>(freed.begin(), freed.end()));
    EXPECT_EQ(pool.ChunkCount(), 2u);
    void* third = pool.Allocate();
    EXPECT_EQ(pool.ChunkCount(), 3u);
    nodes.push_back(third);
    GiveBack(pool, nodes);
}

// What a burst leaves behind once all its nodes are free: the reserve, or one empty chunk.
TEST(NodePool, ChunksBeyondTheReserveGoBackWhenEmpty) {
    struct Case {
        size_t reserve;
        size_t burstChunks;
        size_t left;
    };
    for (const Case c : {Case{0, 5, 1}, Case{1, 5, 1}, Case{2, 5, 2}, Case{2, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << "reserve " << c.reserve << ", burst " << c.burstChunks);
        CNodePool pool(kNodeBytes, kChunkBytes, c.reserve);
        const std::vector<void*> burst = Take(pool, c.burstChunks * pool.NodesPerChunk());
        EXPECT_EQ(pool.ChunkCount(), c.burstChunks);
        GiveBack(pool, burst);
        EXPECT_EQ(pool.ChunkCount(), c.left);
        // The next burst reuses what stayed, and gives back again.
        GiveBack(pool, Take(pool, c.burstChunks * pool.NodesPerChunk()));
        EXPECT_EQ(pool.ChunkCount(), c.left);
    }
}

// A queue swinging across a chunk's edge keeps the chunk it empties while no other is empty.
TEST(NodePool, SwingingAcrossAChunksEdgeKeepsTheChunk) {
    CNodePool pool(kNodeBytes, kChunkBytes, 1);
    const std::vector<void*> full = Take(pool, pool.NodesPerChunk());
    for (int swing = 0; swing < 3; ++swing) {
        void* over = pool.Allocate();
        ASSERT_NE(over, nullptr);
        EXPECT_EQ(pool.ChunkCount(), 2u);
        pool.Free(over);
        EXPECT_EQ(pool.ChunkCount(), 2u);
    }
    GiveBack(pool, full);  // now the other chunk is empty too
    EXPECT_EQ(pool.ChunkCount(), 1u);
}

TEST(NodePool, MakesAndDestroysObjectsInItsNodes) {
    struct Counted {
        explicit Counted(int& live) : live(live) { ++live; }
        ~Counted() { --live; }
        int& live;
        char payload[200];
    };
    int live = 0;
    CNodePool pool(sizeof(Counted), kChunkBytes);
    Counted* a = pool.New<Counted>(live);
    Counted* b = pool.New<Counted>(live);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(live, 2);
    pool.Delete(a);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(pool.New<Counted>(live), a);  // the freed node again
    pool.Delete(a);
    pool.Delete(b);
    EXPECT_EQ(live, 0);
    struct TooLarge {
        char bytes[kChunkBytes];
    };
    EXPECT_EQ(pool.New<TooLarge>(), nullptr);
}

}  // namespace
