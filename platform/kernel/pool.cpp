// Pool: blocks from the C heap, accounted per tag, with a leak report and fault injection.
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/base/trace.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/ex.h"
#include "platform/kernel/testing.h"

namespace zeq::kernel {
namespace {

const TraceTag kPoolTrace("pool");

constexpr ULONG kTagNone = 0x656E6F4E;          // "None"
// PlainTag clears this bit on every tag that comes in, so 0xE56E6F4E and 0x656E6F4E are accounted
// as one tag and either frees the other's block.
constexpr ULONG kProtectedTagBit = 0x80000000;  // ignored when tags are compared

// What is kept about an outstanding block. The size and tag let FreeBlock undo exactly what the
// allocation added to the usage, and the serial gives blocks an order in time that their addresses
// do not.
struct BlockInfo {
    uint64_t size;
    ULONG tag;
    POOL_TYPE type;
    uint64_t serial;
};

// The skip count runs down before the fail count does. With skip 2 and fail 1, two matching
// allocations succeed, the third answers null, and from then on fail is 0 and the plan has no
// effect.
struct FaultPlan {
    uint64_t skip = 0;  // matching allocations still to succeed before the failures
    uint64_t fail = 0;  // matching allocations still to fail
    ULONG tag = 0;      // 0: every allocation matches
};

// The lock guards every other field. The blocks and the usage change together under it: each entry
// in blocks is counted once in the usage of its tag, and FreeBlock relies on that.
struct Pool {
    std::mutex lock;
    std::unordered_map<const void*, BlockInfo> blocks;
    std::map<ULONG, zeq::PoolTagUsage> usage;
    // Starts at 1, so a mark of 0 selects every outstanding block.
    uint64_t nextSerial = 1;
    FaultPlan faults;
    // Runs on over successive plans; PoolClearFailures does not reset it.
    uint64_t injected = 0;
};

Pool& ThePool() {
    static Pool* pool = new Pool;  // never destroyed: blocks may be freed during teardown
    return *pool;
}

ULONG PlainTag(ULONG tag) {
    return tag & ~kProtectedTagBit;
}

bool IsPaged(POOL_TYPE type) {
    return type == PagedPool || type == PagedPoolCacheAligned;
}

// Under the pool lock: whether this allocation is one to fail.
bool InjectFailure(Pool& pool, ULONG tag) {
    FaultPlan& plan = pool.faults;
    // The tag is tested before the skip count, so allocations of other tags use up neither count.
    if (plan.fail == 0 || (plan.tag != 0 && plan.tag != tag)) {
        return false;
    }
    if (plan.skip > 0) {
        --plan.skip;
        return false;
    }
    --plan.fail;
    ++pool.injected;
    return true;
}

}  // namespace
}  // namespace zeq::kernel

using namespace zeq::kernel;

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    // Paged types are allowed only up to APC_LEVEL, the others up to DISPATCH_LEVEL.
    RequireIrqlAtMost(IsPaged(PoolType) ? APC_LEVEL : DISPATCH_LEVEL,
                      "pool allocation above the IRQL its pool type allows");
    const ULONG tag = PlainTag(Tag);
    Pool& pool = ThePool();
    std::lock_guard lk(pool.lock);
    // Decided before the heap is asked, so an allocation failed on purpose takes no serial and
    // leaves no trace in the usage.
    if (InjectFailure(pool, tag)) {
        ZEQ_TRACE(kPoolTrace, "allocation of %zu bytes tag %s failed on purpose", NumberOfBytes,
                  zeq::PoolTagText(tag).c_str());
        return nullptr;
    }
    // Exactly the size asked for, so that the sanitizer sees every byte beyond it; the C heap
    // aligns to 16 bytes as the pool does.
    void* block = std::malloc(NumberOfBytes == 0 ? 1 : NumberOfBytes);
    if (block == nullptr) {
        return nullptr;
    }
    // A request for 0 bytes takes one byte from the heap, so it has an address of its own as a key
    // here, but it is accounted as 0 bytes.
    pool.blocks.emplace(block, BlockInfo{NumberOfBytes, tag, PoolType, pool.nextSerial++});
    zeq::PoolTagUsage& use = pool.usage[tag];
    // The first block of a tag creates a zeroed entry. The tag is stored in the value as well
    // because PoolUsage hands out the values without their keys.
    use.tag = tag;
    use.bytes += NumberOfBytes;
    use.blocks += 1;
    return block;
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, kTagNone);
}

