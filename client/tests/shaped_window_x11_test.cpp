// Shaped windows on a real X server (Xvfb): a dialog shaped by the region of its bitmap (the X
// window carries the region's shape, and a drag with xdotool on its body moves it), and a
// balloon whose X window has the shape of its round body and its tail.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/BalloonHelp.h"
#include "client/BaseDialog.h"
#include "platform/ui/display.h"
#include "client/tests/x_display_fixture.h"

namespace {

using zeq::client::test::OnX;
using zeq::ui::test::ChildRun;
using zeq::ui::test::PumpUntil;

constexpr int kShapedTemplate = 100;
constexpr SIZE kSkin{160, 100};
constexpr RECT kBody{20, 10, 140, 90};  // the opaque part of the skin

class ShapedDialog : public CBaseDialog {
public:
    POINT DragPoint() const { return m_dragPoint; }
};

// The skin: magenta around an opaque body.
HBITMAP MakeSkin() {
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{
        sizeof(BITMAPINFOHEADER), kSkin.cx, -kSkin.cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* pixels = static_cast<uint32_t*>(bits);
    for (int y = 0; y < kSkin.cy; ++y) {
        for (int x = 0; x < kSkin.cx; ++x) {
            const bool body = x >= kBody.left && x < kBody.right && y >= kBody.top && y < kBody.bottom;
            pixels[y * kSkin.cx + x] = body ? 0x28467A : 0xFF00FF;
        }
    }
    return bitmap;
}

class ShapedWindowOnX : public OnX {
protected:
    void SetUp() override {
        OnX::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_skin = MakeSkin();
        m_window = reinterpret_cast<HWND>(m_dialog.Create(nullptr, kShapedTemplate, TRUE, FALSE));
        ASSERT_NE(m_window, nullptr);
        ASSERT_TRUE(m_dialog.SetRegionFromBitmap(m_skin));
        UpdateWindow(m_window);
        ASSERT_TRUE(PumpUntil([&] { return XWindow() != 0; })) << "no X window appeared";
    }
    void TearDown() override {
        if (m_window != nullptr && IsWindow(m_window)) {
            DestroyWindow(m_window);
        }
        if (m_skin != nullptr) {
            DeleteObject(m_skin);
        }
        OnX::TearDown();
    }

    unsigned long XWindow() const { return zeq::ui::DisplayWindowOf(m_window); }
    std::string Shape() { return OnX::Shape(m_window); }

    ShapedDialog m_dialog;
    HWND m_window = nullptr;
    HBITMAP m_skin = nullptr;
};

TEST_F(ShapedWindowOnX, TheRegionFromTheBitmapShapesTheXWindowAndADragMovesIt) {
    RECT place{};
    GetWindowRect(m_window, &place);
    EXPECT_EQ(place.left, GetSystemMetrics(SM_CXSCREEN) / 2 - kSkin.cx / 2);
    std::string shape;
    EXPECT_TRUE(PumpUntil([&] {
        shape = Shape();
        return shape.find("Window shape extents:  120x80+20+10") != std::string::npos;
    })) << shape;
    EXPECT_NE(shape.find("Absolute upper-left X:  " + std::to_string(place.left)), std::string::npos)
        << shape;

    // Pressed on the body and moved: the drag goes to the system's move loop, which follows the
    // pointer until the button is released.
    const int x = place.left + 60;
    const int y = place.top + 50;
    const ChildRun drag = Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y),
                               "mousedown", "1", "sleep", "0.2", "mousemove", std::to_string(x + 2),
                               std::to_string(y + 2), "sleep", "0.2", "mousemove",
                               std::to_string(x + 70), std::to_string(y + 40), "sleep", "0.2",
                               "mouseup", "1"});
    ASSERT_EQ(drag.status, 0) << drag.output;
    RECT moved{};
    // The window follows the pointer from where the drag began to where the button came up.
    EXPECT_TRUE(PumpUntil([&] {
        GetWindowRect(m_window, &moved);
        const POINT start = m_dialog.DragPoint();
        return start.x != 0 && moved.left == place.left + (x + 70 - start.x) &&
               moved.top == place.top + (y + 40 - start.y) && moved.left != place.left;
    })) << moved.left << "," << moved.top << " from " << place.left << "," << place.top;
    EXPECT_TRUE(PumpUntil([&] {
        shape = Shape();
        return shape.find("Absolute upper-left X:  " + std::to_string(moved.left)) !=
               std::string::npos;
    })) << shape;
}

using BalloonOnX = OnX;

// The balloon below its anchor: its shape spans the whole window from the tail's tip (the
// triangle's fill reaches row 2, its tip vertex at row 1 being an edge) while the body begins 20
// pixels down; the round corners leave the window's corner pixels out.
TEST_F(BalloonOnX, TheXWindowHasTheShapeOfTheRoundBodyAndTheTail) {
    const HWND owner = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    CBalloonHelp balloon;
    const HWND window = balloon.CreateBalloon("Title", "A balloon on the X server", POINT{300, 40},
                                              kNoFadeIn | kNoFadeOut, owner, TRUE, nullptr, 0,
                                              nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(balloon.GetQuadrant(), CBalloonHelp::kTailTopLeft);
    UpdateWindow(window);
    ASSERT_TRUE(PumpUntil([&] { return zeq::ui::DisplayWindowOf(window) != 0; }));
    RECT rect{};
    GetWindowRect(window, &rect);
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    const std::string extents =
        "Window shape extents:  " + std::to_string(w) + "x" + std::to_string(h - 2) + "+0+2";
    std::string shape;
    EXPECT_TRUE(PumpUntil([&] {
        shape = Shape(window);
        return shape.find(extents) != std::string::npos;
    })) << extents << "\n" << shape;
    // The pixels of the corners and beside the tail are outside the window's shape.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(window, region), ERROR);
    EXPECT_FALSE(PtInRegion(region, 0, 20));
    EXPECT_FALSE(PtInRegion(region, w - 1, h - 1));
    EXPECT_FALSE(PtInRegion(region, w - 10, 5));
    EXPECT_TRUE(PtInRegion(region, w / 2, h / 2));
    DeleteObject(region);
    balloon.Hide();
    DestroyWindow(owner);
}

}  // namespace
