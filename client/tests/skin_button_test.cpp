// Skinned buttons over injected input: which messages reach the dialog for a click, a press
// moved off the button, a disabled button and the right button; the state pictures and the
// dialog showing through the magenta of a transparent button (pixel probes); the page button's
// caption colours. The pictures are the test program's own 21 x 18 bitmaps 260-264 and 581-588.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/SkinButton.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"

namespace client_test {
namespace {

using zeq::ui::test::PumpPending;
using zeq::ui::test::Received;
using zeq::ui::test::Recorder;

constexpr int kButtonId = 200;
constexpr UINT kClick = WM_APP + 0x24;
constexpr COLORREF kPressed = RGB(200, 40, 40);  // 261
constexpr COLORREF kNormal = RGB(40, 160, 40);   // 262
constexpr COLORREF kHot = RGB(40, 40, 200);      // 260
constexpr COLORREF kDisabled = RGB(128, 128, 128);
constexpr COLORREF kButtonMagenta = RGB(255, 0, 255);

class SkinButtonTest : public zeq::ui::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        m_parent = MakeAt(0, 0, 300, 200, WS_POPUP | WS_VISIBLE);
        m_button = Keep(CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE, 20, 20, 80, 24,
                                        m_parent, reinterpret_cast<HMENU>(kButtonId), nullptr,
                                        nullptr));
        SetForegroundWindow(m_parent);
        zeq::ui::InjectMouseMove(250, 150);
        PumpPending();
        zeq::ui::ClearBeeps();
        Recorder::Get().Reset();
    }

    // The messages the dialog got (posted and sent), in order.
    std::vector<Received> ToParent() {
        std::vector<Received> out;
        for (const auto& r : Recorder::Get().Log()) {
            if (r.window == m_parent) {
                out.push_back(r);
            }
        }
        return out;
    }
    int Count(UINT message) {
        const auto all = ToParent();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [&](const Received& r) { return r.message == message; }));
    }
    // A pixel of the button after the dialog and the button painted again, as a dialog shows.
    COLORREF Pixel(int x, int y) {
        RedrawWindow(m_parent, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        HDC dc = GetDC(m_button);
        const COLORREF colour = GetPixel(dc, x, y);
        ReleaseDC(m_button, dc);
        return colour;
    }
    HWND m_parent = nullptr;
    HWND m_button = nullptr;
};