// Does the work of both free calls; a null expectedTag skips the tag comparison.
static void FreeBlock(PVOID P, const ULONG* expectedTag) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "pool free above DISPATCH_LEVEL");
    Pool& pool = ThePool();
    {
        std::lock_guard lk(pool.lock);
        auto it = pool.blocks.find(P);
        // Null ends here too, since it is never recorded as a block. The code below uses the entry
        // found, so it depends on BugCheck not returning.
        if (it == pool.blocks.end()) {
            BugCheck(BAD_POOL_CALLER, "free of an address that is not an outstanding pool block",
                     reinterpret_cast<ULONG_PTR>(P));
        }
        // A copy, because erasing the entry invalidates the iterator while the size and tag are
        // still needed.
        const BlockInfo info = it->second;
        if (expectedTag != nullptr && PlainTag(*expectedTag) != info.tag) {
            BugCheck(BAD_POOL_CALLER,
                     "pool block freed with another tag than it was allocated with",
                     reinterpret_cast<ULONG_PTR>(P), info.tag, PlainTag(*expectedTag));
        }
        // The record must go before the memory does. Once freed, the address can be handed to
        // another thread at once, and its emplace would find the old key and insert nothing.
        pool.blocks.erase(it);
        // The entry must exist: a tag stays in the usage as long as one of its blocks is
        // outstanding.
        auto use = pool.usage.find(info.tag);
        use->second.bytes -= info.size;
        // Dropping the entry at zero keeps PoolUsage to tags that still have blocks.
        if (--use->second.blocks == 0) {
            pool.usage.erase(use);
        }
    }
    std::free(P);
}

VOID ExFreePool(PVOID P) {
    FreeBlock(P, nullptr);
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
    FreeBlock(P, &Tag);
}

namespace zeq {

// Reads the lowest byte first, the order in which a tag lies in little-endian memory: 0x656E6F4E
// gives "None". Bytes outside printable ASCII show as a dot.
std::string PoolTagText(ULONG tag) {
    std::string text(4, '.');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        if (c >= 0x20 && c < 0x7F) {
            text[i] = c;
        }
    }
    return text;
}

std::vector<PoolTagUsage> PoolUsage() {
    Pool& pool = ThePool();
    std::lock_guard lk(pool.lock);
    std::vector<PoolTagUsage> out;
    for (const auto& [tag, use] : pool.usage) {
        out.push_back(use);
    }
    return out;
}

// Answers zero counts for a tag without outstanding blocks, and adds no entry for it.
PoolTagUsage PoolUsageOf(ULONG tag) {
    Pool& pool = ThePool();
    std::lock_guard lk(pool.lock);
    auto it = pool.usage.find(PlainTag(tag));
    return it == pool.usage.end() ? PoolTagUsage{PlainTag(tag), 0, 0} : it->second;
}

// Answers the serial that the next successful allocation will get. PoolOutstandingBlocks includes
// its mark, so after a mark of 5 the block with serial 5 is the first one reported.
uint64_t PoolMark() {
    Pool& pool = ThePool();
    std::lock_guard lk(pool.lock);
    return pool.nextSerial;
}

// Copies the matching blocks under the lock into a map keyed by serial, because the hash table has
// no useful order. The answer is a snapshot, oldest first.
std::vector<PoolBlock> PoolOutstandingBlocks(uint64_t sinceMark) {
    Pool& pool = ThePool();
    std::map<uint64_t, PoolBlock> bySerial;
    {
        std::lock_guard lk(pool.lock);
        for (const auto& [address, info] : pool.blocks) {
            if (info.serial >= sinceMark) {
                bySerial.emplace(info.serial,
                                 PoolBlock{address, info.size, info.tag, info.type, info.serial});
            }
        }
    }
    std::vector<PoolBlock> out;
    out.reserve(bySerial.size());
    for (const auto& [serial, block] : bySerial) {
        out.push_back(block);
    }
    return out;
}

// Works on the snapshot, so the lock is not held while tracing. Answers the number of blocks, not
// of tags or bytes.
size_t PoolLeakReport(uint64_t sinceMark) {
    const std::vector<PoolBlock> blocks = PoolOutstandingBlocks(sinceMark);
    std::map<ULONG, PoolTagUsage> perTag;
    for (const PoolBlock& b : blocks) {
        ZEQ_TRACE(kPoolTrace, "outstanding: tag %s, %llu bytes at %p (allocation %llu)",
                  PoolTagText(b.tag).c_str(), static_cast<unsigned long long>(b.size), b.address,
                  static_cast<unsigned long long>(b.serial));
        PoolTagUsage& use = perTag[b.tag];
        use.tag = b.tag;
        use.bytes += b.size;
        use.blocks += 1;
    }
    for (const auto& [tag, use] : perTag) {
        ZEQ_TRACE(kPoolTrace, "outstanding: tag %s, %llu blocks, %llu bytes",
                  PoolTagText(tag).c_str(), static_cast<unsigned long long>(use.blocks),
                  static_cast<unsigned long long>(use.bytes));
    }
    return blocks.size();
}

// Counts from 1: nth 3 with count 2 becomes skip 2 and fail 2, so the third and fourth matching
// allocations from now on fail. An nth of 0 acts like 1, and tag 0 matches every allocation. The
// new plan replaces whatever was left of the one before.
void PoolFailAllocation(uint64_t nth, ULONG tag, uint64_t count) {
    Pool& pool = ThePool();
    std::lock_guard lk(pool.lock);
    pool.faults = kernel::FaultPlan{nth > 0 ? nth - 1 : 0, count, PlainTag(tag)};
}

void PoolClearFailures() {
    Pool& pool = ThePool();
    std::lock_guard lk(pool.lock);
    pool.faults = kernel::FaultPlan{};
}

uint64_t PoolInjectedFailures() {
    Pool& pool = ThePool();
    std::lock_guard lk(pool.lock);
    return pool.injected;
}

}  // namespace zeq
