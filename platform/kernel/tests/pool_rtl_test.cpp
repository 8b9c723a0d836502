#include <string>

#include "platform/base/trace.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace zeq {
namespace {

constexpr ULONG kTagA = 0x41747354;  // "TstA"
constexpr ULONG kTagB = 0x42747354;  // "TstB"

using PoolTest = KernelTest;

TEST_F(PoolTest, AccountsPerTagAndReportsWhatIsOutstanding) {
    const uint64_t mark = PoolMark();
    void* a1 = ExAllocatePoolWithTag(NonPagedPool, 100, kTagA);
    void* a2 = ExAllocatePoolWithTag(PagedPool, 28, kTagA);
    void* b = ExAllocatePoolWithTag(NonPagedPool, 7, kTagB);
    ASSERT_TRUE(a1 && a2 && b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a1) % 16, 0u);
    PoolTagUsage a = PoolUsageOf(kTagA);
    EXPECT_EQ(a.bytes, 128u);
    EXPECT_EQ(a.blocks, 2u);
    EXPECT_EQ(PoolTagText(kTagA), "TstA");

    ExFreePoolWithTag(a1, kTagA);
    std::vector<std::string> lines;
    SetTraceFilter("pool");
    SetTraceSink([&](std::string_view, std::string_view text) { lines.emplace_back(text); });
    EXPECT_EQ(PoolLeakReport(mark), 2u);
    SetTraceSink(nullptr);
    SetTraceFilter("");
    const std::vector<PoolBlock> left = PoolOutstandingBlocks(mark);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].address, a2);
    EXPECT_EQ(left[1].tag, kTagB);
    ASSERT_EQ(lines.size(), 4u);  // two blocks, two tag totals
    EXPECT_NE(lines[2].find("tag TstA, 1 blocks, 28 bytes"), std::string::npos);

    ExFreePool(a2);
    ExFreePool(b);
    EXPECT_EQ(PoolUsageOf(kTagA).blocks, 0u);
    EXPECT_TRUE(PoolOutstandingBlocks(mark).empty());
}

TEST_F(PoolTest, FaultInjectionFailsTheNthAllocation) {
    PoolFailAllocation(3, kTagA, 2);
    const uint64_t before = PoolInjectedFailures();
    std::vector<void*> got;
    for (int i = 0; i < 5; ++i) {
        got.push_back(ExAllocatePoolWithTag(NonPagedPool, 8, kTagA));
        void* other = ExAllocatePoolWithTag(NonPagedPool, 8, kTagB);  // never counted or failed
        EXPECT_NE(other, nullptr);
        ExFreePool(other);
    }
    EXPECT_NE(got[0], nullptr);
    EXPECT_NE(got[1], nullptr);
    EXPECT_EQ(got[2], nullptr);
    EXPECT_EQ(got[3], nullptr);
    EXPECT_NE(got[4], nullptr);
    EXPECT_EQ(PoolInjectedFailures() - before, 2u);
    for (void* p : got) {
        if (p != nullptr) {
            ExFreePool(p);
        }
    }
    PoolFailAllocation(1);
    EXPECT_EQ(ExAllocatePool(NonPagedPool, 1), nullptr);
    void* p = ExAllocatePool(NonPagedPool, 1);
    EXPECT_NE(p, nullptr);
    ExFreePool(p);
}

using PoolDeathTest = KernelTest;

TEST_F(PoolDeathTest, BadCallsAreCaught) {
    int local;
    EXPECT_DEATH(ExFreePool(&local), "BAD_POOL_CALLER.*not an outstanding pool block");
    EXPECT_DEATH(
        {
            void* p = ExAllocatePoolWithTag(NonPagedPool, 4, kTagA);
            ExFreePoolWithTag(p, kTagB);
        },
        "BAD_POOL_CALLER.*another tag");
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            ExAllocatePoolWithTag(PagedPool, 4, kTagA);
        },
        "IRQL_NOT_LESS_OR_EQUAL");
}

// ---- Rtl strings

UNICODE_STRING Counted(const char16_t* text) {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, text);
    return s;
}

