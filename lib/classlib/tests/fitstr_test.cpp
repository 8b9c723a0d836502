// Fitted texts with a fixed-width measurer: every byte 10 wide, the window 100 wide, so a text
// fits with at most 10 bytes.
#include "lib/classlib/FitStr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CFitStrTest : public testing::Test {
protected:
    void SetUp() override { old_ = CFitStr::SetMeasurer(&measurer_); }
    void TearDown() override { CFitStr::SetMeasurer(old_); }

    std::string Fit(const char* text, const char* separator) {
        CFitStr fitted(text, 255, window_, "...", separator);
        return fitted.FitText(TRUE);
    }

    HWND window_ = reinterpret_cast<HWND>(0x1234);
    CFixedWidthMeasurer measurer_{10, 100};
    CTextMeasurer* old_ = nullptr;
};

TEST_F(CFitStrTest, Fitting) {
    const std::pair<const char*, const char*> noSeparator[] = {
        {"", ""},
        {"0123456789", "0123456789"},
        {"0123456789ab", "0123456..."},
        {"first line\n0123456789ab", "first line\n0123456..."},
        {"\nsecond", "\nsecond"},  // a missing line: as is
        {"first\n", "first\n"},
    };
    for (const auto& [text, fitted] : noSeparator) {
        EXPECT_EQ(Fit(text, nullptr), fitted) << text;
    }
    EXPECT_EQ(Fit("ab, cd, efgh", ","), "ab, cd...");
    EXPECT_EQ(Fit("abcdefghijkl, x", ","),
              "abcdefghijkl...");                         // the first token even when too wide
    EXPECT_EQ(Fit("abcdefghijklmn", ","), "abcdefg...");  // no separator: cut
    EXPECT_EQ(Fit("a\tb\tc\td\te\tf", "\t"), "a\tb\tc\t...");
    EXPECT_EQ(Fit("aaaa\tbbbb\tcccc", "\t"), "aaaa\tbbbb\tcccc");  // fewer than five fields
}

TEST_F(CFitStrTest, CuttingStopsAtBlankRest) {
    CFixedWidthMeasurer narrow(10, 30);
    CFitStr::SetMeasurer(&narrow);
    CFitStr fitted("  abcdef", 255, window_, "...", nullptr);
    EXPECT_FALSE(fitted.FitByCutting());
    EXPECT_EQ(std::string(fitted.GetBuffer()), "  a...");
}

TEST_F(CFitStrTest, NoWindowNeverFits) {
    CFitStr fitted("abc", 255, nullptr, "...", nullptr);
    EXPECT_FALSE(fitted.Fits("a"));
    EXPECT_EQ(std::string(fitted.FitText(TRUE)), "abc");  // too short to cut
}

}  // namespace
