// The up-down control and the progress bar in a dialog: registration, the buddy, steps that the
// parent may refuse, acceleration while an arrow is held, and the progress bar's range and steps.
#include "platform/ui/commctrl.h"
#include "platform/ui/tests/dialog_test_support.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace zeq::ui::test {
namespace {

TEST(CommonControls, InitialisationRegistersTheGroupsThatExist) {
    INITCOMMONCONTROLSEX init{sizeof init, ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS};
    EXPECT_TRUE(InitCommonControlsEx(&init));
    EXPECT_TRUE(InitCommonControlsEx(&init));  // again: still there
    INITCOMMONCONTROLSEX bad{sizeof init + 1, ICC_PROGRESS_CLASS};
    EXPECT_FALSE(InitCommonControlsEx(&bad));
    INITCOMMONCONTROLSEX none{sizeof init, 0x8000};
    EXPECT_FALSE(InitCommonControlsEx(&none));
}

class CommonControlsDialog : public Dialogs {
protected:
    void SetUp() override {
        Dialogs::SetUp();
        INITCOMMONCONTROLSEX init{sizeof init, ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        m_log.handlers[WM_NOTIFY] = [this](HWND dialog, WPARAM, LPARAM lParam) -> INT_PTR {
            const auto* n = reinterpret_cast<const NMUPDOWN*>(lParam);
            if (n->hdr.code != UDN_DELTAPOS) {
                return FALSE;
            }
            m_deltas.push_back(n->iDelta);
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, m_refuse);
            return TRUE;
        };
        m_log.handlers[WM_VSCROLL] = [this](HWND, WPARAM wParam, LPARAM) -> INT_PTR {
            m_scrolls.emplace_back(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        };
        ASSERT_TRUE(Open(104));
        m_updown = GetDlgItem(m_dialog, 502);
    }
    std::string Buddy() {
        char text[16]{};
        GetDlgItemTextA(m_dialog, 501, text, sizeof text);
        return text;
    }
    // The screen point in the middle of the upper (or lower) arrow.
    POINT Arrow(bool up) {
        RECT r{};
        GetWindowRect(m_updown, &r);
        return POINT{(r.left + r.right) / 2, up ? r.top + 2 : r.bottom - 3};
    }

    HWND m_updown = nullptr;
    std::vector<int> m_deltas;
    std::vector<std::pair<WORD, WORD>> m_scrolls;
    LONG_PTR m_refuse = 0;
};

TEST_F(CommonControlsDialog, AnUpDownStepsItsBuddyUnlessTheParentRefuses) {
    // Aligned to its buddy's right edge, which gave it the room.
    RECT edit{};
    RECT updown{};
    GetWindowRect(GetDlgItem(m_dialog, 501), &edit);
    GetWindowRect(m_updown, &updown);
    EXPECT_EQ(updown.left, edit.right);
    EXPECT_EQ(updown.top, edit.top);
    EXPECT_EQ(SendMessageA(m_updown, UDM_GETBUDDY, 0, 0), reinterpret_cast<LRESULT>(GetDlgItem(m_dialog, 501)));

    SendMessageA(m_updown, UDM_SETRANGE, 0, MAKELONG(10, 0));
    SendMessageA(m_updown, UDM_SETPOS, 0, 5);
    EXPECT_EQ(Buddy(), "5");
    const POINT up = Arrow(true);
    InjectClick(up.x, up.y);
    PumpDialog();
    EXPECT_EQ(m_deltas, std::vector<int>{1});
    EXPECT_EQ(Buddy(), "6");
    EXPECT_EQ(m_scrolls, (std::vector<std::pair<WORD, WORD>>{{SB_THUMBPOSITION, 6}, {SB_ENDSCROLL, 6}}));

    m_refuse = 1;
    const POINT down = Arrow(false);
    InjectClick(down.x, down.y);
    PumpDialog();
    EXPECT_EQ(m_deltas, (std::vector<int>{1, -1}));
    EXPECT_EQ(LOWORD(SendMessageA(m_updown, UDM_GETPOS, 0, 0)), 6);  // refused

    // The position is the buddy's text; thousands are separated unless the style says not.
    SetDlgItemTextA(m_dialog, 501, "9");
    EXPECT_EQ(SendMessageA(m_updown, UDM_GETPOS, 0, 0), MAKELONG(9, 0));
    SetDlgItemTextA(m_dialog, 501, "x");
    EXPECT_NE(HIWORD(SendMessageA(m_updown, UDM_GETPOS, 0, 0)), 0);
    SendMessageA(m_updown, UDM_SETRANGE32, 0, 5000);
    SendMessageA(m_updown, UDM_SETPOS32, 0, 1234);
    EXPECT_EQ(Buddy(), "1,234");
}

TEST_F(CommonControlsDialog, AHeldArrowRepeatsFasterAsTheAccelerationSays) {
    SendMessageA(m_updown, UDM_SETRANGE32, 0, 1000);
    SendMessageA(m_updown, UDM_SETPOS32, 0, 500);
    const POINT down = Arrow(false);
    InjectMouseMove(down.x, down.y);
    InjectMouseButton(VK_LBUTTON, true);
    PumpDialog();
    for (int ms = 0; ms < 2500; ms += 100) {
        m_clock->AdvanceMs(100);
        PumpDialog();
    }
    InjectMouseButton(VK_LBUTTON, false);
    PumpDialog();
    ASSERT_GE(m_deltas.size(), 10u);
    EXPECT_EQ(m_deltas.front(), -1);
    EXPECT_EQ(m_deltas.back(), -5);  // held two seconds and more
    EXPECT_EQ(std::count(m_deltas.begin(), m_deltas.end(), -20), 0);
    int total = 0;
    for (int d : m_deltas) {
        total += d;
    }
    EXPECT_EQ(SendMessageA(m_updown, UDM_GETPOS32, 0, 0), 500 + total);
    EXPECT_EQ(m_scrolls.back().first, SB_ENDSCROLL);
    // Nothing more once released.
    const size_t steps = m_deltas.size();
    m_clock->AdvanceMs(1000);
    PumpDialog();
    EXPECT_EQ(m_deltas.size(), steps);
}

TEST_F(CommonControlsDialog, AProgressBarKeepsToItsRangeAndStartsOverAfterTheEnd) {
    const HWND bar = GetDlgItem(m_dialog, 503);
    struct Step {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT answer;
        int pos;
    };
    for (const Step& s : {Step{PBM_SETPOS, 30, 0, 0, 30}, Step{PBM_SETPOS, 150, 0, 30, 100},
                          Step{PBM_SETRANGE, 0, MAKELPARAM(0, 40), MAKELONG(0, 100), 40},
                          Step{PBM_SETSTEP, 15, 0, 10, 40}, Step{PBM_SETPOS, 20, 0, 40, 20},
                          Step{PBM_STEPIT, 0, 0, 20, 35},
                          Step{PBM_STEPIT, 0, 0, 35, 10},  // 50 is past 40: from the start again
                          Step{PBM_DELTAPOS, static_cast<WPARAM>(-20), 0, 10, 0}}) {
        EXPECT_EQ(SendMessageA(bar, s.message, s.wParam, s.lParam), s.answer) << s.message;
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), s.pos) << s.message;
    }
    PBRANGE range{};
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 0);
    EXPECT_EQ(range.iHigh, 40);

    // Smooth, half full: the left half in the bar colour.
    SendMessageA(bar, PBM_SETPOS, 20, 0);
    SendMessageA(bar, PBM_SETBARCOLOR, 0, RGB(0, 0, 255));
    RECT r{};
    GetClientRect(bar, &r);
    MemBitmap shot(r.right, r.bottom, 32, RGB(0, 0, 0));
    SendMessageA(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.Dc()), 0);
    EXPECT_EQ(shot.At(r.right / 4, r.bottom / 2), RGB(0, 0, 255));
    EXPECT_EQ(shot.At(r.right * 3 / 4, r.bottom / 2), GetSysColor(COLOR_3DFACE));
}

}  // namespace
}  // namespace zeq::ui::test
