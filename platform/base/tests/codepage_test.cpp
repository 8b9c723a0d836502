#include "platform/base/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <set>
#include <string>

namespace zeq {
namespace {

// glibc's converter, the independent reference for the tables.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (Ok()) {
            iconv_close(m_cd);
        }
    }
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // The converted bytes, or nullopt when iconv refuses the input.
    std::optional<std::string> Convert(std::string in) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char out[16];
        char* src = in.data();
        size_t srcLeft = in.size();
        char* dst = out;
        size_t dstLeft = sizeof(out);
        if (iconv(m_cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) ||
            srcLeft != 0) {
            return std::nullopt;
        }
        return std::string(out, dst);
    }

private:
    iconv_t m_cd;
};

struct CodePageCase {
    CodePage cp;
    const char* iconvName;
    std::set<int> undefined;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CodePageCase& c, std::ostream* os) {
    *os << c.iconvName;
}

class CodePageVsIconv : public ::testing::TestWithParam<CodePageCase> {};

std::string Utf16Le(char16_t u) {
    return std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
}

TEST_P(CodePageVsIconv, EveryByteToUtf16) {
    const CodePageCase& c = GetParam();
    Iconv toUtf16("UTF-16LE", c.iconvName);
    ASSERT_TRUE(toUtf16.Ok()) << "glibc iconv lacks " << c.iconvName;
    int undefined = 0;
    for (int b = 0; b < 256; ++b) {
        const char16_t ours = ByteToUtf16(c.cp, static_cast<uint8_t>(b));
        const auto ref = toUtf16.Convert(std::string(1, static_cast<char>(b)));
        if (!ref) {
            ++undefined;
            EXPECT_TRUE(c.undefined.count(b)) << "iconv refuses byte " << b;
            EXPECT_EQ(ours, char16_t(b)) << "undefined byte " << b << " is the C1 control";
            continue;
        }
        ASSERT_EQ(ref->size(), 2u);
        EXPECT_EQ(Utf16Le(ours), *ref) << "byte " << b;
    }
    EXPECT_EQ(undefined, 5);
}

