// The static control: owner painting with the parent's brush and the text inset in its item,
// the bold and coloured forms the dialogs' WM_CTLCOLORSTATIC asks for, the item's procedure
// given back, and the link cursor that follows the mouse over the item and back out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/StaticCtrl.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"

namespace client_test {
namespace {

using zeq::ui::test::PumpPending;
using zeq::ui::test::Recorder;

constexpr int kItemId = 100;
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

// The two thresholds also let in blended edge pixels of a red text on blue, as long as red clearly
// outweighs blue: (200, 0, 55) counts, while an even mix such as (128, 0, 128) and the pure blue
// background do not.
bool IsReddish(COLORREF c) { return GetRValue(c) > 150 && GetBValue(c) < 150; }

// A parent at (100, 100) with a static item at (10, 10), 200 x 40, saying "Hello".
class StaticCtrlTest : public zeq::ui::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        zeq::ui::ResetSystemTables();
        m_parent = MakeAt(100, 100, 300, 200, WS_POPUP | WS_VISIBLE);
        m_item = Keep(CreateWindowExA(0, "Static", "Hello", WS_CHILD | WS_VISIBLE, 10, 10, 200, 40, m_parent,
                                      reinterpret_cast<HMENU>(kItemId), nullptr, nullptr));
        // Read before a test attaches a control to the item, so it is the item's own procedure,
        // against which replacing and restoring are checked later.
        m_ownProc = GetWindowLongPtrA(m_item, GWLP_WNDPROC);
        PumpPending();
    }
    // The item's pixels as the screen shows them, read once.
    std::vector<COLORREF> ItemPixels() {
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 40);
        HGDIOBJ old = SelectObject(memory, bitmap);
        // The source point is the parent's (100, 100) plus the item's (10, 10); the popup style
        // has no border or caption to shift the client area.
        BitBlt(memory, 0, 0, 200, 40, screen, 110, 110, SRCCOPY);
        std::vector<COLORREF> pixels;
        // Stored row by row, so the pixel at (x, y) has the index y * 200 + x.
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 200; ++x) {
                pixels.push_back(GetPixel(memory, x, y));
            }
        }
        // The old bitmap goes back in first, because GDI does not delete a bitmap that is still
        // selected into a device context.
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        return pixels;
    }

    HWND m_parent = nullptr;
    HWND m_item = nullptr;
    LONG_PTR m_ownProc = 0;
};

