// The tray icon: added again after the taskbar was made anew, its tip cut to 127 bytes, the
// mouse on the icon reaching OnIconMessage, set-up errors that leave the shell alone, and its
// balloon pointing at the icon (or next to the screen's corner without a taskbar).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/BalloonHelp.h"
#include "client/Systray.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"

namespace client_test {
namespace {

using zeq::ui::test::PumpPending;

constexpr UINT kTrayMessage = WM_APP + 21;
constexpr int kTrayIcon = 530;  // an icon of the tests' resources

// Records the icon messages its owner would react to.
class RecordingSystray : public CSystray {
public:
    std::vector<std::pair<WPARAM, LPARAM>> iconMessages;

    LRESULT OnIconMessage(WPARAM wParam, LPARAM lParam) override {
        iconMessages.emplace_back(wParam, lParam);
        return CSystray::OnIconMessage(wParam, lParam);
    }
};

class SystrayTest : public zeq::ui::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        zeq::ui::ResetSystemTables();
    }
    RECT IconRect() {
        RECT rect{};
        EXPECT_TRUE(zeq::ui::TrayIconRect(m_tray.GetNotifyWindow(), m_tray.GetIconId(), &rect));
        return rect;
    }

    RecordingSystray m_tray;
};

TEST_F(SystrayTest, TheIconIsAddedAgainAfterTheTaskbarWasMadeAnew) {
    ASSERT_TRUE(m_tray.InitSystray(kTrayMessage, nullptr, 0));
    EXPECT_EQ(m_tray.GetIconId(), 1U);
    EXPECT_FALSE(m_tray.IsIconPresent());
    ASSERT_TRUE(m_tray.AddOrModifyById("Zeq", kTrayIcon));
    EXPECT_TRUE(m_tray.IsIconPresent());
    EXPECT_TRUE(m_tray.AddOrModifyById("Zeq again", kTrayIcon)) << "a modify of the shown icon";

    zeq::ui::RestartTaskbar();
    PumpPending();
    EXPECT_FALSE(m_tray.IsIconPresent());
    ASSERT_TRUE(m_tray.AddOrModifyById("Zeq back", kTrayIcon));
    EXPECT_TRUE(m_tray.IsIconPresent());
    std::string tip;
    ASSERT_TRUE(zeq::ui::TrayIconTip(m_tray.GetNotifyWindow(), 1, &tip));
    EXPECT_EQ(tip, "Zeq back");

    EXPECT_TRUE(m_tray.RemoveIcon());
    EXPECT_FALSE(m_tray.IsIconPresent());
    EXPECT_FALSE(m_tray.RemoveIcon());
}

TEST_F(SystrayTest, ALongTipShowsItsFirst127Bytes) {
    std::string longTip;
    for (int i = 0; i < 200; ++i) {
        longTip += static_cast<char>('a' + i % 26);
    }
    ASSERT_TRUE(m_tray.InitSystray(kTrayMessage, nullptr, 7));
    ASSERT_TRUE(m_tray.AddOrModifyById(longTip.c_str(), kTrayIcon));
    std::string tip;
    ASSERT_TRUE(zeq::ui::TrayIconTip(m_tray.GetNotifyWindow(), 7, &tip));
    EXPECT_EQ(tip, longTip.substr(0, 127));
}

TEST_F(SystrayTest, AClickOnTheIconReachesOnIconMessage) {
    ASSERT_TRUE(m_tray.InitSystray(kTrayMessage, nullptr, 3));
    ASSERT_TRUE(m_tray.AddOrModifyById("Zeq", kTrayIcon));
    PumpPending();
    const RECT icon = IconRect();
    zeq::ui::InjectClick((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2);
    // The shell's thread posts the callback message.
    for (int i = 0; i < 500 && m_tray.iconMessages.size() < 2; ++i) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        PumpPending();
        std::erase_if(m_tray.iconMessages, [](const auto& m) { return m.second == WM_MOUSEMOVE; });
    }
    const std::vector<std::pair<WPARAM, LPARAM>> expected{{3, WM_LBUTTONDOWN}, {3, WM_LBUTTONUP}};
    EXPECT_EQ(m_tray.iconMessages, expected);
    EXPECT_EQ(m_tray.WindowProc(m_tray.GetNotifyWindow(), kTrayMessage, 4, WM_LBUTTONUP), 0)
        << "another icon's message";
}

