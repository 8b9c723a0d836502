// Balloons: where the tail goes and how the window keeps to the work area, the window's shape,
// each close rule against its input, the timeout and the hover delay on the virtual clock, a
// link click, and the tool tips' balloons.
#include <gtest/gtest.h>

#include <string>

#include "client/BalloonHelp.h"
#include "client/BalloonToolTips.h"
#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/shellapi.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"

namespace client_test {
namespace {

using zeq::ui::test::PumpPending;

constexpr int kControlId = 120;

class BalloonTest : public zeq::ui::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        zeq::ui::ResetSystemTables();
        zeq::ui::SetScreenSize(800, 600);
        m_parent = MakeAt(0, 0, 800, 600, WS_POPUP | WS_VISIBLE);
        m_control = Keep(CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 300, 300, 100, 40,
                                         m_parent, reinterpret_cast<HMENU>(kControlId), nullptr,
                                         nullptr));
        SetForegroundWindow(m_parent);
        PumpPending();
        zeq::ui::ClearShellExecutions();
    }
    void TearDown() override {
        PumpPending();
        UiTest::TearDown();
        zeq::ui::ResetSystemTables();
    }

    // A balloon anchored at a point of the screen.
    HWND ShowAt(CBalloonHelp& balloon, POINT anchor, DWORD options, LPCSTR text = "Balloon text",
                LPCSTR title = nullptr, LPCSTR link = nullptr, DWORD timeout = 0) {
        HWND window = balloon.CreateBalloon(title, text, anchor, options | kNoFadeIn | kNoFadeOut,
                                            m_parent, TRUE, link, timeout, nullptr);
        PumpPending();
        return window;
    }

    static RECT Rect(HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect;
    }

    zeq::ScopedVirtualClock m_clock;
    HWND m_parent = nullptr;
    HWND m_control = nullptr;
};

// Whether a point of the window (window coordinates) lies in its region.
bool InRegion(HWND window, int x, int y) {
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    const bool has = GetWindowRgn(window, region) != ERROR;
    const bool in = has && PtInRegion(region, x, y);
    DeleteObject(region);
    return in;
}

// The tail's tip on screen: the middle of the region's outermost row on the tail's side.
POINT TailTip(HWND window, bool tailTop) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    for (int i = 0; i < h; ++i) {
        const int y = tailTop ? i : h - 1 - i;
        int first = -1;
        int last = -1;
        for (int x = 0; x < w; ++x) {
            if (InRegion(window, x, y)) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        if (first >= 0) {
            return POINT{rect.left + (first + last) / 2, rect.top + y};
        }
    }
    return POINT{-1, -1};
}

TEST_F(BalloonTest, TheTailPointsAtTheAnchorFromTheQuadrantTheAnchorLeavesRoomFor) {
    struct Case {
        POINT anchor;
        int quadrant;
    } cases[] = {
        {{100, 50}, CBalloonHelp::kTailTopLeft},     // too near the top: below the anchor
        {{700, 50}, CBalloonHelp::kTailTopRight},
        {{100, 500}, CBalloonHelp::kTailBottomLeft},  // room above: above the anchor
        {{700, 500}, CBalloonHelp::kTailBottomRight},
    };
    // Six lines: a balloon well over 50 pixels high.
    const char* text = "one\ntwo\nthree\nfour\nfive\nsix";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor.x * 1000 + c.anchor.y);
        CBalloonHelp balloon;
        HWND window = ShowAt(balloon, c.anchor, 0, text);
        ASSERT_NE(window, nullptr);
        const RECT rect = Rect(window);
        EXPECT_GT(rect.bottom - rect.top, 70);
        EXPECT_EQ(balloon.GetQuadrant(), c.quadrant);
        const bool tailTop = c.quadrant <= CBalloonHelp::kTailTopLeft;
        // The tip is at the anchor: one pixel inside the window's top or bottom.
        EXPECT_EQ(tailTop ? rect.top + 1 : rect.bottom - 2, c.anchor.y);
        EXPECT_TRUE(tailTop ? rect.top >= c.anchor.y - 1 : rect.bottom <= c.anchor.y + 2);
        const POINT tip = TailTip(window, tailTop);
        EXPECT_NEAR(tip.x, c.anchor.x, 2);
        EXPECT_NEAR(tip.y, c.anchor.y, 2);
    }
}

