// Text: font metrics and extents, DrawTextA's layout (measured against the font's own metrics),
// and where text lands in pixels.
#include <string>

#include "platform/ui/tests/gdi_test_support.h"

namespace zeq::ui::test {
namespace text_test {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

class Text : public testing::Test {
protected:
    void SetUp() override { m_old = SelectObject(m_image.Dc(), GetStockObject(DEFAULT_GUI_FONT)); }
    void TearDown() override { SelectObject(m_image.Dc(), m_old); }

    HDC Dc() const { return m_image.Dc(); }
    int Width(const std::string& text) const {
        SIZE s{};
        EXPECT_TRUE(GetTextExtentPoint32A(Dc(), text.c_str(), static_cast<int>(text.size()), &s));
        return s.cx;
    }
    TEXTMETRICA Metrics() const {
        TEXTMETRICA tm{};
        EXPECT_TRUE(GetTextMetricsA(Dc(), &tm));
        return tm;
    }
    // DT_CALCRECT of the text in a rectangle `width` wide.
    RECT Measure(const std::string& text, UINT format, int width = 1000,
                 DRAWTEXTPARAMS* params = nullptr) {
        RECT r{10, 20, 10 + width, 20};
        std::string copy = text;
        const int height =
            params ? DrawTextExA(Dc(), copy.data(), -1, &r, format | DT_CALCRECT, params)
                   : DrawTextA(Dc(), text.c_str(), -1, &r, format | DT_CALCRECT);
        EXPECT_EQ(height, r.bottom - r.top);
        return r;
    }
    // The columns that got ink, the leftmost and rightmost.
    std::pair<int, int> Ink() const {
        int left = -1;
        int right = -1;
        for (int x = 0; x < m_image.Width(); ++x) {
            for (int y = 0; y < m_image.Height(); ++y) {
                if (m_image.At(x, y) != kWhite) {
                    left = left < 0 ? x : left;
                    right = x;
                    break;
                }
            }
        }
        return {left, right};
    }