TEST_F(SystrayTest, CallsWithoutSetUpAnswerZero) {
    EXPECT_FALSE(m_tray.AddOrModifyById("Zeq", kTrayIcon)) << "before InitSystray";
    EXPECT_FALSE(m_tray.ShowBalloon("text", "title", 64, 0, 1000)) << "before InitSystray";
    ASSERT_TRUE(m_tray.InitSystray(kTrayMessage, nullptr, 0));
    EXPECT_FALSE(m_tray.ShowBalloon("text", "title", 64, 0, 1000)) << "no icon yet";
    ASSERT_TRUE(m_tray.AddOrModifyById("Zeq", kTrayIcon));
    EXPECT_FALSE(m_tray.ShowBalloon(nullptr, "title", 64, 0, 1000));
    EXPECT_FALSE(m_tray.ShowBalloon("text", nullptr, 64, 0, 1000));
    EXPECT_FALSE(m_tray.ShowBalloon("text", "", 64, 0, 1000));
    EXPECT_EQ(m_tray.GetBalloon(), nullptr);

    CTrayIconLocator locator;
    POINT point{};
    EXPECT_EQ(locator.Locate(&point, 0), -1);
}

TEST_F(SystrayTest, TheBalloonPointsAtTheIcon) {
    ASSERT_TRUE(m_tray.InitSystray(kTrayMessage, nullptr, 0));
    ASSERT_TRUE(m_tray.AddOrModifyById("Zeq", kTrayIcon));
    PumpPending();
    ASSERT_TRUE(m_tray.ShowBalloon("A device connected", "Zeq", MB_ICONASTERISK, 0, 5000));
    CBalloonHelp* balloon = m_tray.GetBalloon();
    ASSERT_NE(balloon, nullptr);
    ASSERT_TRUE(balloon->IsShown());
    EXPECT_EQ(balloon->GetOptions() & 0x1C00, 0x1C00U);
    const RECT icon = IconRect();
    const POINT anchor = balloon->GetAnchorOnScreen();
    EXPECT_GE(anchor.x, icon.left);
    EXPECT_LT(anchor.x, icon.right);
    EXPECT_GE(anchor.y, icon.top);
    EXPECT_LT(anchor.y, icon.bottom);
    // The balloon stands above the taskbar, reaching down towards the icon.
    RECT window{};
    GetWindowRect(balloon->GetWindow(), &window);
    EXPECT_LE(window.bottom, icon.bottom);
    EXPECT_GE(window.bottom, icon.top - 30);

    EXPECT_TRUE(m_tray.HideBalloon());
    PumpPending();
    EXPECT_FALSE(balloon->IsShown());

    m_tray.SetPlainBalloon(TRUE);
    ASSERT_TRUE(m_tray.ShowBalloon("plain", "Zeq", 128, 0, 0));
    EXPECT_EQ(m_tray.GetBalloon()->GetOptions() & 0x1C00, 0U);
}

// Without a taskbar the locator points 6 pixels into the 40 x 20 pixels at the screen's
// bottom-right corner. The process of this test has made a taskbar of its own with its first
// icon, so the look runs in a fresh one.
TEST(SystrayLocatorTest, WithoutTaskbarTheAnchorIsNextToTheScreensCorner) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            POINT point{};
            CTrayIconLocator locator;
            locator.SetIcon(reinterpret_cast<HWND>(0x1234), 1);
            const int found = locator.Locate(&point, 0);
            std::fprintf(stderr, "located %d at %ld,%ld\n", found, static_cast<long>(point.x),
                         static_cast<long>(point.y));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "located 0 at 990,758");
}

}  // namespace
}  // namespace client_test
