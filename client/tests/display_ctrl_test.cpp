// The display control on a dialog of the client window's size: row geometry and repaints, the
// items it is handed (deleted on every path: the sanitized build finds a leak), the order in
// which its parts are offered the mouse, the local device's click, the quality pictures by pixel
// probes (the test resources give each one colour), the message that replaces the rows, and the
// connection animation's windows.
#include <gtest/gtest.h>

#include <vector>

#include "client/DisplayCtrl.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/screen.h"
#include "platform/ui/surface.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"

namespace client_test {
namespace {

using zeq::ui::test::PumpPending;
using zeq::ui::test::Recorder;

constexpr int kDisplayId = 272;
constexpr int kWidth = 695;
constexpr int kHeight = 424;

// Colours of the test resources.
constexpr COLORREF kQualityColour[6] = {RGB(200, 0, 0),   RGB(0, 200, 0),   RGB(0, 0, 200),
                                        RGB(200, 200, 0), RGB(0, 200, 200), RGB(200, 0, 200)};
constexpr COLORREF kScrollUpNormal = RGB(10, 120, 240);
constexpr int kDevicePicture = 250;
constexpr COLORREF kDeviceColour = RGB(250, 160, 20);
constexpr COLORREF kBackground = RGB(90, 90, 90);

// Notes the bounds of what each paint had to repaint.
class PaintSpyDisplay : public CDisplayCtrl {
public:
    using CDisplayCtrl::CDisplayCtrl;
    std::vector<RECT> painted;

    LRESULT OnPaint(WPARAM, LPARAM) override {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(GetHwnd(), &paint);
        painted.push_back(paint.rcPaint);
        Draw(dc);
        EndPaint(GetHwnd(), &paint);
        return 0;
    }
};

class DisplayCtrlTest : public zeq::ui::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_ANIMATE_CLASS};
        ASSERT_TRUE(InitCommonControlsEx(&controls));
        m_dialog = MakeAt(0, 0, kWidth, kHeight, WS_POPUP | WS_VISIBLE);
        Keep(CreateWindowExA(0, zeq::ui::test::kTestClass, "", WS_CHILD | WS_VISIBLE, 0, 0, kWidth,
                             kHeight, m_dialog, reinterpret_cast<HMENU>(kDisplayId), nullptr,
                             nullptr));
        SetForegroundWindow(m_dialog);
        m_display = std::make_unique<PaintSpyDisplay>(m_dialog, kDisplayId);
        ASSERT_TRUE(m_display->Attach(m_dialog, kDisplayId));
        PumpPending();
        Recorder::Get().Reset();
    }
    void TearDown() override {
        m_display.reset();
        UiTest::TearDown();
    }

    HWND Control() const { return m_display->GetHwnd(); }

    // The display drawn into a bitmap of its size; the pixel at (x, y).
    COLORREF Probe(int x, int y) {
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, kWidth, kHeight);
        HGDIOBJ old = SelectObject(dc, bitmap);
        m_display->Draw(dc);
        const COLORREF pixel = GetPixel(dc, x, y);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        return pixel;
    }

    // The messages the dialog got of one kind, with their wParam.
    std::vector<WPARAM> ToDialog(UINT message) {
        PumpPending();
        std::vector<WPARAM> seen;
        for (const auto& r : Recorder::Get().Log()) {
            if (r.window == m_dialog && r.message == message) {
                seen.push_back(r.wParam);
            }
        }
        return seen;
    }

    void Mouse(UINT message, int x, int y, WPARAM keys = 0) {
        SendMessageA(Control(), message, keys, MAKELPARAM(x, y));
    }

    static CDisplayItem* RowItem(LONG connectionState) {
        auto* item = new CDisplayItem();
        item->Set(CDisplayItem::kAll, "Access point", "00:11:22:33:44:55", "office", 251);
        item->SetConnectionState(connectionState);
        return item;
    }

    HWND m_dialog = nullptr;
    std::unique_ptr<PaintSpyDisplay> m_display;
};

