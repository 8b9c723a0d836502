// The up-down control and the progress bar in a dialog: registration, the buddy, steps that the
// parent may refuse, acceleration while an arrow is held, and the progress bar's range and steps.
#include <cstdio>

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

TEST_F(CommonControlsDialog, TheBuddysUpAndDownKeysStepTheControl) {
    SendMessageA(m_updown, UDM_SETRANGE32, 0, 10);
    SendMessageA(m_updown, UDM_SETPOS32, 0, 5);
    SetFocus(GetDlgItem(m_dialog, 501));
    Press(VK_UP);
    Press(VK_UP);
    Press(VK_DOWN);
    EXPECT_EQ(m_deltas, (std::vector<int>{1, 1, -1}));
    EXPECT_EQ(Buddy(), "6");
    m_refuse = 1;
    Press(VK_UP);
    EXPECT_EQ(Buddy(), "6");
    // Other keys still reach the edit.
    SendDlgItemMessageA(m_dialog, 501, EM_SETSEL, 0, -1);
    Press('7');
    EXPECT_EQ(Buddy(), "7");
    // The buddy outlives the control and keeps working as an edit.
    DestroyWindow(m_updown);
    Press('8');
    EXPECT_EQ(Buddy(), "78");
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

namespace zeq::ui::test {
namespace {

// The toolbar and tool tip classes registered.
class BarClassesTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
        INITCOMMONCONTROLSEX init{sizeof init, ICC_BAR_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&init));
    }
};

class ToolTipsTest : public BarClassesTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BarClassesTest::SetUp());
        m_parent = MakeAt(100, 100, 300, 200, WS_POPUP | WS_VISIBLE);
        m_child = MakeAt(10, 10, 80, 40, WS_CHILD | WS_VISIBLE, m_parent);
        m_tip = Keep(CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                     0, 0, 0, 0, m_parent, nullptr, nullptr, nullptr));
        ASSERT_TRUE(m_tip);
        PumpPending();
        Recorder::Get().On(WM_NOTIFY, [this](HWND, WPARAM, LPARAM lParam) -> LRESULT {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            m_notes.push_back(*header);
            if (header->code == TTN_NEEDTEXTA) {
                auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
                m_flags = info->uFlags;
                std::snprintf(info->szText, sizeof info->szText, "%s", std::string(100, 'x').c_str());
            } else if (header->code == TTN_NEEDTEXTW) {
                auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
                info->lpszText = const_cast<LPWSTR>(u"Wide");
            }
            return 0;
        });
    }
    void Hover(int x, int y) {
        InjectMouseMove(x, y);
        PumpPending();
    }
    std::vector<UINT> Codes() const {
        std::vector<UINT> out;
        for (const NMHDR& n : m_notes) {
            out.push_back(n.code);
        }
        return out;
    }

    ScopedVirtualClock m_clock;
    HWND m_parent = nullptr;
    HWND m_child = nullptr;
    HWND m_tip = nullptr;
    std::vector<NMHDR> m_notes;
    UINT m_flags = 0;
};

