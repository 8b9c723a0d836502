// The controls demo as `make demo` shows it: against its golden snapshot (headless, on the
// virtual clock), and on an X display under Xvfb, where xdotool's pointer makes the tool tip
// appear as an X window of its own and the X screen shows what the headless one does. The demo
// program's resources lead the resource chain, as in the program.
#include <gtest/gtest.h>

#include <cstdio>

#include "lib/shared/zeqhemi/demo/controls_demo.h"
#include "platform/base/clock.h"
#include "platform/mfc/afxwin.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/display.h"
#include "platform/ui/screen.h"
#include "platform/ui/tests/gdi_test_support.h"
#include "platform/ui/tests/xvfb_display.h"

namespace {

using zeq::ui::test::ExpectGolden;
using zeq::ui::test::TempFolder;

class ControlsDemoTest : public testing::Test {
protected:
    void SetUp() override {
        const HMODULE demo = LoadLibraryExA("hemidemo", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(demo, nullptr);
        m_own = AfxGetResourceHandle();
        AfxSetResourceHandle(demo);
    }
    void TearDown() override { AfxSetResourceHandle(m_own); }

    HINSTANCE m_own = nullptr;
    TempFolder m_folder;
};

TEST_F(ControlsDemoTest, MatchesItsGoldenSnapshot) {
    zeq::ScopedVirtualClock clock;
    const std::string png = (m_folder.Path() / "controls.png").string();
    EXPECT_EQ(zeq::hemi::RunControlsDemo(png, [&](DWORD ms) { clock->AdvanceMs(ms); }), "");
    ExpectGolden(png, "controls_demo.png");
}

// The part of a screen picture that a window covers.
std::string Crop(const std::string& png, const RECT& r, const std::filesystem::path& out) {
    char geometry[64];
    std::snprintf(geometry, sizeof geometry, "%ldx%ld+%ld+%ld", static_cast<long>(r.right - r.left),
                  static_cast<long>(r.bottom - r.top), static_cast<long>(r.left), static_cast<long>(r.top));
    zeq::ui::test::Shell("convert '" + png + "' -crop " + geometry + " +repage '" + out.string() + "'");
    return out.string();
}

// The pixels that differ between the X screen and the headless one within `r`, as ImageMagick's
// compare counts them (empty when it could not compare).
std::string ScreensDiffer(const std::string& display, const RECT& r, const std::filesystem::path& folder) {
    using namespace zeq::ui::test;
    const std::string onX = (folder / "x.png").string();
    const std::string headless = (folder / "headless.png").string();
    if (RunWithDisplay(display, {"import", "-window", "root", onX}).status != 0 || !zeq::ui::SaveScreenPng(headless)) {
        return {};
    }
    return Output("compare -metric AE -fuzz 10% '" + Crop(onX, r, folder / "xc.png") + "' '" +
                  Crop(headless, r, folder / "hc.png") + "' null: 2>&1");
}

TEST_F(ControlsDemoTest, UnderXvfbTheHoveredButtonsToolTipIsAnXWindow) {
    using namespace zeq::ui::test;
    if (FindProgram("xdotool").empty() || FindProgram("xwininfo").empty() || FindProgram("import").empty()) {
        GTEST_SKIP() << "xdotool, xwininfo or ImageMagick is not installed (scripts/install-deps)";
    }
    Xvfb server(zeq::hemi::kDemoScreenWidth, zeq::hemi::kDemoScreenHeight);
    if (server.Name().empty()) {
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps)";
    }
    std::string error;
    ASSERT_TRUE(zeq::ui::ConnectDisplay(server.Name(), &error)) << error;
    {
        zeq::hemi::ControlsDemo demo;
        ASSERT_EQ(demo.Show(), "");
        ASSERT_TRUE(PumpUntil([&] { return zeq::ui::DisplayWindowOf(demo.Dialog()) != 0; }));
        // The tip stays up as long as a tip may (32.7 s, not its usual 5 s): the checks below
        // take their time on a loaded machine.
        SendMessageA(demo.ToolTip(), TTM_SETDELAYTIME, TTDT_AUTOPOP, 32767);
        const POINT at = demo.HotButtonCentre();
        const ChildRun move = RunWithDisplay(server.Name(), {"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y)});
        ASSERT_EQ(move.status, 0);
        ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(demo.ToolTip()) != FALSE; }));
        ASSERT_TRUE(PumpUntil([&] { return zeq::ui::DisplayWindowOf(demo.ToolTip()) != 0; }));

        // The display's thread makes the X window and puts its pixels a little later: each
        // check is asked again until it holds.
        char tip[32];
        std::snprintf(tip, sizeof tip, "0x%lx", zeq::ui::DisplayWindowOf(demo.ToolTip()));
        std::string tree;
        EXPECT_TRUE(PumpUntil([&] {
            tree = RunWithDisplay(server.Name(), {"xwininfo", "-root", "-children"}).output;
            return tree.find(tip) != std::string::npos;
        })) << tip << " in\n" << tree;

        RECT dialog{};
        GetWindowRect(demo.Dialog(), &dialog);  // outside the windows X shows its own root
        std::string differ;
        EXPECT_TRUE(PumpUntil([&] {
            differ = ScreensDiffer(server.Name(), dialog, m_folder.Path());
            return !differ.empty() && std::atoi(differ.c_str()) <= 40;
        })) << differ;
    }
    zeq::ui::DisconnectDisplay();
}

}  // namespace