TEST_F(BalloonTest, AtTheWorkAreasEdgesTheBodyMovesInsideAndTheTailStillPointsAtTheAnchor) {
    zeq::ui::SetWorkArea(RECT{0, 0, 800, 560});
    const POINT anchors[] = {{799, 300}, {0, 300}, {400, 559}};
    const LONG edges[] = {800, 0, -1};  // the window's side that lies on the work area's edge
    int i = 0;
    for (const POINT anchor : anchors) {
        SCOPED_TRACE(anchor.x * 1000 + anchor.y);
        CBalloonHelp balloon;
        HWND window = ShowAt(balloon, anchor, 0, "A text long enough to need some room beside it");
        ASSERT_NE(window, nullptr);
        const RECT rect = Rect(window);
        EXPECT_GE(rect.left, 0);
        EXPECT_LE(rect.right, 800);
        EXPECT_LT(rect.bottom - 20, 560);
        const LONG edge = edges[i++];
        if (edge >= 0) {
            EXPECT_EQ(edge == 0 ? rect.left : rect.right, edge);
        }
        const bool tailTop = balloon.GetQuadrant() <= CBalloonHelp::kTailTopLeft;
        // Moved sideways, the tail leans towards the anchor; its thin end ends a few pixels
        // short of it, where without the lean it would stay near the body's quarter.
        const POINT tip = TailTip(window, tailTop);
        EXPECT_NEAR(tip.x, anchor.x, 8);
        EXPECT_NEAR(tip.y, anchor.y, 3);
    }
}

TEST_F(BalloonTest, TheWindowRegionIsTheRoundBodyAndTheTail) {
    CBalloonHelp balloon;
    HWND window = ShowAt(balloon, POINT{200, 50}, 0, "Body and tail");
    ASSERT_EQ(balloon.GetQuadrant(), CBalloonHelp::kTailTopLeft);
    const RECT rect = Rect(window);
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    const int c = (w - 12) / 4;
    struct Probe {
        int x, y;
        bool in;
    } probes[] = {
        {w / 2, (20 + h) / 2, true},  // the body's middle
        {1, 21, false},               // cut by the round top-left corner
        {w - 2, h - 1, false},        // and the bottom-right one
        {10, h / 2, true},            // the body's left edge, away from the corners
        {c + 6, 18, true},            // inside the tail, above the body
        {w - 10, 10, false},          // beside the tail, above the body
        {c + 12, 0, false},           // above the tip
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(InRegion(window, p.x, p.y), p.in);
    }
}

// The frame: a 1-pixel line in the text colour on the region's edge; with the raised border a
// light ring inside it (every channel background / 3 + 170) and a darker one on the line's
// other side (background / 3 * 2 + text / 3).
TEST_F(BalloonTest, TheRaisedBorderRingsTakeTheirColoursFromBackgroundAndText) {
    CBalloonHelp balloon;
    balloon.SetBackgroundColour(RGB(90, 120, 150));
    balloon.SetTextColour(RGB(30, 0, 60));
    HWND window = ShowAt(balloon, POINT{200, 50}, kRaisedBorder, "Raised");
    ASSERT_EQ(balloon.GetQuadrant(), CBalloonHelp::kTailTopLeft);
    RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    RECT rect{};
    GetWindowRect(window, &rect);
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    HDC dc = GetWindowDC(window);
    EXPECT_EQ(GetPixel(dc, 0, h / 2 + 10), RGB(30, 0, 60));           // the line
    EXPECT_EQ(GetPixel(dc, 2, h / 2 + 10), RGB(200, 210, 220));       // light, inside
    EXPECT_EQ(GetPixel(dc, w / 2, h - 2), RGB(70, 80, 120));          // dark, above the line
    EXPECT_EQ(GetPixel(dc, w / 2, h - 1), RGB(30, 0, 60));
    EXPECT_EQ(GetPixel(dc, w / 2, h - 12), RGB(90, 120, 150));         // the background
    ReleaseDC(window, dc);
    balloon.Hide();
}

