// The controls demo as `make demo` shows it: against its golden snapshot (headless, on the
// virtual clock), and on an X display under Xvfb, where xdotool's pointer makes the tool tip
// appear as an X window of its own and the X screen shows what the headless one does. The demo
// program's resources lead the resource chain, as in the program.
#include <gtest/gtest.h>

#include <cstdio>

#include "lib/shared/zeqhemi/demo/controls_demo.h"
#include "platform/base/clock.h"
#include "platform/mfc/afxwin.h"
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
        const POINT at = demo.HotButtonCentre();
        const ChildRun move = RunWithDisplay(server.Name(), {"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y)});
        ASSERT_EQ(move.status, 0);
        ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(demo.ToolTip()) != FALSE; }, 10000));
        ASSERT_TRUE(PumpUntil([&] { return zeq::ui::DisplayWindowOf(demo.ToolTip()) != 0; }));
        PumpUntil([] { return false; }, 300);  // the last pixels put

        char tip[32];
        std::snprintf(tip, sizeof tip, "0x%lx", zeq::ui::DisplayWindowOf(demo.ToolTip()));
        const ChildRun tree = RunWithDisplay(server.Name(), {"xwininfo", "-root", "-children"});
        EXPECT_NE(tree.output.find(tip), std::string::npos) << tip << " in\n" << tree.output;

        const std::string onX = (m_folder.Path() / "x.png").string();
        const std::string headless = (m_folder.Path() / "headless.png").string();
        ASSERT_EQ(RunWithDisplay(server.Name(), {"import", "-window", "root", onX}).status, 0);
        ASSERT_TRUE(zeq::ui::SaveScreenPng(headless));
        RECT dialog{};
        GetWindowRect(demo.Dialog(), &dialog);  // outside the windows X shows its own root
        const std::string differ = Output("compare -metric AE -fuzz 10% '" + Crop(onX, dialog, m_folder.Path() / "xc.png") +
                                          "' '" + Crop(headless, dialog, m_folder.Path() / "hc.png") + "' null: 2>&1");
        ASSERT_FALSE(differ.empty());
        EXPECT_LE(std::atoi(differ.c_str()), 40) << differ;
    }
    zeq::ui::DisconnectDisplay();
}

}  // namespace