TEST_F(SkinButtonTest, MessagesOfAClickAPressMovedOffADisabledButtonAndTheRightButton) {
    struct Step {
        int x, y;   // move there, then
        int button;  // press (positive VK) or release (negative VK), 0 for none
    };
    struct Case {
        const char* name;
        BOOL enabled;
        std::vector<Step> steps;
        int commands;
        WPARAM clickWParam;  // 0: no click message
        bool beeps;
        int forwardedDowns;  // button-downs posted on unchanged
        int forwardedUps;
    } cases[] = {
        {"left click", TRUE, {{50, 30, 0}, {50, 30, VK_LBUTTON}, {50, 30, -VK_LBUTTON}}, 1, 1,
         false, 0, 0},
        {"press, move off, release", TRUE,
         {{50, 30, 0}, {50, 30, VK_LBUTTON}, {200, 150, 0}, {200, 150, -VK_LBUTTON}}, 0, 0, false,
         0, 1},
        {"disabled", FALSE, {{50, 30, 0}, {50, 30, VK_LBUTTON}, {50, 30, -VK_LBUTTON}}, 0, 0, true,
         1, 1},
        {"right click", TRUE, {{50, 30, 0}, {50, 30, VK_RBUTTON}, {50, 30, -VK_RBUTTON}}, 1, 2,
         false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSkinButton button;
        ASSERT_TRUE(button.InitDefault(m_parent, kButtonId, "OK", kClick));
        button.Enable(c.enabled);
        zeq::ui::ClearBeeps();
        Recorder::Get().Reset();
        for (const Step& s : c.steps) {
            zeq::ui::InjectMouseMove(s.x, s.y);
            if (s.button != 0) {
                zeq::ui::InjectMouseButton(std::abs(s.button), s.button > 0);
            }
            PumpPending();
            if (std::string(c.name) == "press, move off, release" && s.x == 200 && s.button == 0) {
                EXPECT_EQ(button.GetState(), kStateNormal);  // back to normal on the move
            }
        }
        EXPECT_EQ(Count(WM_COMMAND), c.commands);
        for (const Received& r : ToParent()) {
            if (r.message == WM_COMMAND) {
                EXPECT_EQ(r.wParam, static_cast<WPARAM>(kButtonId));
                EXPECT_EQ(r.lParam, reinterpret_cast<LPARAM>(m_button));
            }
            if (r.message == kClick) {
                EXPECT_EQ(r.wParam, c.clickWParam);
            }
        }
        EXPECT_EQ(Count(kClick), c.clickWParam != 0 ? 1 : 0);
        const auto beeps = zeq::ui::Beeps();
        EXPECT_EQ(std::count(beeps.begin(), beeps.end(), MB_OK), c.beeps ? 1 : 0);
        EXPECT_EQ(Count(WM_LBUTTONDOWN) + Count(WM_RBUTTONDOWN), c.forwardedDowns);
        EXPECT_EQ(Count(WM_LBUTTONUP) + Count(WM_RBUTTONUP), c.forwardedUps);
        // A click on the dialog, so the next case's press never pairs with this one's into a
        // double click, however quickly the cases follow each other.
        zeq::ui::InjectClick(250, 150, VK_LBUTTON);
        PumpPending();
    }
}

TEST_F(SkinButtonTest, StatePicturesAndTheDialogThroughTheMagentaOfATransparentButton) {
    HDC dc = GetDC(m_parent);
    const COLORREF ground = GetPixel(dc, 10, 10);  // the dialog's background
    ReleaseDC(m_parent, dc);
    ASSERT_NE(ground, kButtonMagenta);
    CSkinButton button;
    ASSERT_TRUE(button.InitDefault(m_parent, kButtonId, nullptr, kClick));
    button.Enable(TRUE);
    UpdateWindow(m_button);
    // Composed to 80 x 24: the corners kept (magenta, transparent), the middle filled.
    EXPECT_EQ(Pixel(0, 0), ground);
    EXPECT_EQ(Pixel(79, 23), ground);
    EXPECT_EQ(Pixel(40, 12), kNormal);
    EXPECT_EQ(Pixel(0, 12), RGB(0, 0, 0));  // the left edge's frame, stretched
    struct Case {
        const char* name;
        int x, y, button;
        COLORREF middle;
    } cases[] = {
        {"hot", 50, 30, 0, kHot},
        {"pressed", 50, 30, VK_LBUTTON, kPressed},
        {"released", 50, 30, -VK_LBUTTON, kNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zeq::ui::InjectMouseMove(c.x, c.y);
        if (c.button != 0) {
            zeq::ui::InjectMouseButton(std::abs(c.button), c.button > 0);
        }
        PumpPending();
        EXPECT_EQ(Pixel(40, 12), c.middle);
        EXPECT_EQ(Pixel(0, 0), ground);
    }
    zeq::ui::InjectMouseMove(250, 150);
    PumpPending();
    button.Enable(FALSE);
    EXPECT_EQ(Pixel(40, 12), kDisabled);
    button.Enable(TRUE);
    button.SetChecked(TRUE);  // a checked button shows the pressed picture
    UpdateWindow(m_button);
    EXPECT_EQ(Pixel(40, 12), kPressed);
}

// The page button's caption: bold 14-pixel text, blue when normal or highlighted, black pressed.
class CaptionSpy : public CPageButton {
public:
    BOOL SetStateTextColour(COLORREF colour, int state) override {
        colours.emplace_back(state, colour);
        return CPageButton::SetStateTextColour(colour, state);
    }
    int Weight() const { return m_fontWeight; }
    int Height() const { return m_fontHeight; }
    std::vector<std::pair<int, COLORREF>> colours;
};

TEST_F(SkinButtonTest, PageButtonColoursAndFont) {
    CaptionSpy page;
    const RECT caption{4, 2, 76, 22};
    ASSERT_TRUE(page.InitPage(m_parent, kButtonId, "General", kClick, DT_LEFT, &caption, TRUE));
    EXPECT_EQ(page.Weight(), 700);
    EXPECT_EQ(page.Height(), 14);
    const std::vector<std::pair<int, COLORREF>> expected{
        {kStateHighlighted, RGB(60, 100, 200)}, {kStateNormal, RGB(60, 100, 200)}, {kStatePressed, 0}};
    EXPECT_EQ(page.colours, expected);
    // The page set's pictures: normal and, checked, pressed (probed right of the caption's text).
    page.Enable(TRUE);
    UpdateWindow(m_button);
    EXPECT_EQ(Pixel(70, 12), RGB(200, 220, 255));
    page.SetChecked(TRUE);
    UpdateWindow(m_button);
    EXPECT_EQ(Pixel(70, 12), RGB(240, 200, 0));
    // Bound again to an item that does not exist, the button lets go of the first one.
    EXPECT_FALSE(page.InitPage(m_parent, kButtonId + 1, "None", kClick, 0, nullptr, TRUE));
    EXPECT_EQ(GetWindowLongPtrA(m_button, GWLP_USERDATA), 0);
}

}  // namespace
}  // namespace client_test