TEST_F(DisplayCtrlTest, VisibleRowsTakeTheirGeometryAndRepaintTheOldRows) {
    EXPECT_TRUE(m_display->SetVisibleRows(6));
    EXPECT_EQ(m_display->GetVisibleRows(), 4);
    EXPECT_TRUE(m_display->IsScrollable());
    EXPECT_EQ(m_display->GetRowTop(), 55);
    EXPECT_EQ(m_display->GetRowHeight(), 70);
    EXPECT_FALSE(m_display->SetVisibleRows(6)) << "nothing changed";
    EXPECT_TRUE(m_display->SetVisibleRows(5)) << "the total changed, the visible rows did not";
    EXPECT_TRUE(m_display->SetVisibleRows(4));
    EXPECT_FALSE(m_display->IsScrollable());

    for (int row = 0; row < 4; ++row) {
        m_display->UpdateRow(row, RowItem(30));
    }
    PumpPending();
    m_display->painted.clear();
    EXPECT_TRUE(m_display->SetVisibleRows(2));
    EXPECT_EQ(m_display->GetRowTop(), 105);
    EXPECT_EQ(m_display->GetRowHeight(), 95);
    EXPECT_FALSE(m_display->IsScrollable());
    PumpPending();
    ASSERT_FALSE(m_display->painted.empty());
    // The four old rows: connection labels from x 273 - 79, access points to 471 + 210, the
    // rows from y 55 to 55 + 4 x 70.
    const RECT& bounds = m_display->painted.front();
    EXPECT_LE(bounds.left, 273 - 79);
    EXPECT_GE(bounds.right, 471 + 210);
    EXPECT_LE(bounds.top, 55);
    EXPECT_GE(bounds.bottom, 55 + 3 * 70 + 70);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(m_display->GetRow(row).m_connectionState, -1) << "row " << row;
    }

    const struct {
        int rows;
        int top;
        int height;
    } geometry[] = {{1, 155, 70}, {3, 85, 70}, {0, 55, 70}, {4, 55, 70}};
    for (const auto& g : geometry) {
        m_display->SetVisibleRows(g.rows);
        EXPECT_EQ(m_display->GetRowTop(), g.top) << g.rows << " rows";
        EXPECT_EQ(m_display->GetRowHeight(), g.height) << g.rows << " rows";
    }
}

TEST_F(DisplayCtrlTest, RowsBeyondTheVisibleOnesAreIgnoredAndTheirItemsFreed) {
    m_display->SetVisibleRows(2);
    EXPECT_FALSE(m_display->UpdateRow(3, RowItem(10)));
    EXPECT_EQ(SendMessageA(Control(), CDisplayCtrl::kUpdateRow, 2, reinterpret_cast<LPARAM>(RowItem(10))), 0);
    EXPECT_EQ(SendMessageA(Control(), CDisplayCtrl::kUpdateRow, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(RowItem(10))),
              0);
    EXPECT_FALSE(m_display->SetRowItem(2, "a", "b", "c", 1, "", 0));
    EXPECT_FALSE(m_display->SetRowState(50, 3));

    // A visible row takes only the parts its item's flags name.
    EXPECT_EQ(SendMessageA(Control(), CDisplayCtrl::kUpdateRow, 1, reinterpret_cast<LPARAM>(RowItem(10))), 1);
    auto* name = new CDisplayItem();
    name->Set(CDisplayItem::kText1, "Renamed", "ignored", nullptr, 99);
    EXPECT_TRUE(m_display->UpdateRow(1, name));
    const CDisplayItemEx& row = m_display->GetRow(1);
    EXPECT_STREQ(row.m_text1.GetBuffer(), "Renamed");
    EXPECT_STREQ(row.m_text2.GetBuffer(), "00:11:22:33:44:55");
    EXPECT_EQ(row.m_value, 251);
    EXPECT_EQ(row.m_connectionState, 10);
    EXPECT_FALSE(m_display->SetRowState(10, 1)) << "the stored state";
    EXPECT_TRUE(m_display->SetRowState(-1, 1)) << "-1 redraws the stored state";

    // The local device's item is freed too, and its texts reach the strip.
    auto* local = new CDisplayItem();
    local->Set(CDisplayItem::kAll, "My PC", "Desktop", "ready", kDevicePicture);
    EXPECT_EQ(SendMessageA(Control(), CDisplayCtrl::kUpdateLocal, 0, reinterpret_cast<LPARAM>(local)), 1);
    EXPECT_STREQ(m_display->GetLocalItem().m_text1.GetBuffer(), "My PC");
    EXPECT_STREQ(m_display->GetLocalStrip()->GetName(), "m_Client");
}