TEST_F(StaticCtrlTest, OwnerPaintFillsWithTheParentsBrushAndInsetsTheText) {
    CStaticCtrl control;
    ASSERT_TRUE(control.Create(m_parent, kItemId, TRUE));
    ASSERT_TRUE(control.SetBackground(kBlue));
    // The parent answers the item's colour request through the control: ColorStaticWith gets the
    // item's device context, and the brush it returns becomes the message's result.
    Recorder::Get().On(WM_CTLCOLORSTATIC, [&](HWND w, WPARAM dc, LPARAM) {
        return reinterpret_cast<LRESULT>(control.ColorStaticWith(reinterpret_cast<HDC>(dc), w, COLOR_BTNFACE, kRed));
    });
    // The text rectangle is the 200 x 40 item less 10 pixels on the left and right and 2 at the
    // top and bottom, hence 190 and 38.
    const RECT text = control.GetTextRect();
    EXPECT_EQ(text.left, 10);
    EXPECT_EQ(text.top, 2);
    EXPECT_EQ(text.right, 190);
    EXPECT_EQ(text.bottom, 38);

    RedrawWindow(m_item, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    PumpPending();
    const std::vector<COLORREF> pixels = ItemPixels();
    // Pixel (1, 1) lies outside the text rectangle, so only the background fill can have coloured
    // it.
    EXPECT_EQ(pixels[1 * 200 + 1], kBlue);
    int firstRed = -1;
    // Scanning column by column makes the first hit the leftmost red column, whatever its row.
    // Without any red pixel, firstRed stays -1 and the lower bound below fails.
    for (int x = 0; x < 200 && firstRed < 0; ++x) {
        for (int y = 0; y < 40; ++y) {
            if (IsReddish(pixels[y * 200 + x])) {
                firstRed = x;
                break;
            }
        }
    }
    EXPECT_GE(firstRed, 10) << "the text starts inside the text rectangle";
    EXPECT_LT(firstRed, 20) << "the item's text is drawn";
}

TEST_F(StaticCtrlTest, TheColourFormsSetTheTextColourAndABoldFont) {
    CStaticCtrl control;
    ASSERT_TRUE(control.Create(m_parent, kItemId, FALSE));
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));  // the item's font
    // Measured before any form runs, as the width that the bold text must exceed.
    SIZE normal{};
    GetTextExtentPoint32A(dc, "Hello", 5, &normal);
    const struct {
        const char* form;
        std::function<HBRUSH()> call;
        COLORREF text;
        HBRUSH brush;
    } cases[] = {
        {"ColorStatic", [&] { return control.ColorStatic(dc, m_item); }, RGB(0, 0, 0), GetSysColorBrush(COLOR_BTNFACE)},
        {"Enabled", [&] { return control.ColorStaticEnabled(dc, m_item, TRUE); }, GetSysColor(COLOR_3DDKSHADOW),
         static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))},
        {"Disabled", [&] { return control.ColorStaticEnabled(dc, m_item, FALSE); }, GetSysColor(COLOR_GRAYTEXT),
         static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        // A marker colour, so that a form which leaves the text colour alone does not pass on the
        // colour set by the case before it.
        SetTextColor(dc, RGB(1, 2, 3));
        EXPECT_EQ(c.call(), c.brush);
        // SetTextColor returns the previous colour, which here is the one the form has set.
        EXPECT_EQ(SetTextColor(dc, 0), c.text);
        SIZE bold{};
        GetTextExtentPoint32A(dc, "Hello", 5, &bold);
        EXPECT_GT(bold.cx, normal.cx) << "a bold font is selected";
        // Swapping in a stock font hands back the font the form selected, so its weight can be
        // read. It also means the next case starts without that bold font.
        HGDIOBJ selected = SelectObject(dc, GetStockObject(SYSTEM_FONT));
        LOGFONTA font{};
        ASSERT_NE(GetObjectA(selected, sizeof font, &font), 0);
        EXPECT_EQ(font.lfWeight, FW_BOLD);
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

TEST_F(StaticCtrlTest, TheItemGetsItsProcedureBack) {
    {
        // The inner scope ends the control's life while the item still exists, so the checks after
        // it see what the destructor restored.
        CStaticCtrl control;
        EXPECT_FALSE(control.Create(nullptr, kItemId, FALSE));
        EXPECT_FALSE(control.Create(m_parent, 0, FALSE));
        EXPECT_TRUE(control.Create(m_parent, kItemId + 1, FALSE)) << "a missing item is no error";
        ASSERT_TRUE(control.Create(m_parent, kItemId, FALSE));
        EXPECT_NE(GetWindowLongPtrA(m_item, GWLP_WNDPROC), m_ownProc);
        EXPECT_EQ(GetWindowLongPtrA(m_item, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&control));
        // The second Create must not take the control's own procedure for the item's original one;
        // otherwise the comparison with m_ownProc after the scope would fail.
        ASSERT_TRUE(control.Create(m_parent, kItemId, FALSE)) << "created again on the same item";
        EXPECT_EQ(GetWindowLongPtrA(m_item, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&control));
    }
    EXPECT_EQ(GetWindowLongPtrA(m_item, GWLP_WNDPROC), m_ownProc) << "given back by the object's end";
    EXPECT_EQ(GetWindowLongPtrA(m_item, GWLP_USERDATA), 0);

    CStaticCtrl control;
    ASSERT_TRUE(control.Create(m_parent, kItemId, FALSE));
    // DestroyWindow delivers its messages before it returns, so the control must already have let
    // go of the item on the next line.
    DestroyWindow(m_item);
    EXPECT_EQ(control.GetHwnd(), nullptr) << "detached when its item is destroyed";
}

TEST_F(StaticCtrlTest, TheLinkCursorFollowsTheMouseInAndOut) {
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    // Gives the test a known cursor to find again once the mouse has left.
    SetCursor(arrow);
    CStaticCursorCtrl link(m_parent, kLinkCursorId, kItemId);
    ASSERT_EQ(GetWindowLongPtrA(m_item, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&link))
        << "cursor " << kLinkCursorId << " is in the tests' resources";
    // The second move must not save the link cursor as the one to restore, or the arrow would not
    // come back below.
    for (int x : {50, 60}) {  // two moves inside
        link.OnMouseMove(MAKELPARAM(x, 20));
        EXPECT_TRUE(link.IsTracking());
        EXPECT_EQ(GetCapture(), m_item);
        EXPECT_NE(GetCursor(), arrow);
    }
    // x = 250 is beyond the item's width of 200. The move is handed to the item's control all the
    // same, as happens with a real mouse while the item holds the capture.
    link.OnMouseMove(MAKELPARAM(250, 20));
    EXPECT_FALSE(link.IsTracking());
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(GetCursor(), arrow) << "the cursor from before the first move comes back";

    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(link.ColorStaticLink(dc), GetStockObject(NULL_BRUSH));
    EXPECT_EQ(SetTextColor(dc, 0), RGB(0, 0, 200));
    LOGFONTA font{};
    // SelectObject returns the font that ColorStaticLink left in the device context, and its
    // underline flag is then read.
    GetObjectA(SelectObject(dc, GetStockObject(SYSTEM_FONT)), sizeof font, &font);
    EXPECT_EQ(font.lfUnderline, 1);
    DeleteDC(dc);

    // The constructor is given an id without an item; Create then names the existing item, which
    // leaves the absent cursor as the reason for the refusal.
    CStaticCursorCtrl missing(m_parent, 4711, kItemId + 1);
    EXPECT_FALSE(missing.Create(m_parent, 4711, kItemId)) << "no such cursor";
}

}  // namespace
}  // namespace client_test