TEST(RtlString, InitCopyAndAppend) {
    UNICODE_STRING s = Counted(u"abc");
    EXPECT_EQ(s.Length, 6);
    EXPECT_EQ(s.MaximumLength, 8);
    UNICODE_STRING none = Counted(nullptr);
    EXPECT_EQ(none.Length, 0);
    EXPECT_EQ(none.Buffer, nullptr);

    WCHAR buffer[6];
    UNICODE_STRING d{0, sizeof(buffer), buffer};
    RtlCopyUnicodeString(&d, &s);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_EQ(RtlAppendUnicodeToString(&d, u"de"), STATUS_SUCCESS);
    EXPECT_EQ(d.Length, 10);
    EXPECT_EQ(std::u16string(buffer, 5), u"abcde");
    UNICODE_STRING more = Counted(u"f");
    EXPECT_EQ(RtlAppendUnicodeStringToString(&d, &more), STATUS_SUCCESS);  // exactly full: no NUL
    EXPECT_EQ(d.Length, 12);
    EXPECT_EQ(RtlAppendUnicodeStringToString(&d, &more), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(d.Length, 12);

    UNICODE_STRING longer = Counted(u"0123456789");
    RtlCopyUnicodeString(&d, &longer);  // cut to the buffer
    EXPECT_EQ(d.Length, 12);
    EXPECT_EQ(std::u16string(buffer, 6), u"012345");

    ANSI_STRING a;
    RtlInitAnsiString(&a, "xyz");
    EXPECT_EQ(a.Length, 3);
    EXPECT_EQ(a.MaximumLength, 4);
}

struct NumberCase {
    ULONG value;
    ULONG base;
    const char16_t* text;
};

TEST(RtlString, IntegerToUnicodeString) {
    const NumberCase cases[] = {
        {0, 10, u"0"},  {1234, 0, u"1234"}, {0xBEEF, 16, u"BEEF"},
        {5, 2, u"101"}, {8, 8, u"10"},      {0xFFFFFFFF, 10, u"4294967295"},
    };
    for (const NumberCase& c : cases) {
        WCHAR buffer[65];
        UNICODE_STRING s{0, sizeof(buffer), buffer};
        ASSERT_EQ(RtlIntegerToUnicodeString(c.value, c.base, &s), STATUS_SUCCESS) << c.value;
        EXPECT_EQ(std::u16string(buffer), c.text);
        EXPECT_EQ(s.Length, std::u16string(c.text).size() * 2);
    }
    WCHAR small[3];
    UNICODE_STRING s{0, sizeof(small), small};
    EXPECT_EQ(RtlIntegerToUnicodeString(123, 10, &s), STATUS_BUFFER_OVERFLOW);  // no room for NUL
    EXPECT_EQ(RtlIntegerToUnicodeString(1, 7, &s), STATUS_INVALID_PARAMETER);
}

TEST_F(PoolTest, UnicodeToAnsi) {
    UNICODE_STRING s = Counted(u"Gr\u00FC\u00DFe \u20AC1");
    ANSI_STRING a;
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&a, &s, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::string(a.Buffer),
              "Gr\xFC\xDF"
              "e ?1");
    EXPECT_EQ(a.Length, 8);
    EXPECT_EQ(a.MaximumLength, 9);
    RtlFreeAnsiString(&a);
    EXPECT_EQ(a.Buffer, nullptr);

    char small[4];
    ANSI_STRING cut{0, sizeof(small), small};
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&cut, &s, FALSE), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(small), "Gr\xFC");

    PoolFailAllocation(1);
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&a, &s, TRUE), STATUS_NO_MEMORY);
}

TEST(RtlString, CompareAndEqual) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool caseInsensitive;
        int sign;
    };
    const Case cases[] = {
        {u"abc", u"abc", false, 0},
        {u"abc", u"ABC", false, 1},
        {u"abc", u"ABC", true, 0},
        {u"ab", u"abc", true, -1},
        {u"\u00E4\u00F6\u00FC\u00FF", u"\u00C4\u00D6\u00DC\u0178", true, 0},
        {u"\u0161\u0107", u"\u0160\u0106", true, 0},  // Latin Extended-A pairs
        {u"\u00F7", u"\u00D7", true, 1},              // division sign is no letter
        {u"\u0430", u"\u0410", true, 0},              // Cyrillic
    };
    for (const Case& c : cases) {
        UNICODE_STRING a = Counted(c.a);
        UNICODE_STRING b = Counted(c.b);
        const LONG r = RtlCompareUnicodeString(&a, &b, c.caseInsensitive);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::string(c.a, c.a + 1);
        EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.caseInsensitive) != 0, c.sign == 0);
    }
}

TEST(SystemInfo, WdmVersionAndProcessors) {
    ResetKernelTestSettings();
    EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x20));
    EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x10));
    EXPECT_FALSE(IoIsWdmVersionAvailable(1, 0x21));
    EXPECT_FALSE(IoIsWdmVersionAvailable(2, 0));
    SetWdmVersion(1, 0x05);
    EXPECT_FALSE(IoIsWdmVersionAvailable(1, 0x10));
    EXPECT_EQ(KeNumberProcessors, 1);
    SetProcessorCount(4);
    EXPECT_EQ(KeQueryActiveProcessors(), 0xFu);
    ResetKernelTestSettings();
    EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
    int local = 0;
    EXPECT_TRUE(MmIsAddressValid(&local));
    EXPECT_FALSE(MmIsAddressValid(nullptr));
}

TEST(SystemInfo, TimeReadsTheClock) {
    ScopedVirtualClock clock;
    clock->AdvanceMs(1000);
    LARGE_INTEGER ticks, now;
    KeQueryTickCount(&ticks);
    EXPECT_EQ(ticks.QuadPart, MsToClock(1000) / 156250);  // 64 ticks of 15.625 ms
    KeQuerySystemTime(&now);
    EXPECT_EQ(now.QuadPart, VirtualClock::kDefaultBootSystemTime + MsToClock(1000));
    EXPECT_EQ(KeQueryInterruptTime(), static_cast<ULONGLONG>(MsToClock(1000)));
}

}  // namespace
}  // namespace zeq