TEST_F(ToolTipsTest, AWindowToolAsksItsParentForTheTextAfterTheDelay) {
    TOOLINFOA info{sizeof info, TTF_IDISHWND | TTF_SUBCLASS, m_parent,
                   reinterpret_cast<UINT_PTR>(m_child), {}, nullptr, LPSTR_TEXTCALLBACKA, 0, nullptr};
    ASSERT_TRUE(SendMessageA(m_tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(SendMessageA(m_tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    Hover(130, 130);  // on the child
    EXPECT_FALSE(IsWindowVisible(m_tip));
    m_clock->AdvanceMs(GetDoubleClickTime());
    PumpPending();
    ASSERT_TRUE(IsWindowVisible(m_tip));
    EXPECT_EQ(Codes(), (std::vector<UINT>{TTN_NEEDTEXTA, TTN_SHOW}));
    EXPECT_EQ(m_notes[0].hwndFrom, m_tip);
    EXPECT_EQ(m_notes[0].idFrom, reinterpret_cast<UINT_PTR>(m_child));
    EXPECT_EQ(m_flags & TTF_IDISHWND, TTF_IDISHWND);
    // The text is what fits the 80-character buffer: its width is that of 79 characters.
    RECT r{};
    GetWindowRect(m_tip, &r);
    EXPECT_GT(r.right - r.left, 79 * 3);
    EXPECT_EQ(r.top, 150);  // below the cursor

    InjectClick(130, 130);  // a click takes it away
    PumpPending();
    EXPECT_FALSE(IsWindowVisible(m_tip));
    EXPECT_EQ(Codes().back(), TTN_POP);
}

TEST_F(ToolTipsTest, AParentThatWantsUnicodeGetsTheWideNotification) {
    Recorder::Get().On(WM_NOTIFYFORMAT, [](HWND, WPARAM, LPARAM) -> LRESULT { return NFR_UNICODE; });
    TOOLINFOA info{sizeof info, TTF_IDISHWND | TTF_SUBCLASS, m_parent,
                   reinterpret_cast<UINT_PTR>(m_child), {}, nullptr, LPSTR_TEXTCALLBACKA, 0, nullptr};
    SendMessageA(m_tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info));
    Hover(130, 130);
    m_clock->AdvanceMs(GetDoubleClickTime());
    PumpPending();
    EXPECT_TRUE(IsWindowVisible(m_tip));
    EXPECT_EQ(Codes(), (std::vector<UINT>{TTN_NEEDTEXTW, TTN_SHOW}));
}

TEST_F(ToolTipsTest, ARectangleToolWithItsOwnTextShowsFromRelayedMessagesAndPopsByItself) {
    TOOLINFOA info{sizeof info, 0, m_parent, 7, RECT{200, 100, 280, 180}, nullptr,
                   const_cast<LPSTR>("Search"), 0, nullptr};
    ASSERT_TRUE(SendMessageA(m_tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_FALSE(SendMessageA(m_tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)));  // twice
    auto relay = [&](int x, int y) {
        MSG msg{m_parent, WM_MOUSEMOVE, 0, MAKELPARAM(x, y), 0, {}};
        SendMessageA(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    };
    relay(10, 10);  // outside the rectangle
    m_clock->AdvanceMs(GetDoubleClickTime());
    PumpPending();
    EXPECT_FALSE(IsWindowVisible(m_tip));
    relay(210, 110);
    m_clock->AdvanceMs(GetDoubleClickTime());
    PumpPending();
    EXPECT_TRUE(IsWindowVisible(m_tip));
    EXPECT_EQ(Codes(), std::vector<UINT>{TTN_SHOW});  // no callback: its own text
    EXPECT_EQ(m_notes[0].idFrom, 7u);
    m_clock->AdvanceMs(SendMessageA(m_tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0));
    PumpPending();
    EXPECT_FALSE(IsWindowVisible(m_tip));
    SendMessageA(m_tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(SendMessageA(m_tip, TTM_GETTOOLCOUNT, 0, 0), 0);
}

}  // namespace
}  // namespace zeq::ui::test

namespace zeq::ui::test {
namespace {

class AnimationTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
        INITCOMMONCONTROLSEX init{sizeof init, ICC_ANIMATE_CLASS};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        m_parent = MakeAt(100, 100, 200, 100, WS_POPUP | WS_VISIBLE);
        m_animation = Keep(CreateWindowExA(0, ANIMATE_CLASSA, "", WS_CHILD | WS_VISIBLE, 5, 5, 50, 50,
                                           m_parent, reinterpret_cast<HMENU>(9), nullptr, nullptr));
        ASSERT_TRUE(m_animation);
        PumpPending();
        Recorder::Get().Reset();
    }
    COLORREF Shown() const {
        MemBitmap shot(4, 4);
        SendMessageA(m_animation, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.Dc()), 0);
        return shot.At(1, 1);
    }
    std::vector<int> Codes() const {
        std::vector<int> out;
        for (const Received& r : Recorder::Get().Log()) {
            if (r.window == m_parent && r.message == WM_COMMAND) {
                out.push_back(HIWORD(r.wParam));
            }
        }
        return out;
    }
    void Tick() {
        m_clock->AdvanceMs(100);
        PumpPending();
    }

    ScopedVirtualClock m_clock;
    HWND m_parent = nullptr;
    HWND m_animation = nullptr;
};

TEST_F(AnimationTest, PlaysTheFramesOfTheResourceTheTimesAskedFor) {
    EXPECT_FALSE(SendMessageA(m_animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(999))));
    ASSERT_TRUE(SendMessageA(m_animation, ACM_OPENA, reinterpret_cast<WPARAM>(GetModuleHandleA(nullptr)),
                             reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(161))));
    RECT r{};
    GetClientRect(m_animation, &r);
    EXPECT_EQ(r.right, 4);  // the frames' size
    EXPECT_EQ(Shown(), RGB(255, 0, 0));
    ASSERT_TRUE(SendMessageA(m_animation, ACM_PLAY, 2, MAKELONG(1, static_cast<WORD>(-1))));
    std::vector<COLORREF> seen{Shown()};
    for (int i = 0; i < 5; ++i) {
        Tick();
        seen.push_back(Shown());
    }
    const COLORREF g = RGB(0, 255, 0);
    const COLORREF b = RGB(0, 0, 255);
    EXPECT_EQ(seen, (std::vector<COLORREF>{g, b, g, b, b, b}));  // twice frames 1..2, then it stays
    EXPECT_EQ(Codes(), (std::vector<int>{ACN_START, ACN_STOP}));

    Recorder::Get().Reset();
    EXPECT_FALSE(SendMessageA(m_animation, ACM_PLAY, 1, MAKELONG(2, 5)));  // beyond the frames
    ASSERT_TRUE(SendMessageA(m_animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, 2)));
    for (int i = 0; i < 10; ++i) {
        Tick();
    }
    EXPECT_EQ(Codes(), std::vector<int>{ACN_START});  // until stopped
    SendMessageA(m_animation, ACM_STOP, 0, 0);
    EXPECT_EQ(Codes(), (std::vector<int>{ACN_START, ACN_STOP}));
    const COLORREF still = Shown();
    Tick();
    EXPECT_EQ(Shown(), still);
}

}  // namespace
}  // namespace zeq::ui::test