TEST_F(DisplayCtrlTest, QualityPicturesFollowTheConnectionState) {
    m_display->SetVisibleRows(1);
    const struct {
        LONG state;
        int picture;  // 211 + index
    } cases[] = {{0, 0}, {-1, 0}, {20, 1}, {21, 2}, {41, 3}, {80, 4}, {81, 5}, {-5, 5}};
    // Row 0 of one row: text y 155 + 14; the quality picture at (273 + 95, y + 4), 41 x 25.
    const int x = 273 + 95 + 20;
    const int y = 155 + 14 + 4 + 12;
    for (const auto& c : cases) {
        m_display->UpdateRow(0, RowItem(c.state));
        EXPECT_EQ(Probe(x, y), kQualityColour[c.picture]) << "state " << c.state;
    }
}

TEST_F(DisplayCtrlTest, ARightClickOnTheLocalDevicePostsItsMessageWithTwo) {
    m_display->SetLocalTexts("My PC", "", "", kDevicePicture);
    m_display->UpdateLocal(0, nullptr);
    Mouse(WM_RBUTTONDOWN, 100, 150);
    EXPECT_EQ(m_display->GetLocalStrip()->GetState(), CItemStrip::kPressed);
    EXPECT_EQ(GetCapture(), Control()) << "a handled press holds the mouse";
    Mouse(WM_RBUTTONUP, 100, 150);
    EXPECT_EQ(ToDialog(CDisplayCtrl::kLocalClicked), std::vector<WPARAM>{2});
    EXPECT_EQ(GetCapture(), nullptr);

    Mouse(WM_LBUTTONDOWN, 100, 150);
    Mouse(WM_LBUTTONUP, 100, 150);
    EXPECT_EQ(ToDialog(CDisplayCtrl::kLocalClicked), (std::vector<WPARAM>{2, 1}));
}

