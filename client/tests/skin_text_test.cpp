// Skin texts: shortening with "..." (the longest prefix that fits, the full text when nothing
// does), the single-line try of wrapping centred texts, and the short-text popup on the virtual
// clock (shown after the delay only while the cursor stays, one at a time).
#include <gtest/gtest.h>

#include <string>

#include "client/SkinText.h"
#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"

namespace client_test {
namespace {

using zeq::ui::test::PumpPending;

// The width of `text` in `font` on the screen.
int TextWidth(HFONT font, const std::string& text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size.cx;
}

class SkinTextTest : public zeq::ui::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        zeq::ui::ResetSystemTables();
    }
};

TEST_F(SkinTextTest, ATooWideTextKeepsTheLongestPrefixThatFitsWithDots) {
    const std::string full = "Connection Monitor";
    CSkinText text(10, 10, 70, 30, full.c_str(), 0, 0, FW_NORMAL, FALSE, FALSE, RGB(0, 0, 0));
    ASSERT_GT(TextWidth(text.GetFont(), full), 60) << "the fixture must not fit";

    const std::string shown = text.GetDisplayText();
    ASSERT_GT(shown.size(), 3U);
    const std::string prefix = shown.substr(0, shown.size() - 3);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_EQ(full.compare(0, prefix.size(), prefix), 0) << shown;
    EXPECT_LE(TextWidth(text.GetFont(), shown), 60);
    EXPECT_GT(TextWidth(text.GetFont(), full.substr(0, prefix.size() + 1) + "..."), 60)
        << "one character more would have fitted";
    EXPECT_FALSE(text.IsComplete());
    EXPECT_STREQ(text.GetText(), full.c_str());
    EXPECT_EQ(text.GetFormat(), kSkinTextDefaultFormat);
}

TEST_F(SkinTextTest, WhereNothingFitsTheFullTextStands) {
    for (const char* full : {"Connection Monitor", "abc", "x", ""}) {
        SCOPED_TRACE(full);
        CSkinText text(0, 0, 4, 20, full, 0, 0, FW_NORMAL, FALSE, FALSE, 0);
        EXPECT_STREQ(text.GetDisplayText(), full);
        EXPECT_TRUE(text.IsComplete());
    }
}

TEST_F(SkinTextTest, AWrappingCentredTextTriesASingleLineFirst) {
    constexpr UINT kWrapCentred = DT_WORDBREAK | DT_VCENTER | DT_CENTER;
    const struct {
        const char* text;
        RECT rect;
        UINT format;
    } cases[] = {
        // Fits on one line with 3 pixels to spare: drawn single-line, still centred.
        {"Short", {0, 0, 200, 40}, (kWrapCentred & ~DT_WORDBREAK) | DT_SINGLELINE},
        // Too wide for one line: keeps wrapping, loses the centring.
        {"A rather long text that has to wrap", {0, 0, 80, 200}, DT_WORDBREAK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CSkinText text(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom, c.text, kWrapCentred, 0,
                       FW_NORMAL, FALSE, FALSE, 0);
        EXPECT_EQ(text.GetFormat(), c.format);
        EXPECT_STREQ(text.GetDisplayText(), c.text);
    }
}

TEST_F(SkinTextTest, ATextAtAPointTakesItsMeasuredSizeAndPaintsWithItsShadow) {
    CSkinTextList list;
    list.SetShadowForNewTexts(3);
    CSkinText* text = list.AddTextAt(20, 30, "Hi", 0, -20, FW_BOLD, FALSE, FALSE, RGB(255, 0, 0));
    RECT rect{};
    text->GetRect(&rect);
    EXPECT_EQ(rect.left, 20);
    EXPECT_EQ(rect.top, 30);
    EXPECT_EQ(rect.right - rect.left, TextWidth(text->GetFont(), "Hi"));
    EXPECT_TRUE(text->IsComplete());
    EXPECT_TRUE(text->HitTest(POINT{21, 31}));
    EXPECT_FALSE(text->HitTest(POINT{rect.right, 31}));

    // Mode 0 draws the shadow 3 pixels right and down, mode 1 in place: the red pixels of the
    // two drawings are the same shape 3 pixels apart.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 100, 100);
    HGDIOBJ old = SelectObject(memory, bitmap);
    auto reds = [&](int mode) {
        RECT all{0, 0, 100, 100};
        FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        list.PaintAll(memory, mode);
        std::string mask;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                const COLORREF c = GetPixel(memory, x, y);
                mask += GetRValue(c) > 200 && GetGValue(c) < 100 ? '#' : '.';
            }
        }
        return mask;
    };
    const std::string plain = reds(1);
    const std::string shadow = reds(0);
    ASSERT_NE(plain.find('#'), std::string::npos);
    EXPECT_EQ(shadow.find('#'), plain.find('#') + 3 * 100 + 3);
    EXPECT_EQ(reds(2).find('#'), plain.find('#') - 3 * 100 - 3);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