namespace zeq::ui::test {
namespace {

class HeaderTest : public UiTest {
protected:
    void Make(bool unicode) {
        ResetSystemTables();
        INITCOMMONCONTROLSEX init{sizeof init, ICC_LISTVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        Recorder::Get().On(WM_NOTIFYFORMAT, [unicode](HWND, WPARAM, LPARAM) -> LRESULT {
            return unicode ? NFR_UNICODE : NFR_ANSI;
        });
        Recorder::Get().On(WM_NOTIFY, [this](HWND, WPARAM, LPARAM lParam) -> LRESULT {
            const auto* n = reinterpret_cast<const NMHEADERA*>(lParam);
            m_codes.push_back(n->hdr.code);
            if (n->pitem && (n->pitem->mask & HDI_WIDTH)) {
                m_widths.push_back(n->pitem->cxy);
            }
            return (n->hdr.code == HDN_ITEMCHANGINGA || n->hdr.code == HDN_ITEMCHANGINGW) && m_refuse;
        });
        m_parent = MakeAt(100, 100, 400, 100, WS_POPUP | WS_VISIBLE);
        m_header = Keep(CreateWindowExA(0, WC_HEADERA, "", WS_CHILD | WS_VISIBLE | HDS_BUTTONS, 0, 0,
                                        400, 20, m_parent, nullptr, nullptr, nullptr));
        ASSERT_TRUE(m_header);
        for (const char* title : {"Name", "Address", "Profile"}) {
            HDITEMA item{};
            item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT | HDI_LPARAM;
            item.pszText = const_cast<LPSTR>(title);
            item.cxy = 100;
            item.fmt = HDF_LEFT | HDF_STRING;
            item.lParam = 40;
            ASSERT_GE(SendMessageA(m_header, HDM_INSERTITEMA, 99, reinterpret_cast<LPARAM>(&item)), 0);
        }
        PumpPending();
    }
    int Width(int index) {
        HDITEMA item{};
        item.mask = HDI_WIDTH;
        SendMessageA(m_header, HDM_GETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
        return item.cxy;
    }
    // Drags the divider after the second column by `by` pixels.
    void DragDivider(int by) {
        m_codes.clear();
        m_widths.clear();
        RECT second{};
        SendMessageA(m_header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
        const int x = 100 + second.right;
        InjectMouseMove(x, 110);
        InjectMouseButton(VK_LBUTTON, true);
        PumpPending();
        InjectMouseMove(x + by / 2, 110);
        PumpPending();
        InjectMouseMove(x + by, 110);
        InjectMouseButton(VK_LBUTTON, false);
        PumpPending();
        m_clock->AdvanceMs(1000);
    }

    ScopedVirtualClock m_clock;
    HWND m_parent = nullptr;
    HWND m_header = nullptr;
    std::vector<UINT> m_codes;
    std::vector<int> m_widths;
    bool m_refuse = false;
};

TEST_F(HeaderTest, ADividerDragTracksAndTheParentMayRefuseTheNewWidth) {
    Make(false);
    EXPECT_EQ(SendMessageA(m_header, HDM_GETITEMCOUNT, 0, 0), 3);
    DragDivider(30);
    EXPECT_EQ(Width(1), 130);
    EXPECT_EQ(m_codes, (std::vector<UINT>{HDN_BEGINTRACKA, HDN_TRACKA, HDN_TRACKA, HDN_ENDTRACKA,
                                          HDN_ITEMCHANGINGA, HDN_ITEMCHANGEDA}));
    EXPECT_EQ(m_widths, (std::vector<int>{100, 115, 130, 130, 130, 130}));

    m_refuse = true;  // HDN_ITEMCHANGING answered non-zero
    DragDivider(-50);
    EXPECT_EQ(Width(1), 130);
    EXPECT_EQ(m_codes, (std::vector<UINT>{HDN_BEGINTRACKA, HDN_TRACKA, HDN_TRACKA, HDN_ENDTRACKA,
                                          HDN_ITEMCHANGINGA}));
    EXPECT_EQ(m_widths.back(), 80);  // what was refused

    // Items keep what they were given; the image list is swapped.
    char text[16]{};
    HDITEMA item{};
    item.mask = HDI_TEXT | HDI_LPARAM;
    item.pszText = text;
    item.cchTextMax = 4;
    ASSERT_TRUE(SendMessageA(m_header, HDM_GETITEMA, 2, reinterpret_cast<LPARAM>(&item)));
    EXPECT_STREQ(text, "Pro");  // cut to the buffer
    EXPECT_EQ(item.lParam, 40);
    HIMAGELIST images = ImageList_Create(8, 8, ILC_COLOR24, 1, 1);
    EXPECT_EQ(SendMessageA(m_header, HDM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images)), 0);
    EXPECT_EQ(SendMessageA(m_header, HDM_SETIMAGELIST, 0, 0), reinterpret_cast<LRESULT>(images));
    ImageList_Destroy(images);
}

TEST_F(HeaderTest, AUnicodeParentGetsTheWideFormsAndAClickOnAnItemIsToldToo) {
    Make(true);
    DragDivider(10);
    EXPECT_EQ(m_codes, (std::vector<UINT>{HDN_BEGINTRACKW, HDN_TRACKW, HDN_TRACKW, HDN_ENDTRACKW,
                                          HDN_ITEMCHANGINGW, HDN_ITEMCHANGEDW}));
    m_codes.clear();
    InjectClick(150, 110);
    PumpPending();
    EXPECT_EQ(m_codes, std::vector<UINT>{HDN_ITEMCLICKW});
    // The dividers are at 100, 210 and 320 now.
    struct Hit {
        int x;
        int item;
        UINT flags;
    };
    for (const Hit& h : {Hit{150, 1, HHT_ONHEADER}, Hit{208, 1, HHT_ONDIVIDER},
                         Hit{390, -1, HHT_NOWHERE}}) {
        HDHITTESTINFO hit{POINT{h.x, 5}, 0, 0};
        EXPECT_EQ(SendMessageA(m_header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), h.item) << h.x;
        EXPECT_EQ(hit.flags, h.flags) << h.x;
    }
}

}  // namespace
}  // namespace zeq::ui::test

namespace zeq::ui::test {
namespace {

// A flat toolbar at (100, 100) built the way the client's toolbars are: one button at a time,
// 16 x 15 pictures in 20 x 19 buttons, commands 100, a separator and 101.
class ToolbarTest : public BarClassesTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BarClassesTest::SetUp());
        Recorder::Get().On(WM_NOTIFY, [this](HWND, WPARAM, LPARAM lParam) -> LRESULT {
            const auto* hot = reinterpret_cast<const NMTBHOTITEM*>(lParam);
            if (hot->hdr.code != TBN_HOTITEMCHANGE) {
                return 0;
            }
            m_hot.push_back({hot->idOld, hot->idNew});
            return m_keepHot;
        });
        Recorder::Get().On(WM_COMMAND, [this](HWND, WPARAM wParam, LPARAM) -> LRESULT {
            m_commands.push_back(LOWORD(wParam));
            return 0;
        });
        m_parent = MakeAt(100, 100, 300, 100, WS_POPUP | WS_VISIBLE);
        m_bar = Keep(CreateWindowExA(0, TOOLBARCLASSNAMEA, "",
                                     WS_CHILD | WS_VISIBLE | CCS_NORESIZE | TBSTYLE_FLAT, 0, 0, 200,
                                     30, m_parent, nullptr, nullptr, nullptr));
        ASSERT_TRUE(m_bar);
        SendMessageA(m_bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        SendMessageA(m_bar, TB_SETBUTTONSIZE, 0, MAKELONG(20, 19));
        SendMessageA(m_bar, TB_SETBITMAPSIZE, 0, MAKELONG(16, 15));
        int image = 0;
        for (int id : {100, 0, 101}) {
            TBBUTTON b{};
            b.iBitmap = id ? image++ : 0;
            b.idCommand = id;
            b.fsState = TBSTATE_ENABLED;
            b.fsStyle = id ? TBSTYLE_BUTTON : TBSTYLE_SEP;
            ASSERT_TRUE(SendMessageA(m_bar, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&b)));
        }
        PumpPending();
    }
    void Click(int x, int y) {
        InjectMouseMove(100 + x, 100 + y);
        InjectMouseButton(VK_LBUTTON, true);
        InjectMouseButton(VK_LBUTTON, false);
        PumpPending();
    }

