// Pool, status codes, the string buffer and its formatter, the kernel wrappers and the block
// lists of the printer port driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "drivers/lpt/block_lists.h"
#include "drivers/lpt/btpp_kernel.h"
#include "drivers/lpt/str_buffer.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace {

using zeq::KernelTest;

class BtPpUtilTest : public KernelTest {
protected:
    ~BtPpUtilTest() override { EXPECT_EQ(zeq::PoolUsageOf(kBtPpPoolTag).blocks, 0u); }
};

TEST_F(BtPpUtilTest, AllocationsAreZeroFilledUnderTheDriverTag) {
    const uint64_t mark = zeq::PoolMark();
    auto* block = static_cast<UCHAR*>(BtPp_Alloc(0, NonPagedPool));
    ASSERT_NE(block, nullptr);
    const auto blocks = zeq::PoolOutstandingBlocks(mark);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, 4u);
    EXPECT_EQ(zeq::PoolTagText(blocks[0].tag), "ZBTP");
    EXPECT_EQ(block[0] | block[1] | block[2] | block[3], 0);
    BtPp_Free(block);
    BtPp_Free(nullptr);
}

TEST_F(BtPpUtilTest, StatusCodesMapToInfoCodes) {
    struct Case {
        ULONG status;
        USHORT registerInfo;
        USHORT messageInfo;
    };
    const Case cases[] = {
        {0x00000000, 0x0000, 0x0000}, {0xC00000CE, 0x1001, 0x1108}, {0xC000000D, 0x1002, 0x1106},
        {0xC0000023, 0x1004, 0x1108}, {0xC00000BB, 0x1005, 0x1108}, {0x80000011, 0x1007, 0x1107},
        {0xC00000BF, 0x1007, 0x1108}, {0xC000009A, 0x1008, 0x1108}, {0xC0000056, 0x1009, 0x1109},
        {0xC0000080, 0x100A, 0x110A}, {0xC0000081, 0x100B, 0x110B}, {0xC0000008, 0x1006, 0x1101},
        {0xC00000AF, 0x1006, 0x1102}, {0xC00000C1, 0x1006, 0x1103}, {0xC000003C, 0x1006, 0x1105},
        {0xC0000001, 0x1006, 0x1108},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(BtPp_RegisterInfoFromStatus(static_cast<NTSTATUS>(c.status)), c.registerInfo);
        EXPECT_EQ(BtPp_MessageInfoFromStatus(static_cast<NTSTATUS>(c.status)), c.messageInfo);
    }
}

TEST_F(BtPpUtilTest, StringBufferGrowsByAHundredAtLeast) {
    CStrBuffer text;
    ASSERT_TRUE(text.Reserve(50));
    ASSERT_TRUE(text.Fill('a', 60, 0));
    EXPECT_EQ(text.Capacity(), 150u);
    EXPECT_EQ(text.Length(), 60u);
    EXPECT_EQ(std::string(text.Data()), std::string(60, 'a'));

    ASSERT_TRUE(text.Write("XYZ", 10, 0));  // inside: the length stays
    EXPECT_EQ(text.Length(), 60u);
    EXPECT_EQ(std::string(text.Data() + 9, 5), "aXYZa");
    ASSERT_TRUE(text.Write("tail", 58, 4));  // past the end: terminator and length move
    EXPECT_EQ(text.Length(), 62u);
    EXPECT_STREQ(text.Data() + 56, "aatail");
    ASSERT_TRUE(text.Grow(400));
    EXPECT_EQ(text.Capacity(), 400u);
    ASSERT_TRUE(text.Assign("new", 0));
    EXPECT_STREQ(text.Data(), "new");
    text.Clear();
    EXPECT_STREQ(text.Data(), "");
}

TEST_F(BtPpUtilTest, StringBufferReportsAFailedGrowthAndKeepsItsContent) {
    CStrBuffer text;
    ASSERT_TRUE(text.Assign("kept", 0));
    zeq::PoolFailAllocation(1, kBtPpPoolTag);
    EXPECT_FALSE(text.Fill('x', 200, text.Length()));
    zeq::PoolClearFailures();
    EXPECT_TRUE(text.Error());
    EXPECT_STREQ(text.Data(), "kept");
    text.ClearError();
    EXPECT_FALSE(text.Error());

    zeq::PoolFailAllocation(1, kBtPpPoolTag);
    EXPECT_EQ(BtPp_Format(text, "%200s", "x"), -1);  // the formatter says so too
    zeq::PoolClearFailures();
    EXPECT_TRUE(text.Error());
}