TEST_F(DisplayCtrlTest, TheMouseIsOfferedToStripsThenLocalDeviceThenAccessPointsThenConnections) {
    m_display->SetVisibleRows(2);
    m_display->UpdateRow(0, RowItem(30));
    m_display->UpdateRow(1, RowItem(30));
    const POINT local = {100, 150};
    const POINT ap0 = {471 + 50, 105 + 30};
    const POINT connection0 = {273 + 50, 105 + 14 + 20};
    const POINT empty = {250, 400};

    Mouse(WM_MOUSEMOVE, local.x, local.y);
    EXPECT_EQ(m_display->GetLocalStrip()->GetState(), CItemStrip::kHighlighted);
    // The first part whose picture changes takes the event: the local device lets go of the
    // pointer, and the access point becomes hot only on the next move.
    Mouse(WM_MOUSEMOVE, ap0.x, ap0.y);
    EXPECT_EQ(m_display->GetLocalStrip()->GetState(), CItemStrip::kNormal);
    EXPECT_EQ(m_display->GetApArea().GetItemState(0), CItemStrip::kNormal);
    Mouse(WM_MOUSEMOVE, ap0.x, ap0.y);
    EXPECT_EQ(m_display->GetApArea().GetItemState(0), CItemStrip::kHighlighted);
    Mouse(WM_MOUSEMOVE, connection0.x, connection0.y);
    EXPECT_EQ(m_display->GetApArea().GetItemState(0), CItemStrip::kNormal);
    EXPECT_EQ(m_display->GetConnectionArea().GetItemState(0), CItemStrip::kNormal);
    Mouse(WM_MOUSEMOVE, connection0.x, connection0.y);
    EXPECT_EQ(m_display->GetConnectionArea().GetItemState(0), CItemStrip::kHighlighted);
    EXPECT_TRUE(ToDialog(WM_MOUSEMOVE).empty()) << "each move was handled";

    // A click on the connection part posts its row message through the display.
    Mouse(WM_LBUTTONDOWN, connection0.x, connection0.y);
    Mouse(WM_LBUTTONUP, connection0.x, connection0.y, MK_LBUTTON);
    EXPECT_EQ(ToDialog(CConnectionArea::kFirstClickMessage), std::vector<WPARAM>{1});

    // What nothing handles goes on to the parent unchanged.
    Mouse(WM_MOUSEMOVE, empty.x, empty.y);
    Mouse(WM_MOUSEMOVE, empty.x, empty.y);
    Mouse(WM_LBUTTONDOWN, empty.x, empty.y);
    PumpPending();
    std::vector<UINT> passed;
    for (const auto& r : Recorder::Get().Log()) {
        if (r.window == m_dialog && (r.message == WM_MOUSEMOVE || r.message == WM_LBUTTONDOWN)) {
            EXPECT_EQ(r.lParam, MAKELPARAM(empty.x, empty.y));
            passed.push_back(r.message);
        }
    }
    EXPECT_EQ(passed, (std::vector<UINT>{WM_MOUSEMOVE, WM_MOUSEMOVE, WM_LBUTTONDOWN}));
    EXPECT_EQ(GetCapture(), nullptr) << "an unhandled press does not take the mouse";

    // Pressing inside a row, moving out and releasing outside posts nothing.
    Recorder::Get().Reset();
    Mouse(WM_LBUTTONDOWN, ap0.x, ap0.y);
    Mouse(WM_MOUSEMOVE, empty.x, empty.y, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, empty.x, empty.y);
    EXPECT_TRUE(ToDialog(CApArea::kFirstClickMessage).empty());
    EXPECT_EQ(m_display->GetApArea().GetItemState(0), CItemStrip::kNormal);
}