    MemBitmap m_image{200, 60, 32, kWhite};
    HGDIOBJ m_old = nullptr;
};

TEST_F(Text, FontsMeasureByTheirHeightAndWeight) {
    const TEXTMETRICA gui = Metrics();
    EXPECT_EQ(gui.tmHeight, gui.tmAscent + gui.tmDescent);
    EXPECT_EQ(gui.tmHeight - gui.tmInternalLeading, 11);  // the GUI font's character height
    EXPECT_EQ(Width(""), 0);
    EXPECT_EQ(Width("Wave"), Width("W") + Width("a") + Width("v") + Width("e"));  // no kerning
    SIZE s{};
    GetTextExtentPoint32A(Dc(), "Ag", 2, &s);
    EXPECT_EQ(s.cy, gui.tmHeight);

    struct Case {
        LONG height;
        LONG weight;
    } cases[] = {{-20, FW_NORMAL}, {20, FW_NORMAL}, {-20, FW_BOLD}};
    std::vector<TEXTMETRICA> metrics;
    std::vector<int> widths;
    for (const Case& c : cases) {
        LOGFONTA lf{};
        lf.lfHeight = c.height;
        lf.lfWeight = c.weight;
        std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName,
                      "Tahoma");  // any face maps to the one face
        HFONT font = CreateFontIndirectA(&lf);
        ASSERT_NE(font, nullptr);
        LOGFONTA back{};
        EXPECT_EQ(GetObjectA(font, sizeof back, &back), static_cast<int>(sizeof back));
        EXPECT_STREQ(back.lfFaceName, "Tahoma");
        HGDIOBJ old = SelectObject(Dc(), font);
        metrics.push_back(Metrics());
        widths.push_back(Width("Connection Monitor"));
        SelectObject(Dc(), old);
        DeleteObject(font);
    }
    EXPECT_EQ(metrics[0].tmHeight - metrics[0].tmInternalLeading, 20);  // negative: the em
    EXPECT_EQ(metrics[1].tmHeight, 20);                                 // positive: the cell
    EXPECT_GT(metrics[0].tmHeight, metrics[1].tmHeight);
    EXPECT_EQ(metrics[2].tmWeight, FW_BOLD);
    EXPECT_GT(widths[2], widths[0]);
    EXPECT_GT(widths[0], widths[1]);
}

TEST_F(Text, CalcRectMeasuresLinesByTheFontsMetrics) {
    const TEXTMETRICA tm = Metrics();
    RECT single = Measure("Hello", DT_SINGLELINE);
    EXPECT_EQ(single.left, 10);
    EXPECT_EQ(single.right - single.left, Width("Hello"));
    EXPECT_EQ(single.bottom - single.top, tm.tmHeight);
    RECT lines = Measure("Hello\r\nthere\nall", 0);
    EXPECT_EQ(lines.bottom - lines.top, 3 * tm.tmHeight);
    EXPECT_EQ(lines.right - lines.left, std::max({Width("Hello"), Width("there"), Width("all")}));
    RECT joined = Measure("Hello\nthere", DT_SINGLELINE);  // one line: no break
    EXPECT_EQ(joined.bottom - joined.top, tm.tmHeight);
    RECT leading = Measure("a\nb", DT_EXTERNALLEADING);
    EXPECT_EQ(leading.bottom - leading.top, 2 * (tm.tmHeight + tm.tmExternalLeading));
    // "&" marks the mnemonic unless DT_NOPREFIX; "&&" is one "&".
    EXPECT_EQ(Measure("&File", 0).right - 10, Width("File"));
    EXPECT_EQ(Measure("&File", DT_NOPREFIX).right - 10, Width("&File"));
    EXPECT_EQ(Measure("A&&B", 0).right - 10, Width("A&B"));
}

TEST_F(Text, WordBreakingWrapsBetweenWordsOnly) {
    const TEXTMETRICA tm = Metrics();
    const int width = Width("alpha beta");
    RECT r = Measure("alpha beta gamma", DT_WORDBREAK, width);
    EXPECT_EQ(r.bottom - r.top, 2 * tm.tmHeight);
    EXPECT_EQ(r.right - r.left, width);  // the widest line, without the space it broke at
    // A word wider than the rectangle stands alone on its line and widens the result.
    RECT wide = Measure("a incomprehensibilities b", DT_WORDBREAK, Width("a b"));
    EXPECT_EQ(wide.bottom - wide.top, 3 * tm.tmHeight);
    EXPECT_EQ(wide.right - wide.left, Width("incomprehensibilities"));
    // Without DT_WORDBREAK nothing wraps.
    EXPECT_EQ(Measure("alpha beta gamma", 0, width).bottom - 20, tm.tmHeight);
}

TEST_F(Text, TabsStopEveryGivenNumberOfAverageCharacters) {
    const TEXTMETRICA tm = Metrics();
    const int eight = 8 * tm.tmAveCharWidth;
    EXPECT_EQ(Measure("a\tb", DT_EXPANDTABS).right - 10, eight + Width("b"));
    // DrawTextA: the tab length is the high byte of the format's low word (so DT_CALCRECT, whose
    // bit lies there, cannot go with it): the "b" is drawn at the fourth average character.
    RECT all{0, 0, 200, 60};
    DrawTextA(Dc(), "\tb", -1, &all, DT_EXPANDTABS | DT_TABSTOP | (4 << 8));
    EXPECT_NEAR(Ink().first, 4 * tm.tmAveCharWidth, 1);
    // DrawTextExA: the parameters' tab length, and the flags keep their meaning.
    DRAWTEXTPARAMS params{sizeof params, 4, 0, 0, 0};
    RECT r = Measure("a\tb&c", DT_EXPANDTABS | DT_TABSTOP | DT_NOPREFIX, 1000, &params);
    EXPECT_EQ(r.right - 10, 4 * tm.tmAveCharWidth + Width("b&c"));
    EXPECT_EQ(params.uiLengthDrawn, 5u);
    // A text past the first stop goes to the next.
    const std::string longFirst(9, 'W');
    EXPECT_EQ(
        Measure(longFirst + "\tb", DT_EXPANDTABS | DT_TABSTOP, 1000, &params).right - 10,
        (Width(longFirst) / (4 * tm.tmAveCharWidth) + 1) * 4 * tm.tmAveCharWidth + Width("b"));
    // Margins widen the measured rectangle.
    DRAWTEXTPARAMS margins{sizeof margins, 0, 3, 5, 0};
    EXPECT_EQ(Measure("ab", DT_SINGLELINE, 1000, &margins).right - 10, 3 + Width("ab") + 5);
}

TEST_F(Text, AlignmentClippingAndTheReturnValue) {
    const TEXTMETRICA tm = Metrics();
    const int w = Width("MM");
    RECT r{0, 0, 200, 60};
    DrawTextA(Dc(), "MM", -1, &r, DT_SINGLELINE | DT_RIGHT);
    auto [left, right] = Ink();
    EXPECT_LE(right, 199);
    EXPECT_GE(left, 200 - w - 1);
    m_image.Fill(kWhite);
    DrawTextA(Dc(), "MM", -1, &r, DT_SINGLELINE | DT_CENTER);
    auto [cl, cr] = Ink();
    EXPECT_NEAR((cl + cr) / 2.0, 100.0, 2.0);
    // DT_VCENTER answers the distance from the top to the text's bottom.
    EXPECT_EQ(DrawTextA(Dc(), "MM", -1, &r, DT_SINGLELINE | DT_VCENTER),
              (60 - tm.tmHeight) / 2 + tm.tmHeight);
    // Clipped to the rectangle unless DT_NOCLIP.
    m_image.Fill(kWhite);
    RECT narrow{0, 0, 5, 60};
    DrawTextA(Dc(), "MMMM", -1, &narrow, DT_SINGLELINE);
    EXPECT_LE(Ink().second, 4);
    DrawTextA(Dc(), "MMMM", -1, &narrow, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_GT(Ink().second, 4);
}

TEST_F(Text, TextTakesTheDcsColoursAndModes) {
    SetTextColor(Dc(), RGB(255, 0, 0));
    SetBkColor(Dc(), RGB(0, 0, 255));
    const RECT box{0, 0, 50, 30};
    ASSERT_TRUE(ExtTextOutA(Dc(), 5, 5, ETO_OPAQUE, &box, "Hi", 2, nullptr));
    EXPECT_EQ(m_image.At(49, 29), RGB(0, 0, 255));  // the rectangle, filled
    bool red = false;
    for (int x = 5; x < 5 + Width("Hi"); ++x) {
        for (int y = 5; y < 25; ++y) {
            red = red || m_image.At(x, y) == RGB(255, 0, 0);
        }
    }
    EXPECT_TRUE(red);
    // Transparent: nothing but the glyphs changes.
    m_image.Fill(kWhite);
    SetBkMode(Dc(), TRANSPARENT);
    ExtTextOutA(Dc(), 5, 5, 0, nullptr, "Hi", 2, nullptr);
    EXPECT_EQ(m_image.At(5, 5), kWhite);
    // ETO_CLIPPED keeps the glyphs inside the rectangle.
    m_image.Fill(kWhite);
    const RECT clip{0, 0, 8, 60};
    ExtTextOutA(Dc(), 5, 5, ETO_CLIPPED, &clip, "MMM", 3, nullptr);
    EXPECT_LE(Ink().second, 7);
    // Into a monochrome bitmap text is black or white, nothing between.
    MemBitmap mono(40, 20, 1, kWhite);
    SelectObject(mono.Dc(), GetStockObject(DEFAULT_GUI_FONT));
    ExtTextOutA(mono.Dc(), 2, 2, 0, nullptr, "Hi", 2, nullptr);
    int black = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            const COLORREF c = mono.At(x, y);
            EXPECT_TRUE(c == kWhite || c == kBlack);
            black += c == kBlack;
        }
    }
    EXPECT_GT(black, 10);
}

}  // namespace text_test
}  // namespace zeq::ui::test