std::string Formatted(const char* format, ...) {
    CStrBuffer text;
    va_list args;
    va_start(args, format);
    BtPpIndent indent;
    const int count = BtPp_FormatTrace(text, format, args, indent);
    va_end(args);
    EXPECT_EQ(count, static_cast<int>(text.Length()));
    return text.Data();
}

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The conversions printf shares are checked against the C library's.
TEST_F(BtPpUtilTest, FormatterAgreesWithPrintfOnItsConversions) {
#define SAME(fmt, ...) EXPECT_EQ(Formatted(fmt, __VA_ARGS__), Printed(fmt, __VA_ARGS__)) << fmt
    SAME("%d|%i|%u", -42, 17, 4000000000u);
    SAME("%5d|%-5d|%05d|%+d|% d|%+05d", 42, 42, -42, 42, 42, -7);
    SAME("%.3d|%8.3d|%-8.3x|%.0d|", 5, -5, 0xab, 0);
    SAME("%x|%X|%#x|%#X|%#o|%o|%#o", 0xbeefu, 0xbeefu, 0x1fu, 0x1fu, 8u, 8u, 0u);
    SAME("%08x|%#08x|%-#8x|", 0xabcu, 0xabcu, 0xabcu);
    SAME("%*d|%-*d|%.*d|%*d", 6, 1, 6, 2, 4, 3, -6, 4);
    SAME("%c%c|%3c|%-3c|", 'o', 'k', 'x', 'y');
    SAME("%s|%8s|%-8s|%.2s|%5.1s|", "abc", "abc", "abc", "abc", "abc");
// The formatter narrows an int passed for %h as printf does; the compiler's format check would
// refuse the wider argument.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    SAME("%hd|%hu|%hx", 70000, 70000u, 0x12345u);
#pragma GCC diagnostic pop
    SAME("%d%%|%%%s", 100, "x");
#undef SAME
    EXPECT_EQ(Formatted("%Ld|%Lu|%LX", -5000000000LL, 18446744073709551615ULL, 0x123456789ABULL),
              Printed("%lld|%llu|%llX", -5000000000LL, 18446744073709551615ULL, 0x123456789ABULL));
}

TEST_F(BtPpUtilTest, FormatterHasItsOwnConversions) {
    CStrBuffer inner;
    ASSERT_TRUE(inner.Assign("inner", 0));
    const WCHAR wide[] = u"w\u0141de";  // narrowed to the low bytes
    EXPECT_EQ(Formatted("%s", static_cast<const char*>(nullptr)), "[NULL]");
    EXPECT_EQ(Formatted("%b|%b|%6b|", 0, 1, 1), "FALSE|TRUE|  TRUE|");
    EXPECT_EQ(Formatted("%p|%p", 0u, 0x12AB34CDu), "0000:0000|12ab:34cd");
    EXPECT_EQ(Formatted("[%S]%-7S|", &inner, &inner), "[inner]inner  |");
    EXPECT_EQ(Formatted("%ls|%.2ls", wide, wide), "wAde|wA");
    EXPECT_EQ(Formatted("%?s|%?s", 2, wide, 1, "narrow"), "wAde|narrow");
    EXPECT_EQ(Formatted("a\n%3t-b\nc\n%0t d\n", '.', ' '), "a\n-b\n...c\n... d\n");
}