TEST_F(BalloonTest, EachCloseRuleClosesOnItsOwnInputOnly) {
    struct Case {
        DWORD option;
        int button;  // 0: a key, -1: a mouse move
        bool down;
        bool closes;
    } cases[] = {
        {kCloseOnLButtonUp, VK_LBUTTON, false, true},
        {kCloseOnMButtonUp, VK_MBUTTON, false, true},
        {kCloseOnRButtonUp, VK_RBUTTON, false, true},
        {kCloseOnLButtonDown, VK_LBUTTON, true, true},
        {kCloseOnMButtonDown, VK_MBUTTON, true, true},
        {kCloseOnRButtonDown, VK_RBUTTON, true, true},
        {kCloseOnKeyDown, 0, true, true},
        {kCloseOnLButtonUp, VK_RBUTTON, false, false},
        {kCloseOnRButtonDown, VK_LBUTTON, true, false},
        {kCloseOnLButtonDown, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.option) + " " + std::to_string(c.button));
        zeq::ui::InjectMouseMove(50, 400);
        PumpPending();
        CBalloonHelp balloon;
        HWND window = ShowAt(balloon, POINT{400, 100}, c.option);
        ASSERT_TRUE(IsWindow(window));
        if (c.button == 0) {
            SetFocus(m_parent);
            zeq::ui::InjectKey('A', true);
            zeq::ui::InjectKey('A', false);
        } else {
            zeq::ui::InjectMouseButton(c.button, c.down);
        }
        PumpPending();
        PumpPending();
        EXPECT_EQ(IsWindow(window) == FALSE, c.closes);
        EXPECT_EQ(balloon.IsShown() == FALSE, c.closes);
        if (!c.down && c.button != 0) {
            continue;
        }
        if (c.button != 0) {
            zeq::ui::InjectMouseButton(c.button, false);
            PumpPending();
        }
    }
}

TEST_F(BalloonTest, MovingTheMouseBeyondTheHoverToleranceCloses) {
    zeq::ui::InjectMouseMove(50, 400);
    PumpPending();
    CBalloonHelp balloon;
    const int tolerance = balloon.GetHoverTolerance();
    HWND window = ShowAt(balloon, POINT{400, 100}, kCloseOnMouseMove);
    zeq::ui::InjectMouseMove(50 + tolerance, 400 - tolerance);
    PumpPending();
    EXPECT_TRUE(IsWindow(window));
    zeq::ui::InjectMouseMove(50, 400 + tolerance + 1);
    PumpPending();
    PumpPending();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(BalloonTest, TheTimeoutClosesAndADelayedCloseOnlyStartsIt) {
    CBalloonHelp balloon;
    HWND window = ShowAt(balloon, POINT{400, 100}, 0, "Timed", nullptr, nullptr, 3000);
    m_clock->AdvanceMs(2999);
    PumpPending();
    EXPECT_TRUE(IsWindow(window));
    m_clock->AdvanceMs(1);
    PumpPending();
    EXPECT_FALSE(IsWindow(window));

    // With a delayed close, a close rule only starts the timeout.
    window = ShowAt(balloon, POINT{400, 100}, kDelayClose | kCloseOnKeyDown, "Delayed", nullptr,
                    nullptr, 1000);
    m_clock->AdvanceMs(5000);
    PumpPending();
    EXPECT_TRUE(IsWindow(window));  // no timeout runs before the close request
    SetFocus(m_parent);
    zeq::ui::InjectKey('A', true);
    zeq::ui::InjectKey('A', false);
    PumpPending();
    PumpPending();
    EXPECT_TRUE(IsWindow(window));
    m_clock->AdvanceMs(1000);
    PumpPending();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(BalloonTest, AClickInABalloonWithALinkOpensTheLinkAndCloses) {
    CBalloonHelp balloon;
    HWND window = ShowAt(balloon, POINT{400, 100}, 0, "Click for more", nullptr,
                         "http://localhost/help.html");
    RECT client{};
    GetClientRect(window, &client);
    POINT centre{client.right / 2, client.bottom / 2};
    ClientToScreen(window, &centre);
    zeq::ui::InjectClick(centre.x, centre.y);
    PumpPending();
    EXPECT_FALSE(IsWindow(window));
    const auto opened = zeq::ui::ShellExecutions();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].file, "http://localhost/help.html");
    EXPECT_EQ(opened[0].show, SW_SHOWNORMAL);
}