    HWND m_parent = nullptr;
    HWND m_bar = nullptr;
    std::vector<WORD> m_commands;
    std::vector<std::pair<int, int>> m_hot;
    LRESULT m_keepHot = 0;
};

TEST_F(ToolbarTest, ButtonsLieInARowAndReadBackAsAdded) {
    EXPECT_EQ(SendMessageA(m_bar, TB_BUTTONCOUNT, 0, 0), 3);
    struct Case {
        int index, left, right, command, image;
        BYTE style;
    };
    for (const Case& c :
         {Case{0, 0, 20, 100, 0, TBSTYLE_BUTTON}, Case{1, 20, 28, 0, 0, TBSTYLE_SEP},
          Case{2, 28, 48, 101, 1, TBSTYLE_BUTTON}}) {
        RECT r{};
        ASSERT_TRUE(SendMessageA(m_bar, TB_GETITEMRECT, c.index, reinterpret_cast<LPARAM>(&r)));
        EXPECT_EQ(r.left, c.left) << c.index;
        EXPECT_EQ(r.right, c.right) << c.index;
        EXPECT_EQ(r.bottom - r.top, 19) << c.index;
        TBBUTTON b{};
        ASSERT_TRUE(SendMessageA(m_bar, TB_GETBUTTON, c.index, reinterpret_cast<LPARAM>(&b)));
        EXPECT_EQ(b.idCommand, c.command);
        EXPECT_EQ(b.iBitmap, c.image);
        EXPECT_EQ(b.fsStyle, c.style);
    }
    TBBUTTON none{};
    EXPECT_FALSE(SendMessageA(m_bar, TB_GETBUTTON, 3, reinterpret_cast<LPARAM>(&none)));
    EXPECT_FALSE(SendMessageA(m_bar, TB_GETBUTTON, 0, 0));
    SIZE max{};
    ASSERT_TRUE(SendMessageA(m_bar, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&max)));
    EXPECT_EQ(max.cx, 48);
    EXPECT_EQ(max.cy, 19);
    // A hidden button takes no room.
    SendMessageA(m_bar, TB_HIDEBUTTON, 100, TRUE);
    SendMessageA(m_bar, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&max));
    EXPECT_EQ(max.cx, 28);
    // Inserted before the separator, deleted again; out of range is refused.
    TBBUTTON extra{};
    extra.idCommand = 102;
    extra.fsState = TBSTATE_ENABLED;
    ASSERT_TRUE(SendMessageA(m_bar, TB_INSERTBUTTONA, 1, reinterpret_cast<LPARAM>(&extra)));
    EXPECT_EQ(SendMessageA(m_bar, TB_COMMANDTOINDEX, 102, 0), 1);
    EXPECT_EQ(SendMessageA(m_bar, TB_COMMANDTOINDEX, 101, 0), 3);
    EXPECT_TRUE(SendMessageA(m_bar, TB_DELETEBUTTON, 1, 0));
    EXPECT_FALSE(SendMessageA(m_bar, TB_DELETEBUTTON, 3, 0));
    EXPECT_EQ(SendMessageA(m_bar, TB_COMMANDTOINDEX, 102, 0), -1);
    EXPECT_TRUE(SendMessageA(m_bar, TB_SETSTATE, 101, TBSTATE_CHECKED));
    EXPECT_EQ(SendMessageA(m_bar, TB_GETSTATE, 101, 0), TBSTATE_CHECKED);
}

