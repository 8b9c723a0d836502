#include "platform/base/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace zeq {
namespace {

int g_objects[8];

TEST(HandleTable, RegisterResolveRelease) {
    HandleTable table(16);
    const uint32_t h = table.Register(&g_objects[0]);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(table.Resolve(h), &g_objects[0]);
    EXPECT_TRUE(table.Release(h));
    EXPECT_EQ(table.Resolve(h), nullptr);
    EXPECT_FALSE(table.Release(h)) << "a second release of the same handle";
}

TEST(HandleTable, HandleZeroAndNullAreNeverValid) {
    HandleTable table(16);
    EXPECT_EQ(table.Register(nullptr), 0u);
    EXPECT_EQ(table.Resolve(0), nullptr);
    EXPECT_FALSE(table.Release(0));
    const uint32_t h = table.Register(&g_objects[0]);
    EXPECT_EQ(table.Resolve(0), nullptr);
    EXPECT_TRUE(table.Release(h));
}

TEST(HandleTable, UnknownHandlesResolveToNull) {
    HandleTable table(16);
    const uint32_t h = table.Register(&g_objects[0]);
    EXPECT_EQ(table.Resolve(h + 1), nullptr) << "a slot never used";
    EXPECT_EQ(table.Resolve(h + (1u << kHandleIndexBits)), nullptr) << "a later generation";
    EXPECT_EQ(table.Resolve(0xFFFFFFFFu), nullptr) << "beyond the capacity";
    EXPECT_FALSE(table.Release(h + 1));
    EXPECT_FALSE(table.Release(0xFFFFFFFFu));
    EXPECT_EQ(table.Resolve(h), &g_objects[0]);
}

TEST(HandleTable, StaleHandleAfterReleaseAndReuseStaysDead) {
    HandleTable table;  // full size: the released slot comes back at once all the same
    const uint32_t first = table.Register(&g_objects[0]);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(table.Release(first));
    const uint32_t second = table.Register(&g_objects[1]);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(second & ((1u << kHandleIndexBits) - 1), first & ((1u << kHandleIndexBits) - 1))
        << "the same slot, another generation";
    EXPECT_EQ(table.Resolve(first), nullptr);
    EXPECT_FALSE(table.Release(first)) << "a stale release must not end the new registration";
    EXPECT_EQ(table.Resolve(second), &g_objects[1]);
}

TEST(HandleTable, EveryGenerationOfASlotIsADifferentHandle) {
    HandleTable table(1);
    std::set<uint32_t> seen;
    for (uint32_t i = 0; i < (1u << kHandleGenerationBits); ++i) {
        const uint32_t h = table.Register(&g_objects[i % 8]);
        ASSERT_NE(h, 0u);
        EXPECT_TRUE(seen.insert(h).second) << "handle repeated after " << i << " reuses";
        ASSERT_TRUE(table.Release(h));
    }
}

// A slot that has handed out all its handle values rests while the table has unused slots; only
// then does its first value come back.
TEST(HandleTable, ASlotThroughAllGenerationsWaitsForTheUnusedSlots) {
    HandleTable table(3);
    const uint32_t first = table.Register(&g_objects[0]);
    ASSERT_TRUE(table.Release(first));
    for (uint32_t i = 1; i < (1u << kHandleGenerationBits); ++i) {
        const uint32_t h = table.Register(&g_objects[0]);
        ASSERT_EQ(h & ((1u << kHandleIndexBits) - 1), first) << "slot 1 reused at once";
        ASSERT_TRUE(table.Release(h));
    }
    const uint32_t second = table.Register(&g_objects[1]);
    const uint32_t third = table.Register(&g_objects[2]);
    EXPECT_EQ(second, 2u) << "slot 1 set aside, a slot never used instead";
    EXPECT_EQ(third, 3u);
    EXPECT_EQ(table.Resolve(first), nullptr);
    const uint32_t again = table.Register(&g_objects[3]);
    EXPECT_EQ(again, first) << "no unused slot left: slot 1 again, from its first generation";
    EXPECT_EQ(table.Resolve(again), &g_objects[3]);
    EXPECT_EQ(table.Register(&g_objects[4]), 0u);
}

// Which handle a registration hands out, as plain containers: the slot released last first (its
// next generation), then a slot never used, then one set aside after its last generation.
struct ReuseModel {
    static constexpr uint32_t kIndexMask = (1u << kHandleIndexBits) - 1;
    explicit ReuseModel(uint32_t slots) : capacity(slots) {}
    uint32_t capacity;
    uint32_t used = 0;
    std::vector<uint32_t> released, setAside;  // slots, last released at the back
    std::map<uint32_t, uint32_t> generation;   // slot: generation bits of its next handle