// The close button (drawn in the system's caption style, 0x10000) sits at the client area's
// top-right corner and only with a title; a press on it moved off does not close.
TEST_F(BalloonTest, TheCloseButtonClosesOnlyWithATitleAndARelease) {
    const auto clickCorner = [&](HWND window, bool moveOff) {
        RECT client{};
        GetClientRect(window, &client);
        POINT corner{client.right - 3, 3};
        ClientToScreen(window, &corner);
        zeq::ui::InjectMouseMove(corner.x, corner.y);
        zeq::ui::InjectMouseButton(VK_LBUTTON, true);
        PumpPending();
        if (moveOff) {
            zeq::ui::InjectMouseMove(corner.x - 40, corner.y + 20);
            PumpPending();
        }
        zeq::ui::InjectMouseButton(VK_LBUTTON, false);
        PumpPending();
        m_clock->AdvanceMs(1000);  // the next press is no double click
    };
    CBalloonHelp balloon;
    const DWORD options = kShowCloseButton | kSystemCloseButton;
    HWND window = ShowAt(balloon, POINT{400, 100}, options, "With a title", "Title");
    clickCorner(window, true);
    EXPECT_TRUE(IsWindow(window));
    clickCorner(window, false);
    EXPECT_FALSE(IsWindow(window));

    CBalloonHelp untitled;  // (a balloon keeps the title it was given before)
    window = ShowAt(untitled, POINT{400, 100}, options, "No title, no close button");
    clickCorner(window, false);
    EXPECT_TRUE(IsWindow(window));
    untitled.Hide();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(BalloonTest, EmptyTextOrNoParentMakesNoWindow) {
    CBalloonHelp balloon;
    EXPECT_EQ(balloon.CreateBalloon(nullptr, "", POINT{10, 10}, 0, m_parent, TRUE, nullptr, 0,
                                    nullptr),
              nullptr);
    EXPECT_EQ(balloon.CreateBalloon(nullptr, "text", POINT{10, 10}, 0, nullptr, TRUE, nullptr, 0,
                                    nullptr),
              nullptr);
    EXPECT_FALSE(balloon.IsShown());
    // A self-deleting balloon that fails is deleted at once (the sanitized build sees a leak).
    EXPECT_EQ(LaunchBalloon(nullptr, "", POINT{10, 10}, m_parent, 0, 0, TRUE, nullptr, 0), nullptr);
    // One that shows deletes itself when it closes.
    HWND window = LaunchBalloon("Title", "Launched", POINT{400, 100}, m_parent, 32516,
                                kNoFadeIn | kNoFadeOut, TRUE, nullptr, 500);
    ASSERT_NE(window, nullptr);
    m_clock->AdvanceMs(500);
    PumpPending();
    EXPECT_FALSE(IsWindow(window));
}

// ---- tool tips ------------------------------------------------------------------------------

class ToolTipsTest : public BalloonTest {
protected:
    void SetUp() override {
        BalloonTest::SetUp();
        zeq::ui::SetSystemParameter(SPI_GETMOUSEHOVERWIDTH, 3);
        m_tips = std::make_unique<CBalloonToolTips>();
        m_tips->Create(m_parent, 1, -1, -1);
        m_clock->AdvanceMs(1000);
    }
    void TearDown() override {
        m_tips.reset();
        BalloonTest::TearDown();
    }
    // The cursor to a point, and the dialog's relay as the owner's procedure would call it.
    void MoveTo(int x, int y) {
        zeq::ui::InjectMouseMove(x, y);
        PumpPending();
        m_tips->RelayEvent(m_parent, WM_MOUSEMOVE, 0, 0);
    }
    // The hover timer as the owner's procedure would pass it on.
    void Advance(DWORD ms) {
        m_clock->AdvanceMs(ms);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TIMER && msg.hwnd == m_parent) {
                m_tips->RelayEvent(m_parent, WM_TIMER, msg.wParam, msg.lParam);
            } else {
                DispatchMessageA(&msg);
            }
        }
    }
    bool Shown() { return m_tips->HoverBalloon().IsShown() != FALSE; }

    std::unique_ptr<CBalloonToolTips> m_tips;
};

TEST_F(ToolTipsTest, HoveringShowsTheBalloonAfterTheDelayForAtLeast2500Ms) {
    ASSERT_TRUE(m_tips->AddOrModifyTool(kControlId, "Tool text", "Title", 0, 0, 1000, 600, TRUE));
    EXPECT_FALSE(m_tips->AddOrModifyTool(kControlId + 1, "no such control", nullptr, 0, 0, 0, 0, TRUE));
    EXPECT_FALSE(m_tips->AddOrModifyTool(kControlId, nullptr, nullptr, 0, 0, 0, 0, TRUE));
    MoveTo(350, 320);
    Advance(599);
    EXPECT_FALSE(Shown());
    Advance(1);
    ASSERT_TRUE(Shown());
    Advance(2499);  // a display time of 1000 becomes 2500
    EXPECT_TRUE(Shown());
    Advance(1);
    EXPECT_FALSE(Shown());
}

