// The tray icon on a real X server (Xvfb): a click with xdotool on the icon in the taskbar
// reaches the tray object, which answers with a balloon standing at the icon.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/BalloonHelp.h"
#include "client/Systray.h"
#include "platform/ui/display.h"
#include "client/tests/x_display_fixture.h"

namespace {

using zeq::client::test::OnX;
using zeq::ui::test::ChildRun;
using zeq::ui::test::PumpUntil;

constexpr UINT kTrayMessage = WM_APP + 22;
constexpr UINT kIconId = 5;

// Answers a click on its icon with a balloon, as the client's tray window does.
class AnsweringSystray : public CSystray {
public:
    LRESULT OnIconMessage(WPARAM wParam, LPARAM lParam) override {
        if (wParam == kIconId && lParam == WM_LBUTTONUP) {
            ShowBalloon("The icon was clicked", "Zeq", MB_ICONASTERISK, 0, 0);
        }
        return CSystray::OnIconMessage(wParam, lParam);
    }
};

class TrayBalloonOnX : public OnX {
protected:
    void TearDown() override {
        m_tray.reset();
        OnX::TearDown();
    }

    std::unique_ptr<AnsweringSystray> m_tray = std::make_unique<AnsweringSystray>();
};

TEST_F(TrayBalloonOnX, AClickOnTheIconBringsTheBalloonUpAtTheIcon) {
    ASSERT_TRUE(m_tray->InitSystray(kTrayMessage, nullptr, kIconId));
    ASSERT_TRUE(m_tray->AddOrModifyById("Zeq", 530));
    ASSERT_TRUE(PumpUntil([] {
        return zeq::ui::DisplayWindowOf(FindWindowA("Shell_TrayWnd", nullptr)) != 0;
    })) << "the taskbar did not appear on the X display";
    RECT icon{};
    ASSERT_TRUE(zeq::ui::TrayIconRect(m_tray->GetNotifyWindow(), kIconId, &icon));
    const int x = (icon.left + icon.right) / 2;
    const int y = (icon.top + icon.bottom) / 2;

    const ChildRun click = Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y),
                                "sleep", "0.2", "click", "1"});
    ASSERT_EQ(click.status, 0) << click.output;
    ASSERT_TRUE(PumpUntil([&] {
        return m_tray->GetBalloon() != nullptr && m_tray->GetBalloon()->IsShown() &&
               zeq::ui::DisplayWindowOf(m_tray->GetBalloon()->GetWindow()) != 0;
    })) << "no balloon after the click";

    const POINT anchor = m_tray->GetBalloon()->GetAnchorOnScreen();
    EXPECT_EQ(anchor.x, x);
    EXPECT_EQ(anchor.y, y);
    // The X window stands where the balloon is, its lower edge down at the icon.
    RECT balloon{};
    GetWindowRect(m_tray->GetBalloon()->GetWindow(), &balloon);
    const std::string id = std::to_string(zeq::ui::DisplayWindowOf(m_tray->GetBalloon()->GetWindow()));
    std::string info;
    EXPECT_TRUE(PumpUntil([&] {
        info = Run({"xwininfo", "-id", id}).output;
        return info.find("Absolute upper-left X:  " + std::to_string(balloon.left)) != std::string::npos &&
               info.find("Absolute upper-left Y:  " + std::to_string(balloon.top)) != std::string::npos;
    })) << info;
    EXPECT_LE(balloon.bottom, icon.bottom);
    EXPECT_GE(balloon.bottom, icon.top - 30);
    EXPECT_LE(balloon.left, x);
    EXPECT_GE(balloon.right, x);
}

}  // namespace