    // The next registration's handle; 0 when every slot is live.
    uint32_t Register() {
        uint32_t index;
        if (!released.empty()) {
            index = released.back();
            released.pop_back();
        } else if (used < capacity) {
            index = ++used;
        } else if (!setAside.empty()) {
            index = setAside.back();
            setAside.pop_back();
        } else {
            return 0;
        }
        return generation[index] | index;
    }
    void Release(uint32_t handle) {
        const uint32_t index = handle & kIndexMask;
        const uint32_t next = (handle & ~kIndexMask) + (1u << kHandleIndexBits);
        generation[index] = next;
        (next == 0 ? setAside : released).push_back(index);
    }
};

// Random register/release/resolve sequences against the model: each registration hands out the
// handle the model predicts, a live handle resolves to its own pointer, a released or forged one
// to null and its release changes nothing, registration answers 0 exactly when every slot is live
// and never a handle that is live already, and no handle value comes back before its slot has
// been through all its generations.
TEST(HandleTable, RandomSequencesAgreeWithTheModel) {
    struct Case {
        uint32_t capacity;
        uint32_t seed;
    };
    for (const Case c : {Case{1, 1}, Case{3, 2}, Case{17, 3}, Case{200, 4}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " seed " << c.seed);
        HandleTable table(c.capacity);
        ReuseModel model(c.capacity);
        std::mt19937 random(c.seed);
        std::map<uint32_t, void*> live;
        std::set<uint32_t> dead;  // released handles and forged ones
        std::map<uint32_t, uint64_t> slotIssues;  // slot index: registrations so far
        std::map<uint32_t, uint64_t> issuedAt;    // handle: its slot's registration count then
        auto pick = [&random](const auto& container) {
            auto it = container.begin();
            std::advance(it, random() % container.size());
            return *it;
        };
        for (int step = 0; step < 20000; ++step) {
            switch (random() % 4) {
                case 0:
                case 1: {
                    void* address = &g_objects[random() % 8];
                    const uint32_t h = table.Register(address);
                    ASSERT_EQ(h, model.Register()) << "step " << step;
                    ASSERT_EQ(h == 0, live.size() == c.capacity) << "step " << step;
                    if (h != 0) {
                        ASSERT_TRUE(live.emplace(h, address).second) << "a live handle again";
                        // A value comes back only after every generation of its slot.
                        const uint64_t issue = ++slotIssues[h & ((1u << kHandleIndexBits) - 1)];
                        if (const auto it = issuedAt.find(h); it != issuedAt.end()) {
                            ASSERT_GE(issue - it->second, 1u << kHandleGenerationBits) << "step " << step;
                        }
                        issuedAt[h] = issue;
                        dead.erase(h);
                    }
                    break;
                }
                case 2:
                    if (!live.empty()) {
                        const uint32_t h = pick(live).first;
                        ASSERT_TRUE(table.Release(h));
                        model.Release(h);
                        live.erase(h);
                        dead.insert(h);
                    }
                    break;
                default: {
                    const uint32_t forged = static_cast<uint32_t>(random());
                    if (live.count(forged) == 0) {
                        dead.insert(forged);
                    }
                    const uint32_t h = pick(dead);
                    ASSERT_EQ(table.Resolve(h), nullptr) << "step " << step;
                    ASSERT_FALSE(table.Release(h)) << "step " << step;
                    break;
                }
            }
            if (step % 1000 == 0) {
                for (const auto& [h, address] : live) {
                    ASSERT_EQ(table.Resolve(h), address) << "step " << step;
                }
            }
        }
    }
}

TEST(HandleTable, ExhaustionAnswersZeroAndRecovers) {
    HandleTable table(100);
    std::vector<uint32_t> handles;
    for (int i = 0; i < 100; ++i) {
        const uint32_t h = table.Register(&g_objects[i % 8]);
        ASSERT_NE(h, 0u) << i;
        handles.push_back(h);
    }
    EXPECT_EQ(table.Register(&g_objects[0]), 0u);
    EXPECT_EQ(table.Register(&g_objects[0]), 0u);
    ASSERT_TRUE(table.Release(handles[37]));
    const uint32_t again = table.Register(&g_objects[3]);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(table.Resolve(again), &g_objects[3]);
    EXPECT_EQ(table.Resolve(handles[37]), nullptr);
    EXPECT_EQ(table.Register(&g_objects[0]), 0u);
    for (size_t i = 0; i < handles.size(); ++i) {
        if (i != 37) {
            EXPECT_EQ(table.Resolve(handles[i]), &g_objects[i % 8]);
        }
    }
}

TEST(HandleTable, ProcessTableHoldsItsDocumentedCapacity) {
    std::vector<uint32_t> handles;
    handles.reserve(kHandleCapacity);
    for (;;) {
        const uint32_t h = RegisterAddress(&g_objects[handles.size() % 8]);
        if (h == 0) {
            break;
        }
        handles.push_back(h);
        ASSERT_LE(handles.size(), kHandleCapacity);
    }
    EXPECT_EQ(handles.size(), kHandleCapacity);
    EXPECT_EQ(ResolveHandle(handles.back()), &g_objects[(handles.size() - 1) % 8]);
    for (uint32_t h : handles) {
        ASSERT_TRUE(ReleaseHandle(h));
    }
    const uint32_t h = RegisterAddress(&g_objects[0]);
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(ReleaseHandle(h));
}

// Several threads register, publish, resolve and release at once, while others resolve every
// published handle. A resolve answers null or the handle's own pointer, never another one.
// `table` null means the process table.
void Churn(HandleTable* table) {
    constexpr int kOwners = 4;
    constexpr int kReaders = 4;
    constexpr int kRounds = 20000;
    constexpr int kPerOwner = 8;
    auto reg = [table](void* p) { return table ? table->Register(p) : RegisterAddress(p); };
    auto res = [table](uint32_t h) { return table ? table->Resolve(h) : ResolveHandle(h); };
    auto rel = [table](uint32_t h) { return table ? table->Release(h) : ReleaseHandle(h); };
    struct Item {
        std::atomic<uint64_t> published{0};  // handle << 32 | owner << 8 | item
    };
    static int objects[kOwners][kPerOwner];
    std::vector<Item> items(kOwners * kPerOwner);
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0}, hits{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                for (Item& item : items) {
                    const uint64_t pub = item.published.load(std::memory_order_acquire);
                    if (pub == 0) {
                        continue;
                    }
                    void* p = res(static_cast<uint32_t>(pub >> 32));
                    if (p != nullptr) {
                        hits.fetch_add(1, std::memory_order_relaxed);
                        if (p != &objects[(pub >> 8) & 0xFF][pub & 0xFF]) {
                            wrong.fetch_add(1, std::memory_order_relaxed);
                        }
                    }
                }
            }
        });
    }
    std::vector<std::thread> owners;
    for (int o = 0; o < kOwners; ++o) {
        owners.emplace_back([&, o] {
            for (int round = 0; round < kRounds; ++round) {
                const int i = round % kPerOwner;
                Item& item = items[o * kPerOwner + i];
                if (const uint64_t old = item.published.load(std::memory_order_relaxed)) {
                    // The old handle stays published while it is released: readers race its
                    // end and the slot's next registration.
                    if (!rel(static_cast<uint32_t>(old >> 32))) {
                        wrong.fetch_add(1);
                    }
                }
                const uint32_t h = reg(&objects[o][i]);
                if (h == 0 || res(h) != &objects[o][i]) {
                    wrong.fetch_add(1);
                }
                item.published.store(uint64_t{h} << 32 | uint64_t(o) << 8 | uint64_t(i),
                                     std::memory_order_release);
            }
        });
    }
    for (std::thread& t : owners) {
        t.join();
    }
    stop = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(hits.load(), 0);
    for (Item& item : items) {
        EXPECT_TRUE(rel(static_cast<uint32_t>(item.published.load() >> 32)));
    }
}

