// The bitmap control on a static dialog item: its picture centred and transparent (pixel
// probes), created twice, moved to another item, its mouse messages to the parent; the spin
// control stepping through its pictures and stopping at both ends.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/BitmapCtrl.h"
#include "client/SpinCtrl.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"

namespace client_test {
namespace {

using zeq::ui::test::PumpPending;

constexpr int kPicture = 524;  // 10 x 10: magenta ground, a grey middle
constexpr int kOtherPicture = 525;
constexpr int kItem = 10;
constexpr int kOtherItem = 11;
constexpr int kUpDown = 12;
constexpr COLORREF kGrey = RGB(0x40, 0x40, 0x40);
constexpr COLORREF kMagenta = RGB(255, 0, 255);

class BitmapCtrlTest : public zeq::ui::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        m_parent = MakeAt(0, 0, 300, 200, WS_POPUP | WS_VISIBLE);
        m_item = Child("STATIC", kItem, 20, 20, 40, 30);
        m_other = Child("STATIC", kOtherItem, 100, 20, 40, 30);
        PumpPending();
    }
    HWND Child(LPCSTR cls, int id, int x, int y, int w, int h) {
        return Keep(CreateWindowExA(0, cls, "text", WS_CHILD | WS_VISIBLE, x, y, w, h, m_parent,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                                    nullptr));
    }
    static COLORREF Pixel(HWND window, int x, int y) {
        InvalidateRect(window, nullptr, TRUE);
        UpdateWindow(window);
        HDC dc = GetDC(window);
        const COLORREF colour = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        return colour;
    }
    static LONG_PTR Proc(HWND window) { return GetWindowLongPtrA(window, GWLP_WNDPROC); }

    HWND m_parent = nullptr;
    HWND m_item = nullptr;
    HWND m_other = nullptr;
};

TEST_F(BitmapCtrlTest, ThePictureIsCentredAndItsTopLeftColourIsTransparent) {
    const COLORREF ground = Pixel(m_item, 1, 1);
    CBitmapCtrl control(m_parent, kItem, kPicture, TRUE, TRUE, FALSE);
    ASSERT_EQ(control.GetWindow(), m_item);
    int height = 0;
    int width = 0;
    control.GetSize(&height, &width);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 10);
    // The 40 x 30 item shows the picture from (15, 10): grey in the middle, the item's own
    // ground where the picture is magenta, and no text.
    EXPECT_EQ(Pixel(m_item, 20, 15), kGrey);
    EXPECT_EQ(Pixel(m_item, 15, 10), ground);
    EXPECT_NE(Pixel(m_item, 15, 10), kMagenta);
    control.SetTransparent(FALSE);
    control.SetBitmap(kPicture);  // reloaded without mask: the magenta shows
    EXPECT_EQ(Pixel(m_item, 15, 10), kMagenta);
    control.SetCentred(FALSE);
    control.SetOffset(2, 3);
    EXPECT_EQ(Pixel(m_item, 2, 3), kMagenta);
    EXPECT_EQ(Pixel(m_item, 7, 8), kGrey);
    char text[16] = "x";
    GetWindowTextA(m_item, text, sizeof text);
    EXPECT_STREQ(text, "");
    SetWindowTextA(m_item, "swallowed");
    GetWindowTextA(m_item, text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST_F(BitmapCtrlTest, CreatedTwiceItOnlyRepaintsAndOnAnotherItemTheFirstGetsItsProcedureBack) {
    const LONG_PTR itemProc = Proc(m_item);
    const LONG_PTR otherProc = Proc(m_other);
    {
        CBitmapCtrl control;
        EXPECT_FALSE(control.Create(nullptr, kItem, kPicture));
        EXPECT_FALSE(control.Create(m_parent, 0, kPicture));
        EXPECT_FALSE(control.Create(m_parent, kItem, 0));
        EXPECT_FALSE(control.Create(m_parent, 99, kPicture));  // no such item
        ASSERT_TRUE(control.Create(m_parent, kItem, kPicture));
        const LONG_PTR bound = Proc(m_item);
        EXPECT_NE(bound, itemProc);
        ASSERT_TRUE(control.Create(m_parent, kItem, kPicture));
        EXPECT_EQ(Proc(m_item), bound);  // replaced once
        EXPECT_EQ(Pixel(m_item, 20, 15), kGrey);

        ASSERT_TRUE(control.Create(m_parent, kOtherItem, kOtherPicture));
        EXPECT_EQ(Proc(m_item), itemProc);
        EXPECT_EQ(GetWindowLongPtrA(m_item, GWLP_USERDATA), 0);
        EXPECT_EQ(Proc(m_other), bound);
        EXPECT_EQ(control.GetBitmapId(), kOtherPicture);
    }
    EXPECT_EQ(Proc(m_other), otherProc);  // the destructor detaches
}

TEST_F(BitmapCtrlTest, MouseMessagesGoToTheParentFirst) {
    CBitmapCtrl control(m_parent, kItem, kPicture, TRUE, TRUE, FALSE);
    zeq::ui::test::Recorder::Get().Reset();
    for (UINT message : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_SETCURSOR}) {
        SendMessageA(m_item, message, 0, MAKELPARAM(3, 4));
    }
    const auto seen = zeq::ui::test::Recorder::Get().Messages(m_parent);
    for (UINT message : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_SETCURSOR}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), message), seen.end()) << message;
    }
    ReleaseCapture();
}

// Eleven pictures; the spin control keeps its own index inside the table.
TEST_F(BitmapCtrlTest, TheSpinStaysAtBothEndsOfItsElevenPictures) {
    INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_UPDOWN_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&classes));
    HWND upDown = Child(UPDOWN_CLASSA, kUpDown, 70, 20, 16, 20);
    ASSERT_NE(upDown, nullptr);
    DWORD table[22];
    for (int i = 0; i < 11; ++i) {
        table[2 * i] = static_cast<DWORD>(100 + i);
        table[2 * i + 1] = i % 2 == 0 ? kPicture : kOtherPicture;
    }
    const auto step = [&](CSpinCtrl& spin, int delta) {
        NMUPDOWN change{};
        change.hdr.hwndFrom = upDown;
        change.hdr.idFrom = kUpDown;
        change.hdr.code = UDN_DELTAPOS;
        change.iDelta = delta;
        spin.OnNotify(0, &change.hdr);
    };
    CSpinCtrl spin(m_parent, kItem, kUpDown, table, 11, 0, TRUE, nullptr);
    RECT rect{};
    GetWindowRect(upDown, &rect);
    EXPECT_EQ(rect.bottom - rect.top, 12);  // the picture's height and 2
    step(spin, -1);
    EXPECT_EQ(spin.GetCurrentIndex(), 0);
    step(spin, 1);
    EXPECT_EQ(spin.GetCurrentIndex(), 1);
    EXPECT_EQ(spin.GetCurrentBitmap(), kOtherPicture);

    CSpinCtrl atEnd(m_parent, kOtherItem, kUpDown, table, 11, 10, TRUE, nullptr);
    step(atEnd, 1);
    EXPECT_EQ(atEnd.GetCurrentIndex(), 10);
    step(atEnd, -3);
    EXPECT_EQ(atEnd.GetCurrentIndex(), 7);
    EXPECT_EQ(atEnd.GetCurrentBitmap(), kOtherPicture);
    // Another control's notification changes nothing.
    NMHDR other{m_other, kOtherItem, UDN_DELTAPOS};
    atEnd.OnNotify(0, &other);
    EXPECT_EQ(atEnd.GetCurrentIndex(), 7);
}

}  // namespace
}  // namespace client_test