TEST_P(CodePageVsIconv, EveryUtf16UnitToByte) {
    const CodePageCase& c = GetParam();
    Iconv toBytes(c.iconvName, "UTF-16LE");
    ASSERT_TRUE(toBytes.Ok()) << "glibc iconv lacks " << c.iconvName;
    int mapped = 0;
    for (int u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) {
            uint8_t byte;
            EXPECT_FALSE(Utf16ToByte(c.cp, static_cast<char16_t>(u), &byte));
            continue;
        }
        uint8_t byte = 0;
        const bool ours = Utf16ToByte(c.cp, static_cast<char16_t>(u), &byte);
        const auto ref = toBytes.Convert(Utf16Le(static_cast<char16_t>(u)));
        if (ref) {
            ASSERT_EQ(ref->size(), 1u);
            EXPECT_TRUE(ours) << "U+" << std::hex << u;
            EXPECT_EQ(byte, static_cast<uint8_t>((*ref)[0])) << "U+" << std::hex << u;
        } else if (u >= 0x80 && u <= 0x9F && c.undefined.count(u)) {
            EXPECT_TRUE(ours) << "the C1 control U+" << std::hex << u << " maps back";
            EXPECT_EQ(byte, u);
        } else {
            EXPECT_FALSE(ours) << "U+" << std::hex << u << " is not in the code page";
        }
        mapped += ours;
    }
    EXPECT_EQ(mapped, 256);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CodePageVsIconv,
    ::testing::Values(CodePageCase{CodePage::Windows1252, "CP1252", {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
                      CodePageCase{
                          CodePage::Windows1250, "CP1250", {0x81, 0x83, 0x88, 0x90, 0x98}}),
    [](const auto& info) { return info.param.cp == CodePage::Windows1252 ? "cp1252" : "cp1250"; });

TEST(CodePage, NumbersOtherThan1252And1250AreNotSupported) {
    EXPECT_EQ(CodePageFromNumber(1252), CodePage::Windows1252);
    EXPECT_EQ(CodePageFromNumber(1250), CodePage::Windows1250);
    EXPECT_EQ(CodePageFromNumber(1251), std::nullopt);
    EXPECT_EQ(CodePageFromNumber(65001), std::nullopt);
    EXPECT_EQ(CodePageFromNumber(0), std::nullopt);
}

TEST(CodePage, AllBytesRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    for (CodePage cp : {CodePage::Windows1252, CodePage::Windows1250}) {
        const std::u16string wide = CodePageToUtf16(cp, all);
        ASSERT_EQ(wide.size(), 256u);
        char back[256];
        const Conversion c = Utf16ToCodePage(cp, wide, back);
        EXPECT_EQ(c.needed, 256u);
        EXPECT_FALSE(c.lossy);
        EXPECT_EQ(std::string(back, 256), all);
    }
}

TEST(CodePage, SpanFormsReportTheNeededLengthAndFillWhatFits) {
    const std::string text = "Gr\xfc\xdf \x80";  // "Grüß €" in 1252
    EXPECT_EQ(CodePageToUtf16(CodePage::Windows1252, text, {}).needed, 6u);
    char16_t small[3] = {u'x', u'x', u'x'};
    EXPECT_EQ(CodePageToUtf16(CodePage::Windows1252, text, small).needed, 6u);
    EXPECT_EQ(std::u16string_view(small, 3), u"Gr\u00fc");
    EXPECT_EQ(CodePageToUtf16(CodePage::Windows1252, text), u"Gr\u00fc\u00df \u20ac");
}

TEST(CodePage, UnmappableUnitsBecomeTheDefaultCharacter) {
    const std::u16string text = u"\u0141\u00f3d\u017a \u20ac \U0001F600";  // "Łódź € 😀"
    const Conversion c1250 = Utf16ToCodePage(CodePage::Windows1250, text, {});
    EXPECT_EQ(c1250.needed, text.size());
    EXPECT_TRUE(c1250.lossy) << "the surrogate pair";
    EXPECT_EQ(Utf16ToCodePage(CodePage::Windows1250, text), "\xa3\xf3\x64\x9f \x80 ??");
    char out[16];
    const Conversion c1252 = Utf16ToCodePage(CodePage::Windows1252, text, out, '_');
    EXPECT_TRUE(c1252.lossy);
    EXPECT_EQ(std::string(out, c1252.needed), "_\xf3\x64_ \x80 __");
    EXPECT_FALSE(Utf16ToCodePage(CodePage::Windows1250, u"\u0141\u00f3d\u017a", {}).lossy);
}

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
    bool lossy;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8ToUtf16Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Table, Converts) {
    const Utf8Case& c = GetParam();
    const Conversion conv = Utf8ToUtf16(c.utf8, {});
    EXPECT_EQ(conv.needed, c.utf16.size());
    EXPECT_EQ(conv.lossy, c.lossy);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    if (!c.lossy) {
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16Table,
    ::testing::Values(Utf8Case{"empty", "", u"", false}, Utf8Case{"ascii", "abc", u"abc", false},
                      Utf8Case{"two_byte", "\xc3\xa9", u"\u00e9", false},
                      Utf8Case{"three_byte", "\xe2\x82\xac", u"\u20ac", false},
                      Utf8Case{"four_byte", "\xf0\x9f\x98\x80", u"\U0001F600", false},
                      Utf8Case{"max", "\xf4\x8f\xbf\xbf", u"\U0010FFFF", false},
                      Utf8Case{"nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3), false},
                      Utf8Case{"lone_trail", "a\x80\x62", u"a\uFFFDb", true},
                      Utf8Case{"bad_leads", "\xc0\xc1\xf5\xff", u"\uFFFD\uFFFD\uFFFD\uFFFD", true},
                      Utf8Case{"overlong_two", "\xc0\xaf", u"\uFFFD\uFFFD", true},
                      Utf8Case{"overlong_three", "\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD", true},
                      Utf8Case{"overlong_four", "\xf0\x80\x80\xaf", u"\uFFFD\uFFFD\uFFFD\uFFFD",
                               true},
                      Utf8Case{"surrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD", true},
                      Utf8Case{"above_max", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", true},
                      Utf8Case{"truncated_three", "\xe2\x82", u"\uFFFD", true},
                      Utf8Case{"truncated_then_ascii", "\xe2\x82z", u"\uFFFDz", true},
                      Utf8Case{"truncated_four", "\xf0\x9f\x98", u"\uFFFD", true},
                      Utf8Case{"two_truncated", "\xe2\xf0\x9f", u"\uFFFD\uFFFD", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16ToUtf8, UnpairedSurrogatesBecomeReplacement) {
    const std::u16string text = {u'a', 0xD800, u'b', 0xDC00, 0xD83D};
    const Conversion c = Utf16ToUtf8(text, {});
    EXPECT_TRUE(c.lossy);
    EXPECT_EQ(c.needed, 11u);
    EXPECT_EQ(Utf16ToUtf8(text), "a\xef\xbf\xbd\x62\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Utf8ToUtf16, NeverSplitsASurrogatePair) {
    const std::string text = "a\xf0\x9f\x98\x80\x62";  // "a😀b"
    char16_t out[2] = {u'x', u'x'};
    const Conversion c = Utf8ToUtf16(text, out);
    EXPECT_EQ(c.needed, 4u);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], u'x') << "half a pair would have fitted; nothing after it is written";
}

TEST(Utf16ToUtf8, WritesWholeCharactersOnly) {
    char out[3] = {'x', 'x', 'x'};
    const Conversion c = Utf16ToUtf8(u"a\u20ac", out);
    EXPECT_EQ(c.needed, 4u);
    EXPECT_EQ(std::string(out, 3), "axx");
}

// Every BMP scalar value and a spread of supplementary ones, both ways, against glibc.
TEST(Utf8, AgreesWithIconvOnEveryScalarValue) {
    Iconv toUtf8("UTF-8", "UTF-16LE");
    ASSERT_TRUE(toUtf8.Ok());
    auto check = [&](const std::u16string& wide) {
        std::string le;
        for (char16_t u : wide) {
            le += Utf16Le(u);
        }
        const auto ref = toUtf8.Convert(le);
        ASSERT_TRUE(ref);
        EXPECT_EQ(Utf16ToUtf8(wide), *ref);
        EXPECT_EQ(Utf8ToUtf16(*ref), wide);
        EXPECT_FALSE(Utf8ToUtf16(*ref, {}).lossy);
    };
    for (char32_t v = 0; v < 0x10000; ++v) {
        if (v < 0xD800 || v > 0xDFFF) {
            check(std::u16string(1, static_cast<char16_t>(v)));
        }
    }
    for (char32_t v = 0x10000; v <= 0x10FFFF; v += 0xFF) {
        check({static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)),
               static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF))});
    }
}

}  // namespace
}  // namespace zeq