TEST_F(DisplayCtrlTest, TheScrollStripsAndTheWheelScrollOnlyWhileScrollable) {
    SendMessageA(Control(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_TRUE(ToDialog(CDisplayCtrl::kScrollUp).empty());
    m_display->SetVisibleRows(6);
    SendMessageA(Control(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    SendMessageA(Control(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    EXPECT_EQ(ToDialog(CDisplayCtrl::kScrollUp).size(), 1U);
    EXPECT_EQ(ToDialog(CDisplayCtrl::kScrollDown).size(), 1U);

    EXPECT_EQ(Probe(640, 40), kBackground) << "hidden";
    SendMessageA(Control(), CDisplayCtrl::kEnableScrollUp, TRUE, FALSE);
    EXPECT_EQ(Probe(640, 40), kScrollUpNormal);
    Mouse(WM_LBUTTONDOWN, 640, 40);
    Mouse(WM_LBUTTONUP, 640, 40);
    EXPECT_EQ(ToDialog(CDisplayCtrl::kScrollUp).size(), 2U);

    SendMessageA(Control(), CDisplayCtrl::kEnableScrollUp, FALSE, TRUE);
    EXPECT_FALSE(m_display->IsScrollable());
    EXPECT_EQ(Probe(640, 40), kBackground);
}

TEST_F(DisplayCtrlTest, AMessageReplacesTheRowsButKeepsTheLocalDeviceAndScrollButtons) {
    m_display->SetLocalTexts("My PC", "", "", kDevicePicture);
    m_display->UpdateLocal(0, nullptr);
    m_display->SetVisibleRows(6);
    m_display->EnableScrollUp(TRUE, FALSE);
    m_display->UpdateRow(0, RowItem(50));
    const int qx = 273 + 95 + 20;
    const int qy = 69 + 4 + 12;
    ASSERT_EQ(Probe(qx, qy), kQualityColour[3]);

    EXPECT_FALSE(m_display->ShowMessage(nullptr));
    EXPECT_FALSE(m_display->ShowMessage(""));
    EXPECT_TRUE(m_display->ShowMessage("No Bluetooth device was found."));
    EXPECT_EQ(Probe(qx, qy), kBackground);
    EXPECT_EQ(Probe(100, 120), kDeviceColour);
    EXPECT_EQ(Probe(640, 40), kScrollUpNormal);
    // The rows take no clicks meanwhile.
    Mouse(WM_LBUTTONDOWN, qx, qy);
    EXPECT_EQ(m_display->GetConnectionArea().GetItemState(0), CItemStrip::kNormal);
    Mouse(WM_LBUTTONUP, qx, qy);

    EXPECT_TRUE(m_display->ClearMessage());
    EXPECT_EQ(Probe(qx, qy), kQualityColour[3]);
}

int AnimationWindows(HWND display) {
    int count = 0;
    for (HWND child = FindWindowExA(display, nullptr, ANIMATE_CLASSA, nullptr); child != nullptr;
         child = FindWindowExA(display, child, ANIMATE_CLASSA, nullptr)) {
        ++count;
    }
    return count;
}

TEST_F(DisplayCtrlTest, AnAnimationStartedTwiceMakesOnePairOfWindows) {
    m_display->SetVisibleRows(3);
    SendMessageA(Control(), CDisplayCtrl::kStartAnimation, 1, 0);
    SendMessageA(Control(), CDisplayCtrl::kStartAnimation, 1, CConnectionArea::kDisconnecting);
    EXPECT_EQ(AnimationWindows(Control()), 2);
    // Beside row 1: text y 85 + 14, row height 70.
    HWND right = FindWindowExA(Control(), nullptr, ANIMATE_CLASSA, nullptr);
    RECT rect;
    GetWindowRect(right, &rect);
    MapWindowPoints(nullptr, Control(), reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect.top, 99 + 70 + 12);
    EXPECT_TRUE(rect.left == 273 + 142 || rect.left == 273 - 60);

    SendMessageA(Control(), CDisplayCtrl::kStartAnimation, 2, 0);
    EXPECT_EQ(AnimationWindows(Control()), 4);
    SendMessageA(Control(), CDisplayCtrl::kStopAnimation, 1, 0);
    EXPECT_EQ(AnimationWindows(Control()), 2);
    EXPECT_EQ(SendMessageA(Control(), CDisplayCtrl::kStartAnimation, 4, 0), 0);
    EXPECT_EQ(AnimationWindows(Control()), 2) << "no fifth row";
}

// The right window waits without a clip while the left one plays: the screen under it keeps the
// display's picture (the connector) instead of a box in the parent's static colour.
TEST_F(DisplayCtrlTest, TheWaitingAnimationWindowLeavesTheDisplayInSight) {
    m_display->SetVisibleRows(3);
    m_display->UpdateRow(1, RowItem(30));
    PumpPending();
    const POINT waiting{273 + 142 + 20, 99 + 70 + 12 + 5};  // the right window's middle
    const COLORREF before = zeq::ui::ColourOf(zeq::ui::ComposeScreen()->At(waiting.x, waiting.y));
    ASSERT_NE(before, GetSysColor(COLOR_BTNFACE));
    SendMessageA(Control(), CDisplayCtrl::kStartAnimation, 1, 0);
    PumpPending();
    EXPECT_EQ(zeq::ui::ColourOf(zeq::ui::ComposeScreen()->At(waiting.x, waiting.y)), before);
}

TEST(ConnectionAreaTest, ProfileNamesAreSeparatedByATab) {
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {{"Serial port,OBEX,", "Serial port \tOBEX"},
                 {"Fax", "Fax"},
                 {"A,,B", "A \t \tB"},
                 {"  ,", "  "},
                 {"", ""},
                 {nullptr, ""}};
    for (const auto& c : cases) {
        CStr shown("");
        CConnectionArea::ProfileText(c.given, &shown);
        EXPECT_STREQ(shown.GetBuffer(), c.shown) << (c.given != nullptr ? c.given : "(null)");
    }
}

// The areas on their own, on the display's window.
class DisplayAreaTest : public DisplayCtrlTest {
protected:
    void SetUp() override {
        DisplayCtrlTest::SetUp();
        ASSERT_TRUE(m_ap.Attach(m_dialog, kDisplayId));
        ASSERT_TRUE(m_ap.SetRow(0, 471, 55, 250, "Access point", "", ""));
        ASSERT_TRUE(m_connection.Attach(m_dialog, kDisplayId));
        ASSERT_TRUE(m_connection.SetRow(0, 273, 69, 50, "OBEX,", 1, FALSE));
        zeq::ui::ClearBeeps();
        Recorder::Get().Reset();
    }

    // Messages the display control was posted of one kind, with their wParam.
    std::vector<WPARAM> ToDisplay(UINT message) {
        std::vector<WPARAM> seen;
        MSG msg;
        while (PeekMessageA(&msg, Control(), message, message, PM_REMOVE)) {
            seen.push_back(msg.wParam);
        }
        return seen;
    }

    CApArea m_ap;
    CConnectionArea m_connection;
};

TEST_F(DisplayAreaTest, SlotsAreRefusedAboveThreeAndBeforeAttach) {
    EXPECT_FALSE(m_ap.SetRow(4, 471, 55, 250, "", "", ""));
    EXPECT_FALSE(m_connection.SetRow(4, 273, 69, 0, "", 0, TRUE));
    CApArea unattached;
    EXPECT_FALSE(unattached.SetRow(0, 471, 55, 250, "", "", ""));
    EXPECT_STREQ(m_ap.GetSlotName(0), "m_AP[0]");
    EXPECT_STREQ(m_connection.GetSlotName(0), "m_Connection[0]");
}

TEST_F(DisplayAreaTest, AReleaseOverAHotSlotClicksAndADisabledSlotBeeps) {
    BOOL changed = FALSE;
    const POINT inside = {471 + 100, 55 + 30};
    EXPECT_TRUE(m_ap.OnMouseMove(0, FALSE, inside, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(m_ap.GetItemState(0), CItemStrip::kHighlighted);
    EXPECT_TRUE(m_ap.OnRButtonUp(0, inside, &changed));
    EXPECT_EQ(ToDisplay(CApArea::kFirstClickMessage), std::vector<WPARAM>{2});

    m_ap.SetItemState(0, CItemStrip::kDisabled);
    EXPECT_FALSE(m_ap.OnLButtonDown(0, inside, &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(m_ap.OnLButtonUp(0, inside, &changed));
    EXPECT_EQ(zeq::ui::Beeps(), std::vector<UINT>{MB_OK});
    EXPECT_TRUE(ToDisplay(CApArea::kFirstClickMessage).empty());
}

TEST_F(DisplayAreaTest, TheLabelsTakeClicksButNotTheHover) {
    RECT label;
    ASSERT_TRUE(m_connection.GetPartRect(0, &label, CConnectionArea::kLeftLabel));
    EXPECT_EQ(label.left, 273 - 79);
    EXPECT_EQ(label.top, 69 + 8);
    const POINT onLabel = {label.left + 10, label.top + 10};
    BOOL changed = FALSE;
    EXPECT_FALSE(m_connection.OnMouseMove(0, FALSE, onLabel, &changed));
    EXPECT_TRUE(m_connection.OnLButtonDown(0, onLabel, &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(m_connection.OnLButtonUp(0, onLabel, &changed));
    EXPECT_EQ(ToDisplay(CConnectionArea::kFirstClickMessage), std::vector<WPARAM>{1});
}

}  // namespace
}  // namespace client_test