TEST(HandleTable, ConcurrentUseOfTheProcessTable) {
    Churn(nullptr);
}

TEST(HandleTable, ConcurrentUseWithImmediateReuse) {
    HandleTable table(4 * 8 + 4);  // barely more slots than live handles: reuse at once
    Churn(&table);
}

// Threads release the same handle at once, round after round: exactly one release wins and the
// slot goes back once (twice would hand it to two registrations at the same time).
TEST(HandleTable, RacingReleasesOfOneHandleEndItOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    constexpr uint32_t kCapacity = 4;
    HandleTable table(kCapacity);
    std::atomic<uint32_t> target{0};
    std::atomic<int> wins{0};
    std::barrier sync(kThreads + 1);
    std::vector<std::thread> racers;
    for (int t = 0; t < kThreads; ++t) {
        racers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                sync.arrive_and_wait();  // the round's handle is registered
                if (table.Release(target.load())) {
                    wins.fetch_add(1);
                }
                sync.arrive_and_wait();  // every racer has tried
            }
        });
    }
    int roundsWithOneWinner = 0;
    for (int round = 0; round < kRounds; ++round) {
        target = table.Register(&g_objects[round % 8]);
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        roundsWithOneWinner += wins.exchange(0) == 1 ? 1 : 0;
    }
    for (std::thread& t : racers) {
        t.join();
    }
    EXPECT_EQ(roundsWithOneWinner, kRounds);
    std::set<uint32_t> slots;
    for (uint32_t i = 0; i < kCapacity; ++i) {
        slots.insert(table.Register(&g_objects[i]) & ((1u << kHandleIndexBits) - 1));
    }
    EXPECT_EQ(slots.size(), kCapacity) << "a slot handed to two registrations";
    EXPECT_EQ(slots.count(0), 0u);
    EXPECT_EQ(table.Register(&g_objects[0]), 0u);
}

}  // namespace
}  // namespace zeq
