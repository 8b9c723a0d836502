/*
 * Checks building, cutting, comparing and copying counted strings, and how a string behaves once
 * an operation has failed. Expected texts are read through Counted() and not through Length(),
 * because Length() answers 0 while the status is negative even though the text may still be there.
 * The capacity checks rest on each new string buffer being exactly two bytes longer than its text.
 * Copies handed out by the string functions belong to the test, which frees them with MemFree.
 */
#include "os/ustring.h"

#include <gtest/gtest.h>

#include <string>

#include "os/tests/driver_fixture.h"

namespace zeq::os::test {
namespace {

// Length is in bytes, so it is halved to get characters. A cleared string has a null buffer, for
// which the empty literal stands in.
std::u16string TextOf(const CUString& s) {
    return std::u16string(s.Text() == nullptr ? u"" : s.Text(), s.Counted()->Length / 2);
}

// The result points at text and copies nothing, so text must outlive it; the callers pass
// literals.
UNICODE_STRING Counted(PCWSTR text) {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, text);
    return s;
}

using UStringTest = DriverTest;

TEST_F(UStringTest, BuildsTextInExactTerminatedBuffers) {
    CUString s(u"\\Device\\Stack");
    // The radix is still 10 here, so this appends "12"; after SetRadix(16) the value 255 becomes
    // "FF".
    s.AppendNumber(12);
    s.Append(u"_");
    s.SetRadix(16);
    s.AppendNumber(255);
    const UNICODE_STRING tail = Counted(u"/x");
    s.AppendCounted(&tail);
    // The count is in bytes: 2 bytes are one WCHAR, so only the y arrives.
    s.AppendBytes(u"yz", 2);

    EXPECT_EQ(TextOf(s), u"\\Device\\Stack12_FF/xy");
    // 13 characters of path, then 2 + 1 + 2 + 2 + 1 make 21, which is 42 bytes of length and 44 of
    // capacity.
    EXPECT_EQ(s.Length(), 21u);
    EXPECT_EQ(s.Counted()->MaximumLength, s.Counted()->Length + 2);
    EXPECT_EQ(s.Text()[21], 0);
    EXPECT_EQ(s.Status(), STATUS_SUCCESS);
    EXPECT_FALSE(s.IsInvalid());

    // Skips the 8 characters of "\Device\". The source lies in the buffer being replaced, so this
    // works only because the old buffer is freed after the copy.
    s.Assign(s.Text() + 8);  // from its own text
    EXPECT_EQ(TextOf(s), u"Stack12_FF/xy");
}

TEST_F(UStringTest, CutAtLastDropsTheLastPathComponent) {
    CUString path(u"SYSTEM\\CurrentControlSet\\Services\\stack");
    path.CutAtLast(u'\\');
    EXPECT_EQ(TextOf(path), u"SYSTEM\\CurrentControlSet\\Services");
    EXPECT_EQ(path.Status(), STATUS_SUCCESS);
}

TEST_F(UStringTest, AFailedOperationStopsTheStringUntilAssignOrClear) {
    CUString s(u"Parameters");
    // There is no backslash in the text, so the search runs to the start and sets the failure
    // status without touching the buffer.
    s.CutAtLast(u'\\');
    EXPECT_EQ(s.Status(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(TextOf(s), u"Parameters") << "the text stays";
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_TRUE(s.IsInvalid());
    PWSTR copy = nullptr;
    // The negative status is returned before anything is allocated, and copy keeps its null.
    EXPECT_EQ(s.Duplicate(&copy), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(copy, nullptr);

    s.Append(u"\\more");
    s.DropTail(2);
    EXPECT_EQ(TextOf(s), u"Parameters") << "modifying operations do nothing";

    s.Assign(u"again");
    EXPECT_EQ(s.Status(), STATUS_SUCCESS);
    EXPECT_EQ(s.Length(), 5u);
    // Brings the string back into the failed state, this time to show that Clear resets it as
    // Assign did.
    s.CutAtLast(u'x');
    s.Clear();
    EXPECT_EQ(s.Status(), STATUS_SUCCESS);
    EXPECT_EQ(s.Counted()->Buffer, nullptr);
}

TEST_F(UStringTest, AFailedAppendEmptiesTheString) {
    CUString s(u"abc");
    // Arranged after the constructor has its buffer, so the allocation that fails is the one made
    // by Append.
    PoolFailAllocation(1, kDriverPoolTag);
    s.Append(u"def");
    EXPECT_EQ(s.Status(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(s.Counted()->Length, 0);
    EXPECT_EQ(s.Counted()->Buffer, nullptr);
}

TEST_F(UStringTest, AnAppendPastThe16BitLengthFailsLikeAFailedAllocation) {
    CUString s;
    std::u16string chunk(0x3FFE, u'a');  // 0x7FFC bytes
    s.Append(chunk.c_str());
    s.Append(chunk.c_str());
    ASSERT_EQ(s.Status(), STATUS_SUCCESS);
    EXPECT_EQ(s.Counted()->Length, 0xFFF8);
    s.Append(u"bc");  // 0xFFFC: the longest that leaves room for the terminator
    ASSERT_EQ(s.Status(), STATUS_SUCCESS);
    EXPECT_EQ(s.Counted()->MaximumLength, 0xFFFE);
    // 0xFFFC + 2 is 0xFFFE, over the limit, so the append fails without asking the pool for memory
    // and still ends with the same status and an empty string.
    s.Append(u"d");
    EXPECT_EQ(s.Status(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(s.Counted()->Length, 0);
}

// Each case starts from a new five-character string, so no operation sees the result of another.
TEST_F(UStringTest, DropTailAndTruncate) {
    struct Case {
        const char* what;
        void (*op)(CUString&);
        const char16_t* expected;
    };
    const Case cases[] = {
        {"DropTail 2", [](CUString& s) { s.DropTail(2); }, u"abc"},
        {"DropTail all", [](CUString& s) { s.DropTail(5); }, u""},
        {"DropTail more than the length", [](CUString& s) { s.DropTail(9); }, u""},
        {"Truncate shorter", [](CUString& s) { s.Truncate(1); }, u"a"},
        {"Truncate longer", [](CUString& s) { s.Truncate(7); }, u"abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUString s(u"abcde");
        c.op(s);
        EXPECT_EQ(TextOf(s), c.expected);
        EXPECT_EQ(s.Status(), STATUS_SUCCESS);
        // Also holds for the emptied strings: cutting to nothing leaves a buffer with just the
        // terminator, capacity 2, whereas Clear would leave capacity 0.
        EXPECT_EQ(s.Counted()->MaximumLength, s.Counted()->Length + 2);
    }
}

TEST_F(UStringTest, ComparesAndCopies) {
    CUString s(u"Stack");
    const UNICODE_STRING upper = Counted(u"STACK");
    EXPECT_TRUE(s.Equals(&upper, TRUE));
    EXPECT_FALSE(s.Equals(&upper, FALSE));
    // EqualCountedStrings compares bytes, so a difference in case makes the strings unequal.
    EXPECT_FALSE(EqualCountedStrings(s.Counted(), &upper));
    const UNICODE_STRING same = Counted(u"Stack");
    EXPECT_TRUE(EqualCountedStrings(s.Counted(), &same));
    const UNICODE_STRING emptyA{0, 0, nullptr};
    // The length is 0 although there is a buffer with a character in it; two empty strings are
    // equal whatever their buffers and capacities.
    const UNICODE_STRING emptyB{0, 4, const_cast<PWSTR>(u"x")};
    EXPECT_TRUE(EqualCountedStrings(&emptyA, &emptyB));

    PWSTR copy = nullptr;
    ASSERT_EQ(s.Duplicate(&copy), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(copy), u"Stack");
    EXPECT_NE(copy, s.Text());
    MemFree(copy);

    PCHAR ansi = UnicodeToAnsiCopy(s.Counted());
    ASSERT_NE(ansi, nullptr);
    EXPECT_STREQ(ansi, "Stack");
    MemFree(ansi);
}

// Needs no driver fixture: the check reads just the three fields of the structure and neither
// allocates nor follows the buffer.
TEST(CountedString, Validity) {
    WCHAR buffer[4] = {};
    struct Case {
        UNICODE_STRING s;
        bool valid;
    };
    const Case cases[] = {
        {{0, 0, nullptr}, true},  {{4, 8, buffer}, true},
        {{4, 4, buffer}, true},   {{6, 4, buffer}, false},  // capacity below length
        {{2, 4, nullptr}, false},                           // length without a buffer
        {{0, 4, nullptr}, false},                           // capacity without a buffer
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidCountedString(&c.s) != FALSE, c.valid)
            << c.s.Length << "/" << c.s.MaximumLength;
    }
}

}  // namespace
}  // namespace zeq::os::test