TEST_F(ToolbarTest, WithoutNoResizeTheToolbarSpansItsParentsTop) {
    HWND docked = Keep(CreateWindowExA(0, TOOLBARCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 50, 50, 10,
                                       10, m_parent, nullptr, nullptr, nullptr));
    SendMessageA(docked, TB_SETBUTTONSIZE, 0, MAKELONG(20, 19));
    SendMessageA(docked, TB_AUTOSIZE, 0, 0);
    RECT r{};
    GetWindowRect(docked, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 100);
    EXPECT_EQ(r.right, 400);
    EXPECT_EQ(r.bottom, 119);
    GetWindowRect(m_bar, &r);
    EXPECT_EQ(r.right - r.left, 200);  // CCS_NORESIZE keeps its own size
}

TEST_F(ToolbarTest, AClickOnAnEnabledButtonCommandsTheParent) {
    Click(38, 5);  // 101
    Click(24, 5);  // the separator
    SendMessageA(m_bar, TB_ENABLEBUTTON, 100, FALSE);
    EXPECT_FALSE(SendMessageA(m_bar, TB_ISBUTTONENABLED, 100, 0));
    Click(5, 5);  // 100, now disabled
    SendMessageA(m_bar, TB_ENABLEBUTTON, 100, TRUE);
    // Pressed on 100 and let go over 101: no command.
    InjectMouseMove(105, 105);
    InjectMouseButton(VK_LBUTTON, true);
    InjectMouseMove(138, 105);
    InjectMouseButton(VK_LBUTTON, false);
    PumpPending();
    Click(5, 5);
    EXPECT_EQ(m_commands, (std::vector<WORD>{101, 100}));
    EXPECT_EQ(SendMessageA(m_bar, TB_GETSTATE, 555, 0), -1);
}

TEST_F(ToolbarTest, TheHotButtonFollowsTheMouseUnlessTheParentKeepsIt) {
    InjectMouseMove(105, 105);
    PumpPending();
    EXPECT_EQ(SendMessageA(m_bar, TB_GETHOTITEM, 0, 0), 0);
    m_keepHot = 1;
    InjectMouseMove(138, 105);
    PumpPending();
    EXPECT_EQ(SendMessageA(m_bar, TB_GETHOTITEM, 0, 0), 0);
    m_keepHot = 0;
    InjectMouseMove(124, 105);  // over the separator: no hot button
    PumpPending();
    EXPECT_EQ(SendMessageA(m_bar, TB_GETHOTITEM, 0, 0), -1);
    EXPECT_EQ(m_hot, (std::vector<std::pair<int, int>>{{0, 100}, {100, 101}, {100, 0}}));
}

}  // namespace
}  // namespace zeq::ui::test