TEST_F(BtPpUtilTest, TextToNumberReadsSignedDigitsOfABase) {
    struct Case {
        const char* text;
        int maxDigits;
        int base;
        LONG value;
        size_t used;
    };
    const Case cases[] = {
        {"  42x", 9, 10, 42, 4}, {"-17", 9, 10, -17, 3}, {"+fF", 9, 16, 255, 3},
        {"12345", 3, 10, 123, 3}, {"777", 9, 8, 511, 3}, {"8", 9, 8, 0, 0}, {"zZ", 2, 36, 1295, 2},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(BtPp_TextToNumber(c.text, c.maxDigits, c.base, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
    }
}

TEST_F(BtPpUtilTest, EventWaitsWithAndWithoutLimit) {
    PKEVENT event = BtPp_EventCreate();
    ASSERT_NE(event, nullptr);
    bool woken = false;
    HANDLE waiter = Start([&] { woken = BtPp_EventWait(event, 0); });
    Settle();
    clock->AdvanceMs(60'000);  // no limit: time passing does not end the wait
    Settle();
    BtPp_EventSet(event);
    Join(waiter);
    EXPECT_TRUE(woken);

    bool signalled = true;
    waiter = Start([&] { signalled = BtPp_EventWait(event, 5000); });
    Settle();
    clock->AdvanceMs(4999);
    Settle();
    clock->AdvanceMs(1);
    Join(waiter);
    EXPECT_FALSE(signalled);
    BtPp_EventFree(event);
}

TEST_F(BtPpUtilTest, TimerCallsBackWithItsLastSettingAsADpc) {
    CBtPpTimer* timer = CBtPpTimer::Create();
    ASSERT_NE(timer, nullptr);
    struct Seen {
        int runs = 0;
        ULONG code = 0;
        KIRQL irql = PASSIVE_LEVEL;
    } seen;
    auto callback = [](PVOID context, ULONG code) {
        auto* s = static_cast<Seen*>(context);
        ++s->runs;
        s->code = code;
        s->irql = KeGetCurrentIrql();
    };
    timer->Set(100, callback, &seen, 1);
    timer->Set(300, callback, &seen, 2);  // replaces the first setting
    clock->AdvanceMs(299);
    EXPECT_EQ(seen.runs, 0);
    clock->AdvanceMs(1);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.code, 2u);
    EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
    EXPECT_FALSE(timer->Cancel());
    timer->Set(50, callback, &seen, 3);
    EXPECT_TRUE(timer->Cancel());
    clock->AdvanceMs(100);
    EXPECT_EQ(seen.runs, 1);
    delete timer;
}

TEST_F(BtPpUtilTest, LockedVariablesChangeOnlyWhenExpected) {
    BtPpSpinLock* lock = BtPp_SpinLockCreate();
    ASSERT_NE(lock, nullptr);
    ULONG state = 5;
    EXPECT_EQ(BtPp_LockedExchange(lock, &state, 7), 5u);
    EXPECT_FALSE(BtPp_LockedCompareExchange(lock, &state, 5, 9));
    EXPECT_EQ(BtPp_LockedRead(lock, &state), 7u);
    EXPECT_TRUE(BtPp_LockedCompareExchange(lock, &state, 7, 9));
    EXPECT_EQ(state, 9u);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    BtPp_SpinLockFree(lock);
}

TEST_F(BtPpUtilTest, WorkItemRunsAtPassiveLevel) {
    WORK_QUEUE_ITEM item;
    KIRQL irql = HIGH_LEVEL;
    BtPp_QueueWorkItem(
        &item, [](PVOID context) { *static_cast<KIRQL*>(context) = KeGetCurrentIrql(); }, &irql);
    ASSERT_TRUE(zeq::WaitForWorkQueuesIdle());
    EXPECT_EQ(irql, PASSIVE_LEVEL);
}

TEST_F(BtPpUtilTest, QueryDwordRefusesMissingArguments) {
    ULONG value = 3;
    EXPECT_EQ(BtPp_QueryDword(RTL_REGISTRY_ABSOLUTE, nullptr, u"V", &value), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(BtPp_QueryDword(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine", nullptr, &value),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(BtPp_QueryDword(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine", u"V", nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(value, 3u);
}

struct Numbered : CNode {
    explicit Numbered(int n) : number(n) {}
    int number;
};

TEST_F(BtPpUtilTest, NodeListFindsInOrderAndStopsWhenTold) {
    CNodeList list;
    EXPECT_EQ(list.PopFront(), nullptr);
    for (int n = 1; n <= 4; ++n) {
        list.PushBack(new Numbered(n));
    }
    auto equal = [](CNode* node, PVOID key) {
        return static_cast<Numbered*>(node)->number == *static_cast<int*>(key) ? 1 : 0;
    };
    auto upTo3 = [](CNode* node, PVOID key) {
        const int n = static_cast<Numbered*>(node)->number;
        return n >= 3 ? -1 : (n == *static_cast<int*>(key) ? 1 : 0);
    };
    int key = 3;
    CNode* three = list.Find(equal, &key);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(list.Find(upTo3, &key), nullptr);
    list.Unlink(three);
    delete three;
    CNode* first = list.PopFront();
    EXPECT_EQ(static_cast<Numbered*>(first)->number, 1);
    delete first;
    key = 4;
    EXPECT_NE(list.Find(equal, &key), nullptr);
    list.DeleteAll();
    EXPECT_TRUE(list.Empty());
}

TEST_F(BtPpUtilTest, BlockPoolRecyclesAndItemListKeepsOrder) {
    auto* list = new btpp::CItemList();
    zeq::PoolFailAllocation(3, kBtPpPoolTag);  // the lock and one block, then the pool runs out
    ASSERT_TRUE(list->Create(32, 4));
    zeq::PoolClearFailures();
    EXPECT_EQ(zeq::PoolUsageOf(kBtPpPoolTag).blocks, 3u);  // list, lock, one block

    PVOID a = list->Get();  // the preallocated block
    PVOID b = list->Get();  // a new one
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    memset(a, 0xAA, 32);
    list->Append(a);
    list->Append(b);
    EXPECT_EQ(list->TakeFirst(), a);
    list->Append(a);
    list->Flush();
    EXPECT_EQ(list->TakeFirst(), nullptr);
    PVOID again = list->Get();
    EXPECT_TRUE(again == a || again == b);
    list->Put(again);
    EXPECT_EQ(zeq::PoolUsageOf(kBtPpPoolTag).blocks, 4u);
    delete list;
}

TEST_F(BtPpUtilTest, BlockPoolWithoutALockIsRefused) {
    btpp::CBlockPool pool;
    zeq::PoolFailAllocation(1, kBtPpPoolTag);
    EXPECT_FALSE(pool.Create(16, 2));
    zeq::PoolClearFailures();
}

}  // namespace