// A surface with a shortened text at (10, 10)-(70, 30) and a complete one below it.
class ShortTextPopupTest : public SkinTextTest {
protected:
    void SetUp() override {
        SkinTextTest::SetUp();
        m_window = MakeAt(100, 100, 300, 200, WS_POPUP | WS_VISIBLE);
        m_list.AddTextInRect(RECT{10, 10, 70, 30}, "Connection Monitor", 0, 0, FW_NORMAL, FALSE,
                             FALSE, 0);
        m_list.AddTextInRect(RECT{10, 50, 200, 70}, "Ok", 0, 0, FW_NORMAL, FALSE, FALSE, 0);
        ASSERT_TRUE(m_list.AttachWindow(m_window));
        m_popup = m_list.Popup().GetPopup();
        ASSERT_NE(m_popup, nullptr);
        PumpPending();
    }
    // Rests the cursor at a client point of the window and asks for the text under it.
    BOOL HoverAt(int x, int y) {
        zeq::ui::InjectMouseMove(100 + x, 100 + y);
        PumpPending();
        return m_list.ShowFullText(POINT{x, y});
    }
    void Wait(int ms) {
        m_clock->AdvanceMs(ms);
        PumpPending();
    }

    zeq::ScopedVirtualClock m_clock;
    HWND m_window = nullptr;
    CSkinTextList m_list;
    HWND m_popup = nullptr;
};

TEST_F(ShortTextPopupTest, TheFullTextPopsUpAfterTheDelayOnlyIfTheCursorStayed) {
    ASSERT_TRUE(HoverAt(20, 15));
    Wait(999);
    EXPECT_FALSE(IsWindowVisible(m_popup)) << "shown before the delay";
    Wait(1);
    ASSERT_TRUE(IsWindowVisible(m_popup));
    RECT popup{};
    GetWindowRect(m_popup, &popup);
    EXPECT_EQ(popup.left, 100 + 10 - 3);
    EXPECT_EQ(popup.top, 100 + 10 - 3);
    char title[64] = {};
    GetWindowTextA(m_popup, title, sizeof title);
    EXPECT_STREQ(title, kShortTextClass);

    // Leaving the item and the popup hides it.
    zeq::ui::InjectMouseMove(100 + 250, 100 + 150);
    PumpPending();
    EXPECT_FALSE(IsWindowVisible(m_popup));

    // A cursor that moved away before the delay ran out shows nothing.
    ASSERT_TRUE(HoverAt(20, 15));
    zeq::ui::InjectMouseMove(100 + 250, 100 + 150);
    PumpPending();
    Wait(1000);
    EXPECT_FALSE(IsWindowVisible(m_popup));
}

TEST_F(ShortTextPopupTest, ASecondShowWhileVisibleGivesZeroAndChangesNothing) {
    ASSERT_TRUE(HoverAt(20, 15));
    Wait(1000);
    ASSERT_TRUE(IsWindowVisible(m_popup));
    RECT before{};
    GetWindowRect(m_popup, &before);
    const RECT other{10, 50, 200, 70};
    EXPECT_FALSE(m_list.Popup().Show("Other", &other, nullptr, 0));
    RECT after{};
    GetWindowRect(m_popup, &after);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right, before.right);
}

TEST_F(ShortTextPopupTest, ACompleteTextOrNoTextPopsNothingUp) {
    EXPECT_TRUE(HoverAt(20, 55)) << "a text lies under the point";
    EXPECT_FALSE(HoverAt(250, 150)) << "no text under the point";
    Wait(2000);
    EXPECT_FALSE(IsWindowVisible(m_popup));

    // Disabled, the popup accepts and does nothing.
    m_list.Popup().SetDisabled(TRUE);
    const RECT item{10, 10, 70, 30};
    EXPECT_TRUE(m_list.Popup().Show("Connection Monitor", &item, nullptr, 0));
    Wait(2000);
    EXPECT_FALSE(IsWindowVisible(m_popup));
    EXPECT_FALSE(m_list.Popup().Show(nullptr, &item, nullptr, 0));
}

}  // namespace
}  // namespace client_test