TEST_F(ToolTipsTest, MovesWithinTheToleranceKeepTheDelayAndClicksEndIt) {
    ASSERT_TRUE(m_tips->AddOrModifyTool(kControlId, "Tool text", nullptr, 0, 0, 0, 0, TRUE));
    MoveTo(350, 320);
    Advance(600);
    MoveTo(352, 322);  // 2 pixels: the delay goes on
    Advance(400);
    EXPECT_TRUE(Shown());

    // Leaving the control hides the balloon; a click ends a running delay.
    MoveTo(100, 100);
    EXPECT_FALSE(Shown());
    MoveTo(350, 320);
    Advance(500);
    m_tips->RelayEvent(m_parent, WM_LBUTTONDOWN, 0, 0);
    Advance(1000);
    EXPECT_FALSE(Shown());

    // A move farther than the tolerance starts the delay again.
    MoveTo(340, 310);
    Advance(900);
    MoveTo(345, 315);
    Advance(900);
    EXPECT_FALSE(Shown());
    Advance(100);
    EXPECT_TRUE(Shown());
}

TEST_F(ToolTipsTest, InactiveAndDeletedToolsShowNothing) {
    const BalloonToolText tools[] = {{"Tool text", kControlId}, {"missing", kControlId + 9}};
    EXPECT_TRUE(m_tips->AddTools(tools, 2));
    EXPECT_FALSE(m_tips->SetTTActiveState(kControlId + 9, FALSE));  // no such control
    ASSERT_TRUE(m_tips->SetTTActiveState(kControlId, FALSE));
    MoveTo(350, 320);
    Advance(1000);
    EXPECT_FALSE(Shown());
    m_tips->SetAllActive(TRUE);
    MoveTo(360, 325);
    Advance(1000);
    EXPECT_TRUE(Shown());
    MoveTo(100, 100);

    EXPECT_TRUE(m_tips->DeleteTool(kControlId));
    EXPECT_FALSE(m_tips->DeleteTool(kControlId));
    MoveTo(350, 320);
    Advance(1000);
    EXPECT_FALSE(Shown());
    // SetToolText registers the tool again and can set the control's text too.
    MoveTo(100, 100);
    ASSERT_TRUE(m_tips->SetToolText(kControlId, "New text", TRUE));
    char text[16] = "";
    GetWindowTextA(m_control, text, sizeof text);
    EXPECT_STREQ(text, "New text");
    MoveTo(350, 320);
    Advance(1000);
    EXPECT_TRUE(Shown());
}

TEST_F(ToolTipsTest, ShowToolShowsASelfDeletingBalloonAndTellsTheOwner) {
    zeq::ui::test::Recorder::Get().Reset();
    EXPECT_FALSE(m_tips->ShowTool(m_control, nullptr, 0, nullptr, nullptr, 0, 0, 0));
    EXPECT_TRUE(m_tips->ShowTool(m_control, "On request", 0xFFFFFFFF, nullptr, "Notice",
                                 MB_ICONEXCLAMATION, 0, 1000));
    PumpPending();
    const auto messages = zeq::ui::test::Recorder::Get().Messages(m_parent);
    EXPECT_NE(std::find(messages.begin(), messages.end(), CBalloonToolTips::kBalloonShown),
              messages.end());
    m_clock->AdvanceMs(1000);
    PumpPending();
}

TEST_F(ToolTipsTest, IconCodesAndOptionFilter) {
    struct Case {
        int code;
        int id;
    } cases[] = {{MB_ICONHAND, 32513}, {MB_ICONQUESTION, 32514}, {MB_ICONEXCLAMATION, 32515},
                 {MB_ICONASTERISK, 32516}, {128, 7}, {0, 7}};
    for (const Case& c : cases) {
        int id = 7;
        CBalloonToolTips::IconOfCode(c.code, &id);
        EXPECT_EQ(id, c.id) << c.code;
    }
    EXPECT_EQ(CBalloonToolTips::FilterOptions(0xFFFFFFFF), 0x200FFu);
}

}  // namespace
}  // namespace client_test
