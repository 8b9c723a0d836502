// The up-down control and the progress bar in a dialog: registration, the buddy, steps that the
// parent may refuse, acceleration while an arrow is held, and the progress bar's range and steps.
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/ui/commctrl.h"
#include "platform/ui/tests/dialog_test_support.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace zeq::ui::test {
namespace {

// The size field is checked before the class bits: a structure one byte too large is refused
// although its mask names a class that exists. A mask holding nothing but 0x8000 fails too. The
// second identical call must succeed, so callers need not remember whether they have registered
// the classes already.
TEST(CommonControls, InitialisationRegistersTheGroupsThatExist) {
    INITCOMMONCONTROLSEX init{sizeof init, ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS};
    EXPECT_TRUE(InitCommonControlsEx(&init));
    EXPECT_TRUE(InitCommonControlsEx(&init));  // again: still there
    INITCOMMONCONTROLSEX bad{sizeof init + 1, ICC_PROGRESS_CLASS};
    EXPECT_FALSE(InitCommonControlsEx(&bad));
    INITCOMMONCONTROLSEX none{sizeof init, 0x8000};
    EXPECT_FALSE(InitCommonControlsEx(&none));
}

// Programs ask "COMCTL32.DLL" which controls they have: the version before visual styles, told
// only to a caller that sized its structure.
TEST(CommonControls, TheLibraryTellsItsVersionToACallerThatSizedTheStructure) {
    const HMODULE library = LoadLibraryA("COMCTL32.DLL");
    ASSERT_NE(library, nullptr);
    // The entry point is looked up by name in the loaded library, as a program that probes for it
    // at run time would do. The library handle is kept until the calls are done and then given
    // back with FreeLibrary.
    const auto get = reinterpret_cast<DLLGETVERSIONPROC>(GetProcAddress(library, "DllGetVersion"));
    ASSERT_NE(get, nullptr);
    DLLVERSIONINFO version{sizeof version, 0, 0, 0, 0};
    EXPECT_EQ(get(&version), S_OK);
    EXPECT_EQ(version.dwMajorVersion, 5u);
    EXPECT_EQ(version.dwMinorVersion, 82u);
    // The nines are marks. With the size left at 0 the call must answer E_INVALIDARG and write
    // nothing, so the major version still reads 9 afterwards instead of 5.
    DLLVERSIONINFO unsized{0, 9, 9, 9, 9};
    EXPECT_EQ(get(&unsized), E_INVALIDARG);
    EXPECT_EQ(unsized.dwMajorVersion, 9u);
    EXPECT_TRUE(FreeLibrary(library));
}

// Opens dialog 104, whose control 502 is an up-down with the edit 501 as its buddy and whose
// control 503 is a progress bar. The dialog's handlers write down what the up-down tells its
// parent: proposed steps go to m_deltas, scroll messages to m_scrolls. Tests drive the controls by
// messages or injected input and then compare these lists with the buddy's text.
class CommonControlsDialog : public Dialogs {
protected:
    void SetUp() override {
        Dialogs::SetUp();
        // The classes must be registered before Open below, because a dialog creates its controls
        // by class name and an unknown class makes the creation fail.
        INITCOMMONCONTROLSEX init{sizeof init, ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        m_log.handlers[WM_NOTIFY] = [this](HWND dialog, WPARAM, LPARAM lParam) -> INT_PTR {
            // Whatever the notification is, it starts with an NMHDR, so reading hdr.code through
            // this type is fine. iDelta may be read only after the code is known to be
            // UDN_DELTAPOS; other notifications carry other data there.
            const auto* n = reinterpret_cast<const NMUPDOWN*>(lParam);
            if (n->hdr.code != UDN_DELTAPOS) {
                return FALSE;
            }
            m_deltas.push_back(n->iDelta);
            // A dialog procedure's own return value only says that the message was handled. The
            // result the up-down sees is taken from DWLP_MSGRESULT, where non-zero refuses the
            // step. The value is read at the time of the notification, so a test can change
            // m_refuse between two clicks.
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, m_refuse);
            return TRUE;
        };
        m_log.handlers[WM_VSCROLL] = [this](HWND, WPARAM wParam, LPARAM) -> INT_PTR {
            // The low word is the scroll code and the high word the position, which is why a
            // position arrives here cut to 16 bits.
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
        // Both points lie in the third pixel row from the control's outer edge: top + 2 counts
        // from the first row, and bottom - 3 allows for the bottom of a RECT being one past the
        // last row. That keeps them well away from the line where the two arrows meet.
        return POINT{(r.left + r.right) / 2, up ? r.top + 2 : r.bottom - 3};
    }

    HWND m_updown = nullptr;
    std::vector<int> m_deltas;
    std::vector<std::pair<WORD, WORD>> m_scrolls;
    // Answer to UDN_DELTAPOS: 0 lets the step happen, non-zero refuses it.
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

    // UDM_SETRANGE packs the upper limit into the low word and the lower limit into the high word,
    // so this is 0 to 10 and the upper arrow counts up. Swapping the two words would turn the
    // direction round.
    SendMessageA(m_updown, UDM_SETRANGE, 0, MAKELONG(10, 0));
    SendMessageA(m_updown, UDM_SETPOS, 0, 5);
    EXPECT_EQ(Buddy(), "5");
    const POINT up = Arrow(true);
    InjectClick(up.x, up.y);
    PumpDialog();
    EXPECT_EQ(m_deltas, std::vector<int>{1});
    EXPECT_EQ(Buddy(), "6");
    // One click gives two scroll messages, the new position and then the end of the scroll, both
    // carrying 6. The position is therefore already changed when the parent hears of it, unlike
    // UDN_DELTAPOS, which comes before the change.
    EXPECT_EQ(m_scrolls, (std::vector<std::pair<WORD, WORD>>{{SB_THUMBPOSITION, 6}, {SB_ENDSCROLL, 6}}));

    m_refuse = 1;
    // The refused step still appears in m_deltas as -1, because the parent is asked first. What
    // must not follow is the change of position, so it stays at 6.
    const POINT down = Arrow(false);
    InjectClick(down.x, down.y);
    PumpDialog();
    EXPECT_EQ(m_deltas, (std::vector<int>{1, -1}));
    EXPECT_EQ(LOWORD(SendMessageA(m_updown, UDM_GETPOS, 0, 0)), 6);  // refused

    // The position is the buddy's text; thousands are separated unless the style says not.
    SetDlgItemTextA(m_dialog, 501, "9");
    // The control last set 6 itself, yet answers 9, so it reads the buddy's text when asked. The
    // high word is the error flag: 0 here, and non-zero below, where "x" is no number.
    EXPECT_EQ(SendMessageA(m_updown, UDM_GETPOS, 0, 0), MAKELONG(9, 0));
    SetDlgItemTextA(m_dialog, 501, "x");
    EXPECT_NE(HIWORD(SendMessageA(m_updown, UDM_GETPOS, 0, 0)), 0);
    // The 32-bit message takes the lower limit in wParam and the upper in lParam, the other way
    // round from the packed form above. The range has to grow first, since 1234 lies outside 0 to
    // 10 and would not be kept as it is.
    SendMessageA(m_updown, UDM_SETRANGE32, 0, 5000);
    SendMessageA(m_updown, UDM_SETPOS32, 0, 1234);
    EXPECT_EQ(Buddy(), "1,234");
}

// The keys go to the focused edit, not to the up-down, so the control has to watch its buddy's
// keyboard input. From 5 the keys give 6, 7 and 6 again, and each of them asks the parent through
// the same notification as a click on an arrow.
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
    // The whole text was selected just before, so the typed digit replaces "6" instead of being
    // added to it.
    Press('7');
    EXPECT_EQ(Buddy(), "7");
    // The buddy outlives the control and keeps working as an edit.
    DestroyWindow(m_updown);
    // The caret stands behind the 7, so the edit now reads "78". For this to work the control must
    // have let go of its buddy when it was destroyed; otherwise the key would still be handed to a
    // window that is gone.
    Press('8');
    EXPECT_EQ(Buddy(), "78");
}

TEST_F(CommonControlsDialog, AHeldArrowRepeatsFasterAsTheAccelerationSays) {
    // The start value of 500 in 0 to 1000 leaves room below, so no step is cut off at a limit and
    // the sum of the deltas can be compared with the final position.
    SendMessageA(m_updown, UDM_SETRANGE32, 0, 1000);
    SendMessageA(m_updown, UDM_SETPOS32, 0, 500);
    const POINT down = Arrow(false);
    InjectMouseMove(down.x, down.y);
    InjectMouseButton(VK_LBUTTON, true);
    PumpDialog();
    // Time is virtual and moves only when the test says so. It goes in slices of 100 ms with a
    // pump after each, because timer messages do not pile up in the queue: one leap of 2500 ms
    // would not give the series of repeats that the test counts.
    for (int ms = 0; ms < 2500; ms += 100) {
        m_clock->AdvanceMs(100);
        PumpDialog();
    }
    InjectMouseButton(VK_LBUTTON, false);
    PumpDialog();
    // An ASSERT, since front() and back() below need a list that is not empty.
    ASSERT_GE(m_deltas.size(), 10u);
    EXPECT_EQ(m_deltas.front(), -1);
    EXPECT_EQ(m_deltas.back(), -5);  // held two seconds and more
    // By default the step is 1 at first, 5 after two seconds and 20 after five. The arrow is held
    // for 2.5 seconds, so the last step is 5 and a step of 20 must not have come yet.
    EXPECT_EQ(std::count(m_deltas.begin(), m_deltas.end(), -20), 0);
    int total = 0;
    for (int d : m_deltas) {
        total += d;
    }
    // Checks that what was told is what was done. If the deltas were, say, forty of -1 and ten of
    // -5, total would be -90 and the position 410.
    EXPECT_EQ(SendMessageA(m_updown, UDM_GETPOS32, 0, 0), 500 + total);
    EXPECT_EQ(m_scrolls.back().first, SB_ENDSCROLL);
    // Nothing more once released.
    const size_t steps = m_deltas.size();
    // A repeat timer left running after the release would add steps during this second.
    m_clock->AdvanceMs(1000);
    PumpDialog();
    EXPECT_EQ(m_deltas.size(), steps);
}

TEST_F(CommonControlsDialog, AProgressBarKeepsToItsRangeAndStartsOverAfterTheEnd) {
    const HWND bar = GetDlgItem(m_dialog, 503);
    // One message, the answer it must give, and the position that must hold after it. The answer
    // to PBM_SETPOS, PBM_STEPIT and PBM_DELTAPOS is the position before the call; PBM_SETRANGE and
    // PBM_SETSTEP answer with the old range and the old step.
    struct Step {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT answer;
        int pos;
    };
    // The rows run on one bar and build on each other, so their order matters. 150 is cut to 100;
    // the range 0 to 40 pulls 100 down to 40; the step changes from its default 10 to 15. From 20
    // a step gives 35, the next would give 50, and the 10 beyond the end become the new position.
    // From there -20 is cut to 0.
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
    // The return value is the low limit, because wParam is TRUE; FALSE would ask for the high one.
    // The structure receives both limits in either case.
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 0);
    EXPECT_EQ(range.iHigh, 40);

    // Smooth, half full: the left half in the bar colour.
    SendMessageA(bar, PBM_SETPOS, 20, 0);
    SendMessageA(bar, PBM_SETBARCOLOR, 0, RGB(0, 0, 255));
    RECT r{};
    GetClientRect(bar, &r);
    // The bitmap starts black, which is neither of the colours expected below, so a pixel the bar
    // failed to paint cannot pass by chance.
    MemBitmap shot(r.right, r.bottom, 32, RGB(0, 0, 0));
    SendMessageA(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.Dc()), 0);
    // Position 20 of 40 fills half the width. A quarter of the way across is thus inside the
    // filled part and three quarters is outside it, both far enough from the edge that rounding
    // does not matter.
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
        // ICC_BAR_CLASSES covers the status bar as well, which is why the status bar test can run
        // on this fixture directly.
        INITCOMMONCONTROLSEX init{sizeof init, ICC_BAR_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&init));
    }
};

// A popup parent at (100, 100) with a child that covers the screen from (110, 110) to (190, 150),
// and a tool tip window owned by the parent. The parent's WM_NOTIFY handler records the headers
// and supplies text when asked. Tests add a tool, move the mouse, advance the virtual clock past a
// delay and pump, then look at the tip and the notes.
class ToolTipsTest : public BarClassesTest {
protected:
    void SetUp() override {
        // A failed ASSERT in the base SetUp only leaves that function. The wrapper stops this one
        // as well, so no windows are made from classes that were not registered.
        ASSERT_NO_FATAL_FAILURE(BarClassesTest::SetUp());
        m_parent = MakeAt(100, 100, 300, 200, WS_POPUP | WS_VISIBLE);
        m_child = MakeAt(10, 10, 80, 40, WS_CHILD | WS_VISIBLE, m_parent);
        // TTS_ALWAYSTIP lets the tip show while its owner is not the active window, so the tests
        // need not activate the parent. Size and place are 0 because the tip works out both when
        // it appears.
        m_tip = Keep(CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                     0, 0, 0, 0, m_parent, nullptr, nullptr, nullptr));
        ASSERT_TRUE(m_tip);
        PumpPending();
        Recorder::Get().On(WM_NOTIFY, [this](HWND, WPARAM, LPARAM lParam) -> LRESULT {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            // The header is copied, since the pointer is good only while the message is being
            // handled.
            m_notes.push_back(*header);
            if (header->code == TTN_NEEDTEXTA) {
                auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
                m_flags = info->uFlags;
                // The 100 characters are more than szText holds. snprintf cuts them to 79 and a
                // terminating zero, which is the text whose width the first test measures.
                std::snprintf(info->szText, sizeof info->szText, "%s", std::string(100, 'x').c_str());
            } else if (header->code == TTN_NEEDTEXTW) {
                auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
                // This branch answers through the pointer instead of filling szText. The string
                // must outlive the handler, because the control reads it after the handler has
                // returned; a literal does.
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

// With TTF_IDISHWND the tool's id is the child's window handle, and TTF_SUBCLASS makes the tip
// watch that window's mouse messages itself, so nothing has to be relayed. LPSTR_TEXTCALLBACKA in
// place of a text means that the parent is asked when the tip is about to show.
TEST_F(ToolTipsTest, AWindowToolAsksItsParentForTheTextAfterTheDelay) {
    TOOLINFOA info{sizeof info, TTF_IDISHWND | TTF_SUBCLASS, m_parent,
                   reinterpret_cast<UINT_PTR>(m_child), {}, nullptr, LPSTR_TEXTCALLBACKA, 0, nullptr};
    ASSERT_TRUE(SendMessageA(m_tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(SendMessageA(m_tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    Hover(130, 130);  // on the child
    EXPECT_FALSE(IsWindowVisible(m_tip));
    // The first delay equals the double-click time unless it is set otherwise. The tip was still
    // hidden before this step, so both sides of the delay are checked.
    m_clock->AdvanceMs(GetDoubleClickTime());
    PumpPending();
    ASSERT_TRUE(IsWindowVisible(m_tip));
    // The text is asked for before the tip is announced, as its size depends on the text.
    EXPECT_EQ(Codes(), (std::vector<UINT>{TTN_NEEDTEXTA, TTN_SHOW}));
    EXPECT_EQ(m_notes[0].hwndFrom, m_tip);
    EXPECT_EQ(m_notes[0].idFrom, reinterpret_cast<UINT_PTR>(m_child));
    // The flag tells the parent how to read idFrom: as a window handle here, and as a plain number
    // for a rectangle tool.
    EXPECT_EQ(m_flags & TTF_IDISHWND, TTF_IDISHWND);
    // The text is what fits the 80-character buffer: its width is that of 79 characters.
    RECT r{};
    GetWindowRect(m_tip, &r);
    // A low bound that does not depend on the exact font: 79 characters of at least 3 pixels are
    // 237. A tip sized for a short or empty text would fail it.
    EXPECT_GT(r.right - r.left, 79 * 3);
    EXPECT_EQ(r.top, 150);  // below the cursor

    InjectClick(130, 130);  // a click takes it away
    PumpPending();
    EXPECT_FALSE(IsWindowVisible(m_tip));
    EXPECT_EQ(Codes().back(), TTN_POP);
}

TEST_F(ToolTipsTest, ATipIsFramedAndWrittenInTheGuiFont) {
    TOOLINFOA info{sizeof info,
                   TTF_IDISHWND | TTF_SUBCLASS,
                   m_parent,
                   reinterpret_cast<UINT_PTR>(m_child),
                   {},
                   nullptr,
                   const_cast<LPSTR>("Connect all"),
                   0,
                   nullptr};
    ASSERT_TRUE(SendMessageA(m_tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)));
    Hover(130, 130);
    m_clock->AdvanceMs(GetDoubleClickTime());
    PumpPending();
    ASSERT_TRUE(IsWindowVisible(m_tip));
    RECT tip{};
    GetWindowRect(m_tip, &tip);
    HDC screen = GetDC(nullptr);
    const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
    // The frame is one pixel wide: the left column and the last pixel at the lower right have its
    // colour, while one pixel in from the corner is already background. The right and bottom of a
    // RECT lie just outside the window, hence the - 1.
    EXPECT_EQ(GetPixel(screen, tip.left, tip.top + 3), frame);
    EXPECT_EQ(GetPixel(screen, tip.right - 1, tip.bottom - 1), frame);
    EXPECT_EQ(GetPixel(screen, tip.left + 1, tip.top + 1), GetSysColor(COLOR_INFOBK));
    // Sized to its text in that font, not in the bold system font.
    HGDIOBJ old = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
    SIZE text{};
    GetTextExtentPoint32A(screen, "Connect all", 11, &text);
    // The old font goes back before the DC is released, as a DC should not be handed back with a
    // changed selection.
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    // The extra 8 pixels are the frame and the margins of both sides together, so a change to
    // either shows up here.
    EXPECT_EQ(tip.right - tip.left, text.cx + 8);
}

// The parent's answer to WM_NOTIFYFORMAT chooses between the A and W codes, even though the tool
// is added with the ANSI message and the ANSI callback mark. The answer is installed after SetUp
// made the tip, so the control has to ask later than at its own creation for this to pass.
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

// The tool is a part of the parent given in client coordinates, with 7 as its id. TTF_SUBCLASS is
// not set, so the tip learns of the mouse only through TTM_RELAYEVENT, which the relay helper
// sends with a hand-made message.
TEST_F(ToolTipsTest, ARectangleToolWithItsOwnTextShowsFromRelayedMessagesAndPopsByItself) {
    TOOLINFOA info{sizeof info, 0, m_parent, 7, RECT{200, 100, 280, 180}, nullptr,
                   const_cast<LPSTR>("Search"), 0, nullptr};
    ASSERT_TRUE(SendMessageA(m_tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)));
    // A tool is known by its window and id together. Adding the same pair again is refused and
    // leaves the count at 1, so a single delete below brings it to 0.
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
    // The time is asked of the control instead of being written here, so the test holds for
    // whatever default it uses. No mouse message comes in between: the tip must go away by its own
    // timer.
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

// An animation control in a popup parent, with the clock under the test's control. A test opens a
// clip from the program's resources, plays it and calls Tick between looks. What is shown is read
// from a pixel, and what the parent was told is taken from the recorder's log.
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
        // Empties the log after creation, so that Codes starts from what the test itself sets off.
        Recorder::Get().Reset();
    }
    // Lets the control paint itself into a small bitmap and reads one pixel. That is enough here
    // because the frames are told apart by their colour.
    COLORREF Shown() const {
        MemBitmap shot(4, 4);
        SendMessageA(m_animation, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.Dc()), 0);
        return shot.At(1, 1);
    }
    // Animation notices come as WM_COMMAND with the notice in the high word and the control's id,
    // 9, in the low word. Filtering by window and message leaves out the rest of the log.
    std::vector<int> Codes() const {
        std::vector<int> out;
        for (const Received& r : Recorder::Get().Log()) {
            if (r.window == m_parent && r.message == WM_COMMAND) {
                out.push_back(HIWORD(r.wParam));
            }
        }
        return out;
    }
    // 100 ms is the step by which the clip used here moves on one frame. The pump is needed
    // because the timer message has to be delivered before the frame changes.
    void Tick() {
        m_clock->AdvanceMs(100);
        PumpPending();
    }

    ScopedVirtualClock m_clock;
    HWND m_parent = nullptr;
    HWND m_animation = nullptr;
};

TEST_F(AnimationTest, PlaysTheFramesOfTheResourceTheTimesAskedFor) {
    // Opening a resource that does not exist must fail, and it must leave the control able to open
    // a proper one in the next line.
    EXPECT_FALSE(SendMessageA(m_animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(999))));
    ASSERT_TRUE(SendMessageA(m_animation, ACM_OPENA, reinterpret_cast<WPARAM>(GetModuleHandleA(nullptr)),
                             reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(161))));
    RECT r{};
    GetClientRect(m_animation, &r);
    // The control was made 50 pixels wide and takes the size of the clip when one is opened.
    EXPECT_EQ(r.right, 4);  // the frames' size
    EXPECT_EQ(Shown(), RGB(255, 0, 0));
    // wParam is how often to play, and lParam holds the first and last frame, where -1 as the last
    // means the end of the clip. The clip has red, green and blue as frames 0 to 2, so 1 to -1
    // plays green and blue.
    ASSERT_TRUE(SendMessageA(m_animation, ACM_PLAY, 2, MAKELONG(1, static_cast<WORD>(-1))));
    // The first sample is taken before any tick, so starting to play must show the first frame at
    // once. With the five ticks there are six samples: two rounds of two frames, then blue twice
    // more.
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
    // A count of -1 repeats without end. Ten ticks are more than three rounds of the three frames,
    // so a clip that stopped by itself would have told ACN_STOP by then.
    ASSERT_TRUE(SendMessageA(m_animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, 2)));
    for (int i = 0; i < 10; ++i) {
        Tick();
    }
    EXPECT_EQ(Codes(), std::vector<int>{ACN_START});  // until stopped
    SendMessageA(m_animation, ACM_STOP, 0, 0);
    EXPECT_EQ(Codes(), (std::vector<int>{ACN_START, ACN_STOP}));
    // Compares the picture right after the stop with the one a tick later, which shows that the
    // timer no longer moves the frames.
    const COLORREF still = Shown();
    Tick();
    EXPECT_EQ(Shown(), still);
}

// Before a clip is opened the control shows its parent's static background, or, transparent,
// leaves what lies under it.
TEST_F(AnimationTest, WithoutAClipOnlyAnOpaqueControlPaintsItsBackground) {
    const COLORREF under = RGB(10, 200, 30);
    // Style 0 must cover the bitmap with the button face colour, while ACS_TRANSPARENT must leave
    // the fill colour alone. The bitmap is made anew for each case, so the first result cannot
    // leak into the second.
    const struct {
        DWORD style;
        COLORREF shown;
    } cases[] = {{0, GetSysColor(COLOR_BTNFACE)}, {ACS_TRANSPARENT, under}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        const HWND idle = Keep(CreateWindowExA(0, ANIMATE_CLASSA, "", WS_CHILD | WS_VISIBLE | c.style,
                                               60, 5, 45, 10, m_parent, nullptr, nullptr, nullptr));
        ASSERT_TRUE(idle);
        MemBitmap shot(4, 4, 32, under);
        SendMessageA(idle, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.Dc()), 0);
        EXPECT_EQ(shot.At(1, 1), c.shown);
    }
}

}  // namespace
}  // namespace zeq::ui::test

namespace zeq::ui::test {
namespace {

// A header of three columns, each 100 wide, whose parent notes the notification codes and the
// widths that came with them. Make takes the place of SetUp because the answer to WM_NOTIFYFORMAT
// differs between the tests and should be installed before the header is created.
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
            // Some notifications carry no item, and cxy means something only when the mask says
            // so. Without both checks a null pointer would be read, or a stray value would land in
            // m_widths.
            if (n->pitem && (n->pitem->mask & HDI_WIDTH)) {
                m_widths.push_back(n->pitem->cxy);
            }
            // Non-zero refuses the change, and only the two ITEMCHANGING forms can give it here.
            // m_refuse is read at each call, so a test may set it between two drags.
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
            // Index 99 lies beyond the last item, which appends. The columns thus end up in the
            // order of the titles, with dividers at 100, 200 and 300.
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
        // Both lists are emptied first, so after the call they describe this one drag.
        m_codes.clear();
        m_widths.clear();
        RECT second{};
        SendMessageA(m_header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
        // The header sits at the parent's upper left corner, so adding the parent's 100 turns its
        // client coordinate into a screen one. The rectangle is asked for afresh, as an earlier
        // drag may have moved the divider.
        const int x = 100 + second.right;
        InjectMouseMove(x, 110);
        InjectMouseButton(VK_LBUTTON, true);
        PumpPending();
        // Going there in two moves, pumped separately, gives two track notifications. For 30
        // pixels the widths are 115 and then 130.
        InjectMouseMove(x + by / 2, 110);
        PumpPending();
        InjectMouseMove(x + by, 110);
        InjectMouseButton(VK_LBUTTON, false);
        PumpPending();
        // Lets the double-click time pass. Otherwise the press of a following drag near the same
        // place could count as a double click on the divider.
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
    // One width per notification, in the order of the codes above: 100 at the start, 115 and 130
    // while tracking, 130 at the end of the track, and 130 before and after the change.
    EXPECT_EQ(m_widths, (std::vector<int>{100, 115, 130, 130, 130, 130}));

    m_refuse = true;  // HDN_ITEMCHANGING answered non-zero
    DragDivider(-50);
    EXPECT_EQ(Width(1), 130);
    // Tracking runs to its end as before; the refusal comes at the change itself. HDN_ITEMCHANGED
    // is therefore missing and the width stays 130, although the parent was offered 130 - 50 = 80.
    EXPECT_EQ(m_codes, (std::vector<UINT>{HDN_BEGINTRACKA, HDN_TRACKA, HDN_TRACKA, HDN_ENDTRACKA,
                                          HDN_ITEMCHANGINGA}));
    EXPECT_EQ(m_widths.back(), 80);  // what was refused

    // Items keep what they were given; the image list is swapped.
    char text[16]{};
    HDITEMA item{};
    item.mask = HDI_TEXT | HDI_LPARAM;
    item.pszText = text;
    // The size counts the terminating zero, so 4 leaves room for three characters of "Profile".
    item.cchTextMax = 4;
    ASSERT_TRUE(SendMessageA(m_header, HDM_GETITEMA, 2, reinterpret_cast<LPARAM>(&item)));
    EXPECT_STREQ(text, "Pro");  // cut to the buffer
    EXPECT_EQ(item.lParam, 40);
    HIMAGELIST images = ImageList_Create(8, 8, ILC_COLOR24, 1, 1);
    EXPECT_EQ(SendMessageA(m_header, HDM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images)), 0);
    // Setting a list gives back the one before it. Setting none thus returns the test's own list,
    // which is then no longer in use by the header and can be destroyed.
    EXPECT_EQ(SendMessageA(m_header, HDM_SETIMAGELIST, 0, 0), reinterpret_cast<LRESULT>(images));
    ImageList_Destroy(images);
}

TEST_F(HeaderTest, AUnicodeParentGetsTheWideFormsAndAClickOnAnItemIsToldToo) {
    Make(true);
    DragDivider(10);
    EXPECT_EQ(m_codes, (std::vector<UINT>{HDN_BEGINTRACKW, HDN_TRACKW, HDN_TRACKW, HDN_ENDTRACKW,
                                          HDN_ITEMCHANGINGW, HDN_ITEMCHANGEDW}));
    m_codes.clear();
    // Screen x 150 is 50 pixels into the header, the middle of the first column and away from its
    // dividers, so this is a click on an item and not the start of a drag.
    InjectClick(150, 110);
    PumpPending();
    EXPECT_EQ(m_codes, std::vector<UINT>{HDN_ITEMCLICKW});
    // The dividers are at 100, 210 and 320 now.
    struct Hit {
        int x;
        int item;
        UINT flags;
    };
    // These x values are client coordinates. 150 lies inside the second column; 208 is two pixels
    // short of its divider at 210, near enough to count as the divider; 390 is past the last
    // column but still inside the 400 pixel wide header.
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
    // The handlers go in before the bar exists. The bar then gets its structure size, its button
    // size and its picture size before the first button, since the structure size must be known
    // before buttons are added and the layout depends on the rest.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BarClassesTest::SetUp());
        Recorder::Get().On(WM_NOTIFY, [this](HWND, WPARAM, LPARAM lParam) -> LRESULT {
            // The hot item notification carries command ids, not indices, with 0 for no button. A
            // non-zero answer keeps the old hot button.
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
            // Pictures are counted over the real buttons only, so 100 gets picture 0 and 101
            // picture 1. For a separator the same field is a width, and 0 asks for the default,
            // which is 8 pixels here.
            b.iBitmap = id ? image++ : 0;
            b.idCommand = id;
            b.fsState = TBSTATE_ENABLED;
            b.fsStyle = id ? TBSTYLE_BUTTON : TBSTYLE_SEP;
            ASSERT_TRUE(SendMessageA(m_bar, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&b)));
        }
        PumpPending();
    }
    // Takes a point in the bar's own coordinates; the bar lies at the parent's corner, (100, 100)
    // on the screen. With y at 5 the point is inside the 19 pixel high buttons.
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
    // The edges follow from the sizes in SetUp: 20 for a button, 8 for the separator, 20 for the
    // next button, which gives 0, 20, 28 and 48.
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
    // The three buttons have the indices 0 to 2, so 3 is out of range. The next line gives a good
    // index but no structure to fill, which must fail as well and not write through the null
    // pointer.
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
    // The new button takes index 1 and pushes the separator to 2 and command 101 to 3. Deleting it
    // puts them back, so index 3 no longer exists when it is tried next.
    ASSERT_TRUE(SendMessageA(m_bar, TB_INSERTBUTTONA, 1, reinterpret_cast<LPARAM>(&extra)));
    EXPECT_EQ(SendMessageA(m_bar, TB_COMMANDTOINDEX, 102, 0), 1);
    EXPECT_EQ(SendMessageA(m_bar, TB_COMMANDTOINDEX, 101, 0), 3);
    EXPECT_TRUE(SendMessageA(m_bar, TB_DELETEBUTTON, 1, 0));
    EXPECT_FALSE(SendMessageA(m_bar, TB_DELETEBUTTON, 3, 0));
    EXPECT_EQ(SendMessageA(m_bar, TB_COMMANDTOINDEX, 102, 0), -1);
    // TB_SETSTATE replaces the whole state and does not add to it. The answer is exactly
    // TBSTATE_CHECKED, so the enabled bit set at creation is gone.
    EXPECT_TRUE(SendMessageA(m_bar, TB_SETSTATE, 101, TBSTATE_CHECKED));
    EXPECT_EQ(SendMessageA(m_bar, TB_GETSTATE, 101, 0), TBSTATE_CHECKED);
}

TEST_F(ToolbarTest, WithoutNoResizeTheToolbarSpansItsParentsTop) {
    HWND docked = Keep(CreateWindowExA(0, TOOLBARCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 50, 50, 10,
                                       10, m_parent, nullptr, nullptr, nullptr));
    SendMessageA(docked, TB_SETBUTTONSIZE, 0, MAKELONG(20, 19));
    // The place and size given at creation do not last: the bar moves to the parent's corner,
    // takes its full width from 100 to 400, and is as high as its buttons, 19 pixels.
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

// A status bar lies along its parent's bottom, across its width, and follows it when the parent
// passes its WM_SIZE on; its parts end where SB_SETPARTS says, the last at the bar's end.
TEST_F(BarClassesTest, AStatusBarLiesAlongItsParentsBottomAndKeepsItsPartsTexts) {
    const HWND parent = MakeAt(100, 100, 300, 200, WS_POPUP | WS_VISIBLE);
    // Created with no size at all; the bar works out its height itself and its place from the
    // parent, 300 by 200 at (100, 100). The window text becomes the text of the first part.
    const HWND bar = Keep(CreateWindowExA(0, STATUSCLASSNAMEA, "ready", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0,
                                          0, 0, parent, nullptr, nullptr, nullptr));
    ASSERT_TRUE(bar);
    RECT r{};
    GetWindowRect(bar, &r);
    const int height = r.bottom - r.top;
    EXPECT_GE(height, 15);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.right, 400);
    EXPECT_EQ(r.bottom, 300);
    MoveWindow(parent, 100, 100, 250, 120, TRUE);
    // The bar does not follow the parent unless it is sent WM_SIZE. The parent here is a plain
    // test window, so the test passes the message on. The new edges are 100 + 250 = 350 and 100 +
    // 120 = 220, with the height unchanged.
    SendMessageA(bar, WM_SIZE, 0, MAKELPARAM(250, 120));
    GetWindowRect(bar, &r);
    EXPECT_EQ(r.right, 350);
    EXPECT_EQ(r.bottom, 220);
    EXPECT_EQ(r.bottom - r.top, height);

    char text[64] = {};
    EXPECT_EQ(LOWORD(SendMessageA(bar, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text))), 5);
    EXPECT_STREQ(text, "ready");
    // Each number is the right edge of a part in client coordinates; -1 lets the last part run to
    // the end of the bar. Asking for zero parts below is refused and leaves these two in place.
    const int edges[] = {100, -1};
    ASSERT_TRUE(SendMessageA(bar, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(edges)));
    EXPECT_FALSE(SendMessageA(bar, SB_SETPARTS, 0, reinterpret_cast<LPARAM>(edges)));
    EXPECT_EQ(SendMessageA(bar, SB_GETPARTS, 0, 0), 2);
    // The low byte is the part and the bits above it the drawing style. The text has format marks
    // in it to show that it is stored as it stands and not run through a formatter.
    EXPECT_TRUE(SendMessageA(bar, SB_SETTEXTA, 1 | SBT_NOBORDERS, reinterpret_cast<LPARAM>("%s %n")));
    EXPECT_FALSE(SendMessageA(bar, SB_SETTEXTA, 2, reinterpret_cast<LPARAM>("none")));
    // The answer packs the length, 5 characters, into the low word and the style given with the
    // text into the high word.
    EXPECT_EQ(SendMessageA(bar, SB_GETTEXTLENGTHA, 1, 0), MAKELONG(5, SBT_NOBORDERS));
    SendMessageA(bar, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "%s %n");
    RECT first{}, second{};
    ASSERT_TRUE(SendMessageA(bar, SB_GETRECT, 0, reinterpret_cast<LPARAM>(&first)));
    ASSERT_TRUE(SendMessageA(bar, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&second)));
    EXPECT_EQ(first.right, 100);
    // The second part starts a little after the first one's edge at 100, so there is a gap between
    // the two; the test does not fix its width.
    EXPECT_GT(second.left, 100);
    EXPECT_LT(second.right, 250);  // the grip keeps its corner
    EXPECT_FALSE(SendMessageA(bar, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&first)));
    // Part 0's text is the window's text.
    SetWindowTextA(bar, "C:\\Local");
    SendMessageA(bar, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "C:\\Local");
}

TEST_F(ToolbarTest, AClickOnAnEnabledButtonCommandsTheParent) {
    Click(38, 5);  // 101
    Click(24, 5);  // the separator
    // The first two clicks are at 38, inside 28 to 48, and at 24, inside the separator. Of those
    // only the first may command. Disabling 100 must also silence a click that lands squarely on
    // it.
    SendMessageA(m_bar, TB_ENABLEBUTTON, 100, FALSE);
    EXPECT_FALSE(SendMessageA(m_bar, TB_ISBUTTONENABLED, 100, 0));
    Click(5, 5);  // 100, now disabled
    SendMessageA(m_bar, TB_ENABLEBUTTON, 100, TRUE);
    // Pressed on 100 and let go over 101: no command.
    InjectMouseMove(105, 105);
    // Press and release must both fall on the same button. Here they fall on different ones and
    // neither command may come, so the list ends up with 101 from the first click and 100 from the
    // last.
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
    // TB_GETHOTITEM answers with an index, so 0 is the first button, command 100, and -1 means
    // none. The notifications recorded in m_hot use command ids instead, where 0 means none.
    EXPECT_EQ(SendMessageA(m_bar, TB_GETHOTITEM, 0, 0), 0);
    m_keepHot = 1;
    InjectMouseMove(138, 105);
    PumpPending();
    EXPECT_EQ(SendMessageA(m_bar, TB_GETHOTITEM, 0, 0), 0);
    m_keepHot = 0;
    InjectMouseMove(124, 105);  // over the separator: no hot button
    PumpPending();
    EXPECT_EQ(SendMessageA(m_bar, TB_GETHOTITEM, 0, 0), -1);
    // The refused move to 101 was still announced, as the second pair. The third starts from 100
    // and not from 101, which shows that the refusal kept the old button.
    EXPECT_EQ(m_hot, (std::vector<std::pair<int, int>>{{0, 100}, {100, 101}, {100, 0}}));
}

TEST_F(ToolbarTest, ItsOwnToolTipsAskTheParentForEachButtonsText) {
    HWND bar = Keep(CreateWindowExA(0, TOOLBARCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | CCS_NORESIZE | TBSTYLE_TOOLTIPS,
                                    0, 40, 200, 30, m_parent, nullptr, nullptr, nullptr));
    ASSERT_TRUE(bar);
    SendMessageA(bar, TB_SETBUTTONSIZE, 0, MAKELONG(20, 19));
    for (int id : {100, 0, 101}) {
        TBBUTTON b{};
        b.idCommand = id;
        b.fsState = TBSTATE_ENABLED;
        b.fsStyle = id ? TBSTYLE_BUTTON : TBSTYLE_SEP;
        ASSERT_TRUE(SendMessageA(bar, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&b)));
    }
    // With TBSTYLE_TOOLTIPS the toolbar makes its own tip window and gives it one tool per real
    // button, with the button's command as the tool's id. The parent therefore sees 101 in idFrom,
    // and the tip window as the sender.
    const HWND tips = reinterpret_cast<HWND>(SendMessageA(bar, TB_GETTOOLTIPS, 0, 0));
    ASSERT_TRUE(tips);
    EXPECT_EQ(SendMessageA(tips, TTM_GETTOOLCOUNT, 0, 0), 2);  // no tool for the separator
    EXPECT_FALSE(SendMessageA(m_bar, TB_GETTOOLTIPS, 0, 0));    // only with TBSTYLE_TOOLTIPS
    std::vector<std::pair<HWND, UINT_PTR>> asked;
    Recorder::Get().On(WM_NOTIFY, [&asked](HWND, WPARAM, LPARAM lParam) -> LRESULT {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
        if (info->hdr.code == TTN_NEEDTEXTA) {
            asked.emplace_back(info->hdr.hwndFrom, info->hdr.idFrom);
            std::snprintf(info->szText, sizeof info->szText, "Send");
        }
        return 0;
    });
    // This fixture has no clock of its own, so the test brings one in before the mouse moves and
    // the tip's delay starts to run.
    ScopedVirtualClock clock;
    // The second bar lies 40 pixels down in the parent, so its top is at screen y 140. At 38
    // pixels across the mouse is on the last button, as on the first bar.
    InjectMouseMove(100 + 38, 140 + 5);  // on 101
    PumpPending();
    clock->AdvanceMs(GetDoubleClickTime());
    PumpPending();
    EXPECT_TRUE(IsWindowVisible(tips));
    EXPECT_EQ(asked, (std::vector<std::pair<HWND, UINT_PTR>>{{tips, 101}}));
    // The tools follow the buttons: a hidden button has none; the tips go with the toolbar.
    SendMessageA(bar, TB_HIDEBUTTON, 100, TRUE);
    EXPECT_EQ(SendMessageA(tips, TTM_GETTOOLCOUNT, 0, 0), 1);
    // The tip window belongs to the toolbar that made it and must go with it, or it would stay
    // behind without an owner to serve.
    DestroyWindow(bar);
    EXPECT_FALSE(IsWindow(tips));
}

TEST_F(ToolbarTest, ACheckGroupKeepsOneButtonCheckedAndBitmapsAddImages) {
    // The two buttons follow those from SetUp, which end at 48, so they cover 48 to 68 and 68 to
    // 88. The clicks at 58 and 78 hit their middles.
    for (int id : {200, 201}) {
        TBBUTTON b{};
        b.idCommand = id;
        b.fsState = TBSTATE_ENABLED;
        b.fsStyle = TBSTYLE_CHECKGROUP;
        ASSERT_TRUE(SendMessageA(m_bar, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&b)));
    }
    const auto checked = [this] {
        return std::make_pair(SendMessageA(m_bar, TB_ISBUTTONCHECKED, 200, 0) != 0,
                              SendMessageA(m_bar, TB_ISBUTTONCHECKED, 201, 0) != 0);
    };
    Click(58, 5);  // 200
    EXPECT_EQ(checked(), std::make_pair(true, false));
    Click(78, 5);  // 201
    EXPECT_EQ(checked(), std::make_pair(false, true));
    Click(78, 5);  // again: stays checked
    EXPECT_EQ(checked(), std::make_pair(false, true));
    // Checking one by message clears its neighbour in the group just as a click does, but sends no
    // command: m_commands holds the three clicks alone. The third click is in it even though it
    // changed nothing.
    SendMessageA(m_bar, TB_CHECKBUTTON, 200, TRUE);
    EXPECT_EQ(checked(), std::make_pair(true, false));
    EXPECT_EQ(m_commands, (std::vector<WORD>{200, 201, 201}));

    // Two 16 x 15 images side by side: red, and light grey that is transparent.
    MemBitmap strip(32, 15, 32, RGB(192, 192, 192));
    const RECT red{0, 0, 16, 15};
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(strip.Dc(), &red, brush);
    DeleteObject(brush);
    // Without a module the second field is a bitmap handle instead of a resource id.
    TBADDBITMAP add{nullptr, reinterpret_cast<UINT_PTR>(strip.Bitmap())};
    // The answer is the index of the first picture added. The strip holds two pictures of the size
    // set in SetUp, so the second call starts at 2 and the list has four in the end.
    EXPECT_EQ(SendMessageA(m_bar, TB_ADDBITMAP, 2, reinterpret_cast<LPARAM>(&add)), 0);
    EXPECT_EQ(SendMessageA(m_bar, TB_ADDBITMAP, 2, reinterpret_cast<LPARAM>(&add)), 2);
    const auto list = reinterpret_cast<HIMAGELIST>(SendMessageA(m_bar, TB_GETIMAGELIST, 0, 0));
    ASSERT_TRUE(list);
    EXPECT_EQ(ImageList_GetImageCount(list), 4);
    MemBitmap out(16, 15, 32, RGB(255, 255, 255));
    // Picture 1 is the light grey half; drawing it must leave the white bitmap as it was. Picture
    // 2 is the red half from the second adding, which shows that the pictures were appended in
    // order.
    ImageList_Draw(list, 1, out.Dc(), 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(out.At(5, 5), RGB(255, 255, 255));
    ImageList_Draw(list, 2, out.Dc(), 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(out.At(5, 5), RGB(255, 0, 0));
    // Neither the library's own module nor a resource that does not exist gives pictures here, and
    // -1 tells this apart from the valid index 0.
    TBADDBITMAP system{HINST_COMMCTRL, 0};
    EXPECT_EQ(SendMessageA(m_bar, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&system)), -1);
    TBADDBITMAP missing{GetModuleHandleA(nullptr), 9999};
    EXPECT_EQ(SendMessageA(m_bar, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&missing)), -1);
}

// A report-view list of three devices in three columns, in a parent that records what it is told.
class ListViewTest : public UiTest {
protected:
    // A copy of the NMLISTVIEW fields the tests look at, since the structure itself lasts only as
    // long as the message.
    struct Told {
        UINT code;
        int item;
        int subItem;
        UINT newState;
        UINT oldState;
        POINT at;
    };

    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
        INITCOMMONCONTROLSEX init{sizeof init, ICC_LISTVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        Recorder::Get().On(WM_NOTIFY, [this](HWND, WPARAM, LPARAM lParam) { return Answer(lParam); });
        m_parent = MakeAt(100, 100, 400, 200, WS_POPUP | WS_VISIBLE);
        m_list = Keep(CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS,
                                      0, 0, 400, 200, m_parent, nullptr, nullptr, nullptr));
        ASSERT_TRUE(m_list);
        for (const char* title : {"Name", "Address", "Class"}) {
            LVCOLUMNA column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH;
            column.pszText = const_cast<LPSTR>(title);
            column.cx = 100;
            // Index 9 is beyond the end and appends, so the columns cover 0 to 100, 100 to 200 and
            // 200 to 300. The list is 400 wide, which leaves 100 pixels without a column for the
            // tests that need them.
            ASSERT_GE(SendMessageA(m_list, LVM_INSERTCOLUMNA, 9, reinterpret_cast<LPARAM>(&column)), 0);
        }
        Add(const_cast<LPSTR>("Alpha"), 30);
        Add(const_cast<LPSTR>("Bravo"), 10);
        // The third item has no text of its own; the list asks for it each time through
        // LVN_GETDISPINFOA. The parameters 30, 10 and 20 are out of order so that sorting by them
        // has something to do.
        Add(LPSTR_TEXTCALLBACKA, 20);
        // Drops what creating and filling the list has told, so tests see just their own
        // notifications.
        m_told.clear();
    }
    void Add(LPSTR text, LPARAM param) {
        const int at = static_cast<int>(SendMessageA(m_list, LVM_GETITEMCOUNT, 0, 0));
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = at;
        item.pszText = text;
        item.lParam = param;
        ASSERT_EQ(SendMessageA(m_list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)), at);
        // LPSTR_TEXTCALLBACKA is a special pointer value and not a string, so it is compared as a
        // pointer and must not be read. The subitem's text is "Alpha-1", "Bravo-1" or "cb-1".
        std::string sub = text == LPSTR_TEXTCALLBACKA ? "cb" : text;
        sub += "-1";
        item.iSubItem = 1;
        item.pszText = sub.data();
        ASSERT_TRUE(SendMessageA(m_list, LVM_SETITEMTEXTA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item)));
    }
    // Sorts notifications by code before touching anything beyond the header, because each kind
    // has a structure of its own behind the same pointer. Those with their own structure are
    // handled and left early; the rest are recorded. The answer comes from m_answers, with 0,
    // meaning consent, for a code that has no entry.
    LRESULT Answer(LPARAM lParam) {
        const auto* n = reinterpret_cast<const NMLISTVIEW*>(lParam);
        const UINT code = n->hdr.code;
        if (code == LVN_GETDISPINFOA) {
            auto* info = reinterpret_cast<NMLVDISPINFOA*>(lParam);
            std::snprintf(info->item.pszText, static_cast<size_t>(info->item.cchTextMax), "Told%d", info->item.iSubItem);
            return 0;
        }
        if (code == LVN_GETINFOTIPA) {
            auto* tip = reinterpret_cast<NMLVGETINFOTIPA*>(lParam);
            // The incoming text is saved before it is overwritten, since the list may have put the
            // label into the buffer already. Overwriting it with an empty m_infoText is how a test
            // says that there is no tip.
            m_infoTips.emplace_back(tip->pszText, tip->dwFlags);
            std::snprintf(tip->pszText, static_cast<size_t>(tip->cchTextMax), "%s", m_infoText.c_str());
            return 0;
        }
        if (code == LVN_BEGINLABELEDITA || code == LVN_ENDLABELEDITA) {
            const auto* info = reinterpret_cast<const NMLVDISPINFOA*>(lParam);
            // A cancelled edit comes with a null text pointer, which would break the string's
            // constructor; it is written down as "(null)" instead.
            m_edits.emplace_back(code, info->item.iItem, info->item.pszText ? info->item.pszText : "(null)");
            auto it = m_answers.find(code);
            return it == m_answers.end() ? 0 : it->second;
        }
        if (code == NM_CUSTOMDRAW) {
            auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
            m_stages.emplace_back(draw->nmcd.dwDrawStage, static_cast<int>(draw->nmcd.dwItemSpec));
            if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
                // Item by item notifications come only if this first answer asks for them.
                return m_drawItems ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
            }
            // The colour goes into the structure for item 1 alone, so a test can see whether it
            // spills over to the next row.
            if (draw->nmcd.dwItemSpec == 1) {
                draw->clrTextBk = RGB(0, 255, 0);
            }
            return CDRF_DODEFAULT;
        }
        // The header is a child of the list and tells the list, which passes it on to the parent.
        // The sender is still the header, and that keeps its column notifications apart from the
        // list's own.
        if (n->hdr.hwndFrom != m_list) {
            m_fromHeader.push_back(code);
        } else if (code == NM_SETFOCUS || code == NM_KILLFOCUS || code == LVN_KEYDOWN) {
            m_told.push_back(Told{code, -1, 0, 0, 0, {}});  // not an NMLISTVIEW
        } else {
            m_told.push_back(Told{code, n->iItem, n->iSubItem, n->uNewState, n->uOldState, n->ptAction});
        }
        auto it = m_answers.find(code);
        return it == m_answers.end() ? 0 : it->second;
    }
    std::vector<UINT> Codes() const {
        std::vector<UINT> out;
        for (const Told& t : m_told) {
            out.push_back(t.code);
        }
        return out;
    }
    std::string Text(int item, int sub) {
        char text[32]{};
        LVITEMA lv{};
        lv.iSubItem = sub;
        lv.pszText = text;
        lv.cchTextMax = sizeof text;
        SendMessageA(m_list, LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
        return text;
    }
    int Next(int start, UINT flags) {
        return static_cast<int>(SendMessageA(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(start), flags));
    }
    // Each search starts after the given item, so -1 covers the first row as well and passing the
    // last hit on moves the walk forward until -1 ends it.
    std::vector<int> Selected() {
        std::vector<int> out;
        for (int i = Next(-1, LVNI_SELECTED); i >= 0; i = Next(i, LVNI_SELECTED)) {
            out.push_back(i);
        }
        return out;
    }
    // Bits outside the mask keep their value; a state of 0 with a mask bit set therefore clears
    // just that bit. The result is false when the parent refuses.
    bool SetState(int item, UINT state, UINT mask) {
        LVITEMA lv{};
        lv.state = state;
        lv.stateMask = mask;
        return SendMessageA(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
    }
    // The screen point `dx` pixels into the item's row, in the middle of its height.
    POINT InRow(int item, int dx) {
        RECT r{};
        r.left = LVIR_BOUNDS;
        // The rectangle's left field carries the wanted part in and the coordinate out, so it has
        // to be set before each call. The list lies at the parent's corner, which is why 100 turns
        // its client coordinates into screen ones.
        SendMessageA(m_list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
        return POINT{100 + r.left + dx, 100 + (r.top + r.bottom) / 2};
    }
    void Click(POINT p, BYTE key = 0) {
        if (key) {
            InjectKey(key, true);
        }
        InjectClick(p.x, p.y);
        if (key) {
            InjectKey(key, false);
        }
        PumpPending();
        // The clock moves on after the pump, so timers that fall due in this second, such as the
        // one that starts a label edit, run only when the test pumps again.
        m_clock->AdvanceMs(1000);  // no double click with the next
    }

    ScopedVirtualClock m_clock;
    HWND m_parent = nullptr;
    HWND m_list = nullptr;
    std::vector<Told> m_told;
    std::vector<UINT> m_fromHeader;
    // What the parent answers, by notification code. Tests use it to refuse a change, or to accept
    // an edited label.
    std::map<UINT, LRESULT> m_answers;
    std::vector<std::pair<DWORD, int>> m_stages;
    bool m_drawItems = false;
    std::vector<std::pair<std::string, DWORD>> m_infoTips;  // the text and flags each LVN_GETINFOTIPA came with
    std::string m_infoText;
    std::vector<std::tuple<UINT, int, std::string>> m_edits;
};

int CALLBACK ByParam(LPARAM a, LPARAM b, LPARAM direction) {
    // The list passes the two items' parameters and the value given with the sort message. A
    // direction of 1 sorts upwards and -1 turns the sign round: for 30 and 10 the result is 20 or
    // -20.
    return static_cast<int>((a - b) * direction);
}

TEST_F(ListViewTest, ItemsKeepTheirSubitemsAndAreFoundAndSortedByTheirParameters) {
    EXPECT_EQ(Text(0, 0), "Alpha");
    EXPECT_EQ(Text(1, 1), "Bravo-1");
    EXPECT_EQ(Text(2, 0), "Told0");  // asked of the parent
    EXPECT_EQ(Text(2, 2), "");       // never set

    struct Find {
        UINT flags;
        const char* text;
        LPARAM param;
        int start;
        int found;
    };
    // The search starts after the given row: 30 belongs to row 0, so from row 0 it is found only
    // when the search may wrap. A text must match in full without regard to case, so "bravo" finds
    // "Bravo" but "brav" does not, until LVFI_PARTIAL accepts a beginning.
    for (const Find& f : {Find{LVFI_PARAM, nullptr, 20, -1, 2}, Find{LVFI_PARAM, nullptr, 99, -1, -1},
                          Find{LVFI_STRING, "bravo", 0, -1, 1}, Find{LVFI_STRING, "brav", 0, -1, -1},
                          Find{LVFI_PARTIAL, "brav", 0, -1, 1}, Find{LVFI_PARAM, nullptr, 30, 0, -1},
                          Find{LVFI_PARAM | LVFI_WRAP, nullptr, 30, 0, 0}}) {
        LVFINDINFOA find{};
        find.flags = f.flags;
        find.psz = f.text;
        find.lParam = f.param;
        EXPECT_EQ(SendMessageA(m_list, LVM_FINDITEMA, static_cast<WPARAM>(f.start), reinterpret_cast<LPARAM>(&find)),
                  f.found)
            << f.flags << " " << f.param;
    }

    // Marks "Alpha" before the sort. Upwards by parameter the order is 10, 20, 30, so "Alpha" with
    // its 30 moves from row 0 to row 2, and the focus has to be found there.
    SetState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ASSERT_TRUE(SendMessageA(m_list, LVM_SORTITEMS, 1, reinterpret_cast<LPARAM>(ByParam)));
    EXPECT_EQ(Text(0, 0), "Bravo");
    EXPECT_EQ(Text(0, 1), "Bravo-1");  // subitems go with their item
    EXPECT_EQ(Text(2, 0), "Alpha");
    EXPECT_EQ(Next(-1, LVNI_FOCUSED), 2);  // states too
    ASSERT_TRUE(SendMessageA(m_list, LVM_SORTITEMS, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(ByParam)));
    EXPECT_EQ(Text(0, 0), "Alpha");
    EXPECT_EQ(Text(2, 0), "Bravo");

    // Deleting all tells of each item unless the parent declines.
    m_told.clear();
    SendMessageA(m_list, LVM_DELETEALLITEMS, 0, 0);
    // The first notification is the question; the answer 0 asks for one more notification per
    // item, which gives a program the chance to free what its item parameters point to.
    EXPECT_EQ(Codes(), (std::vector<UINT>{LVN_DELETEALLITEMS, LVN_DELETEITEM, LVN_DELETEITEM, LVN_DELETEITEM}));
    EXPECT_EQ(SendMessageA(m_list, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(ListViewTest, SelectionAndFocusStayWithTheirItemsAcrossDeletesAndTheParentMayRefuse) {
    ASSERT_TRUE(SetState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED));
    // Two bits change in one call, and the parent is still told once before and once after, with
    // both bits together in the new state.
    ASSERT_EQ(m_told.size(), 2U);
    EXPECT_EQ(m_told[0].code, LVN_ITEMCHANGING);
    EXPECT_EQ(m_told[1].code, LVN_ITEMCHANGED);
    EXPECT_EQ(m_told[1].item, 1);
    EXPECT_EQ(m_told[1].newState, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(m_told[1].oldState, 0U);

    // Focus is on one item at most: moving it takes it from the other, which is told.
    m_told.clear();
    ASSERT_TRUE(SetState(2, LVIS_FOCUSED, LVIS_FOCUSED));
    EXPECT_EQ(Next(-1, LVNI_FOCUSED), 2);
    EXPECT_EQ(SendMessageA(m_list, LVM_GETITEMSTATE, 1, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED);
    // Two pairs of notifications: one for the item that gains the focus and one for the item that
    // loses it. Item 1 keeps its selection, so losing the focus must clear that bit alone.
    EXPECT_EQ(Codes(), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGING, LVN_ITEMCHANGED, LVN_ITEMCHANGED}));

    ASSERT_TRUE(SendMessageA(m_list, LVM_DELETEITEM, 0, 0));
    // With row 0 gone the rows below move up by one: the selected row 1 is now 0 and the focused
    // row 2 is now 1. Deleting the focused row then leaves the focus nowhere, and it does not pass
    // to the remaining one.
    EXPECT_EQ(Selected(), std::vector<int>{0});
    EXPECT_EQ(Next(-1, LVNI_FOCUSED), 1);
    ASSERT_TRUE(SendMessageA(m_list, LVM_DELETEITEM, 1, 0));  // the focused one
    EXPECT_EQ(Next(-1, LVNI_FOCUSED), -1);
    EXPECT_EQ(Selected(), std::vector<int>{0});
    EXPECT_FALSE(SendMessageA(m_list, LVM_DELETEITEM, 1, 0));

    m_answers[LVN_ITEMCHANGING] = 1;
    m_told.clear();
    EXPECT_FALSE(SetState(0, 0, LVIS_SELECTED));
    EXPECT_EQ(Selected(), std::vector<int>{0});
    // A refused change is asked but not reported as done, and neither the row's state nor the
    // count of selected rows may move.
    EXPECT_EQ(Codes(), std::vector<UINT>{LVN_ITEMCHANGING});
    EXPECT_EQ(SendMessageA(m_list, LVM_GETSELECTEDCOUNT, 0, 0), 1);

    // Above and below walk the rows.
    EXPECT_EQ(Next(0, LVNI_BELOW), -1);
    EXPECT_EQ(Next(-1, LVNI_ALL), 0);
}

TEST_F(ListViewTest, HitTestsFindTheRowAndItsPartsAndClicksSelectAndTell) {
    // The hit tests below depend on these lists: the state picture takes the first 16 pixels of a
    // row and the small icon the next 16, and without a list there would be no such part to hit.
    HIMAGELIST states = ImageList_Create(16, 16, ILC_COLOR24, 2, 1);
    HIMAGELIST small = ImageList_Create(16, 16, ILC_COLOR24, 2, 1);
    SendMessageA(m_list, LVM_SETIMAGELIST, LVSIL_STATE, reinterpret_cast<LPARAM>(states));
    SendMessageA(m_list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(small));
    struct Hit {
        int item;
        int dx;
        DWORD exStyle;
        int found;
        UINT flags;
        int subItem;
    };
    // 5, 20 and 60 fall on the state picture, the icon and the label in the first column. 250 is
    // in the third column, where a row is hit only with full-row selection; the subitem is then 2,
    // and 1 for 150.
    for (const Hit& h : {Hit{1, 5, 0, 1, LVHT_ONITEMSTATEICON, 0}, Hit{1, 20, 0, 1, LVHT_ONITEMICON, 0},
                         Hit{1, 60, 0, 1, LVHT_ONITEMLABEL, 0}, Hit{1, 250, 0, -1, LVHT_NOWHERE, 0},
                         Hit{1, 250, LVS_EX_FULLROWSELECT, 1, LVHT_ONITEMLABEL, 2},
                         Hit{2, 150, LVS_EX_FULLROWSELECT, 2, LVHT_ONITEMLABEL, 1}}) {
        // wParam names the bits that may change, so passing 0 in lParam switches full-row
        // selection off without touching other extended styles.
        SendMessageA(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, static_cast<LPARAM>(h.exStyle));
        const POINT p = InRow(h.item, h.dx);
        LVHITTESTINFO hit{POINT{p.x - 100, p.y - 100}, 0, 0, 0};
        EXPECT_EQ(SendMessageA(m_list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)), h.found) << h.dx;
        EXPECT_EQ(hit.flags, h.flags) << h.dx;
        EXPECT_EQ(hit.iSubItem, h.subItem) << h.dx;
    }
    POINT below = InRow(2, 60);
    below.y += 40;
    LVHITTESTINFO nothing{POINT{below.x - 100, below.y - 100}, 0, 0, 0};
    EXPECT_EQ(SendMessageA(m_list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&nothing)), -1);
    EXPECT_EQ(nothing.flags, LVHT_NOWHERE);

    // A click selects only its item; Ctrl adds; the release is told with the point.
    Click(InRow(2, 60));
    EXPECT_EQ(Selected(), std::vector<int>{2});
    ASSERT_FALSE(m_told.empty());
    EXPECT_EQ(m_told.back().code, NM_CLICK);
    EXPECT_EQ(m_told.back().item, 2);
    EXPECT_EQ(m_told.back().at.x, 60);
    Click(InRow(0, 60), VK_CONTROL);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 2}));
    EXPECT_EQ(Next(-1, LVNI_FOCUSED), 0);
    Click(InRow(1, 60));
    EXPECT_EQ(Selected(), std::vector<int>{1});

    // A check box is the state image: a click on it toggles between the two.
    SendMessageA(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    // State picture 1 is the empty box and 2 the ticked one. The picture's index sits in its own
    // bits of the item state, which the macro shifts it into, so it does not disturb selection or
    // focus.
    SetState(0, INDEXTOSTATEIMAGEMASK(1), LVIS_STATEIMAGEMASK);
    Click(InRow(0, 5));
    EXPECT_EQ(SendMessageA(m_list, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), static_cast<LRESULT>(INDEXTOSTATEIMAGEMASK(2)));
    EXPECT_EQ(Selected(), std::vector<int>{1});  // not a selection

    // Empty space starts a marquee, which the parent may refuse; then the selection stays.
    m_answers[LVN_MARQUEEBEGIN] = 1;
    Click(below);
    EXPECT_EQ(Selected(), std::vector<int>{1});
    m_answers[LVN_MARQUEEBEGIN] = 0;
    // Without movement the marquee catches nothing, so a plain click on empty space clears the
    // selection. In the refused case before it the click must leave row 1 selected.
    Click(below);
    EXPECT_TRUE(Selected().empty());

    // A drag from an item is the parent's to run.
    const POINT from = InRow(2, 60);
    InjectMouseMove(from.x, from.y);
    InjectMouseButton(VK_LBUTTON, true);
    PumpPending();
    // Far enough from the press to count as a drag and not as a shaky click. The notification
    // reports the point of the press, x 60, and not where the mouse has got to; and no NM_CLICK
    // follows the release.
    InjectMouseMove(from.x + 30, from.y + 20);
    InjectMouseButton(VK_LBUTTON, false);
    PumpPending();
    m_clock->AdvanceMs(1000);
    ASSERT_FALSE(m_told.empty());
    EXPECT_EQ(m_told.back().code, LVN_BEGINDRAG);
    EXPECT_EQ(m_told.back().item, 2);
    EXPECT_EQ(m_told.back().at.x, 60);
    Click(below);

    // A right click on an item tells NM_RCLICK; a click on a column's title LVN_COLUMNCLICK.
    m_told.clear();
    InjectClick(InRow(1, 60).x, InRow(1, 60).y, 2);
    PumpPending();
    m_clock->AdvanceMs(1000);
    // Screen x 250 is 150 pixels into the list, the second column, and y 105 is inside the header;
    // the notification gives the column as subitem 1.
    Click(POINT{100 + 150, 105});
    // The right click's item takes the focus from the dragged one, which is told inside.
    EXPECT_EQ(Codes(), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGING, LVN_ITEMCHANGED, LVN_ITEMCHANGED,
                                          NM_RCLICK, LVN_COLUMNCLICK}));
    EXPECT_EQ(m_told.back().subItem, 1);
    ImageList_Destroy(states);
    ImageList_Destroy(small);
}

TEST_F(ListViewTest, TheHeaderTellsThroughTheListAndAWidthTheParentRefusesStays) {
    HWND header = reinterpret_cast<HWND>(SendMessageA(m_list, LVM_GETHEADER, 0, 0));
    ASSERT_TRUE(header);
    EXPECT_EQ(GetParent(header), m_list);
    EXPECT_TRUE(SendMessageA(m_list, LVM_SETCOLUMNWIDTH, 1, 130));
    EXPECT_EQ(SendMessageA(m_list, LVM_GETCOLUMNWIDTH, 1, 0), 130);
    // Setting a width by message goes through the header, so the parent is asked and told as it
    // would be for a drag. That is also why the answer to HDN_ITEMCHANGINGA can stop it, and the
    // message then returns false.
    EXPECT_EQ(m_fromHeader, (std::vector<UINT>{HDN_ITEMCHANGINGA, HDN_ITEMCHANGEDA}));
    m_answers[HDN_ITEMCHANGINGA] = 1;
    EXPECT_FALSE(SendMessageA(m_list, LVM_SETCOLUMNWIDTH, 1, 40));
    EXPECT_EQ(SendMessageA(m_list, LVM_GETCOLUMNWIDTH, 1, 0), 130);
    // The columns follow the header: the third column starts where the second ends now.
    RECT third{};
    // The rectangle is input first: top holds the column's index and left the wanted part. On
    // return left is 230, the 100 of the first column and the new 130 of the second.
    third.top = 2;
    third.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessageA(m_list, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&third)));
    EXPECT_EQ(third.left, 230);
}

// A selected row is painted over its first column, or over every column with a full-row
// selection (the selection bounds say the same).
TEST_F(ListViewTest, AFullRowSelectionCoversEveryColumn) {
    // A list with the focus paints its selection in the highlight colour the test looks for;
    // without it the colour could be a paler one.
    SetFocus(m_list);
    ASSERT_TRUE(SetState(1, LVIS_SELECTED, LVIS_SELECTED));
    for (const bool fullRow : {false, true}) {
        SCOPED_TRACE(fullRow);
        SendMessageA(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, fullRow ? LVS_EX_FULLROWSELECT : 0);
        RECT selection{};
        selection.left = LVIR_SELECTBOUNDS;
        SendMessageA(m_list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&selection));
        // Three columns of 100 end at 300, so 350 is past them and stays in the window colour even
        // with full-row selection.
        EXPECT_EQ(selection.right, fullRow ? 300 : 100);
        // Paints at once. Otherwise the pixels read below would still be those from before the
        // style changed.
        RedrawWindow(m_list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        const HDC dc = GetDC(m_list);
        const int y = (selection.top + selection.bottom) / 2;
        EXPECT_EQ(GetPixel(dc, 250, y) == GetSysColor(COLOR_HIGHLIGHT), fullRow);  // the third column
        EXPECT_EQ(GetPixel(dc, 350, y), GetSysColor(COLOR_WINDOW));                  // past the columns
        ReleaseDC(m_list, dc);
    }
}

TEST_F(ListViewTest, CustomDrawAsksBeforeEachItemAndPaintsInTheColoursGiven) {
    MemBitmap shot(400, 200);
    SendMessageA(m_list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.Dc()), 0);
    // The parent answered the first stage with the default, so nothing is asked about the rows.
    // With m_drawItems set the second painting asks before each of the three.
    EXPECT_EQ(m_stages, (std::vector<std::pair<DWORD, int>>{{CDDS_PREPAINT, 0}}));
    m_stages.clear();
    m_drawItems = true;
    SendMessageA(m_list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.Dc()), 0);
    EXPECT_EQ(m_stages, (std::vector<std::pair<DWORD, int>>{
                            {CDDS_PREPAINT, 0}, {CDDS_ITEMPREPAINT, 0}, {CDDS_ITEMPREPAINT, 1}, {CDDS_ITEMPREPAINT, 2}}));
    // 95 pixels in is still inside the first column but to the right of the short labels, so the
    // pixel is background and not part of a letter.
    const POINT one = InRow(1, 95);
    const POINT two = InRow(2, 95);
    EXPECT_EQ(shot.At(one.x - 100, one.y - 100), RGB(0, 255, 0));
    EXPECT_EQ(shot.At(two.x - 100, two.y - 100), GetSysColor(COLOR_WINDOW));
}

TEST_F(ListViewTest, OwnerDrawnRowsAreDrawnByTheParentAndHitAnywhereInTheRow) {
    std::vector<std::pair<UINT, UINT>> drawn;  // item, state
    Recorder::Get().On(WM_DRAWITEM, [&drawn](HWND, WPARAM, LPARAM lParam) -> LRESULT {
        const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        EXPECT_EQ(draw->CtlType, ODT_LISTVIEW);
        drawn.emplace_back(draw->itemID, draw->itemState);
        return TRUE;
    });
    // The style is changed on a list that already exists and is filled, so it has to be looked up
    // when painting and hit testing, not just at creation.
    SetWindowLongPtrA(m_list, GWL_STYLE, GetWindowLongPtrA(m_list, GWL_STYLE) | LVS_OWNERDRAWFIXED);
    SetState(1, LVIS_SELECTED, LVIS_SELECTED);
    MemBitmap shot(400, 200);
    SendMessageA(m_list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.Dc()), 0);
    // One call per row, from the top. Row 1 is selected but was not given the focus, so its state
    // is exactly ODS_SELECTED.
    EXPECT_EQ(drawn, (std::vector<std::pair<UINT, UINT>>{{0, 0}, {1, ODS_SELECTED}, {2, 0}}));
    const POINT p = InRow(2, 250);  // past the label, without full-row select
    LVHITTESTINFO hit{POINT{p.x - 100, p.y - 100}, 0, 0, 0};
    EXPECT_EQ(SendMessageA(m_list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 2);
    EXPECT_NE(hit.flags & LVHT_ONITEM, 0U);
}

TEST_F(ListViewTest, KeysMoveTheSelectionAndScrollItIntoView) {
    // Brings the list to 33 rows, more than fit into its height, so that End and LVM_ENSUREVISIBLE
    // have to scroll.
    for (int i = 0; i < 30; ++i) {
        Add(const_cast<LPSTR>("More"), 100 + i);
    }
    SetFocus(m_list);
    SetState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_told.clear();
    InjectKey(VK_DOWN, true);
    InjectKey(VK_DOWN, false);
    PumpPending();
    EXPECT_EQ(Selected(), std::vector<int>{1});
    ASSERT_FALSE(m_told.empty());
    // The key is announced before it has its effect, so it comes ahead of the notifications about
    // the selection.
    EXPECT_EQ(m_told.front().code, LVN_KEYDOWN);

    const int page = static_cast<int>(SendMessageA(m_list, LVM_GETCOUNTPERPAGE, 0, 0));
    ASSERT_GT(page, 2);
    InjectKey(VK_END, true);
    InjectKey(VK_END, false);
    PumpPending();
    EXPECT_EQ(Selected(), std::vector<int>{32});
    // With the last row, 32, at the bottom the first one shown is 33 - page. For a page of 10 rows
    // that would be 23, showing 23 to 32.
    EXPECT_EQ(SendMessageA(m_list, LVM_GETTOPINDEX, 0, 0), 33 - page);
    ASSERT_TRUE(SendMessageA(m_list, LVM_ENSUREVISIBLE, 0, FALSE));
    EXPECT_EQ(SendMessageA(m_list, LVM_GETTOPINDEX, 0, 0), 0);
    // A hit test answers for the rows as shown.
    SendMessageA(m_list, LVM_ENSUREVISIBLE, 20, FALSE);
    const int top = static_cast<int>(SendMessageA(m_list, LVM_GETTOPINDEX, 0, 0));
    // InRow asks for the row's rectangle after the scrolling, so the point is where the row is
    // now. The hit test must give the same index back, which fails if it forgets to add the first
    // row shown.
    const POINT p = InRow(top, 60);
    LVHITTESTINFO hit{POINT{p.x - 100, p.y - 100}, 0, 0, 0};
    EXPECT_EQ(SendMessageA(m_list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), top);
    EXPECT_GT(top, 0);
}

TEST_F(ListViewTest, SortedStylesPlaceEachItemByItsTextWhereverItIsInserted) {
    struct Case {
        DWORD style;
        std::vector<std::string> order;
    };
    // Letter case is ignored, so "Bravo" and "bravo" are equal, and of equals the one inserted
    // first stays first. That holds in both directions: descending order is not simply ascending
    // order reversed.
    for (const Case& c : {Case{LVS_SORTASCENDING, {"alpha", "Bravo", "bravo", "Charlie"}},
                          Case{LVS_SORTDESCENDING, {"Charlie", "Bravo", "bravo", "alpha"}}}) {
        HWND list = Keep(CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_REPORT | c.style, 0, 0, 100, 100,
                                         m_parent, nullptr, nullptr, nullptr));
        for (const char* text : {"Charlie", "Bravo", "alpha", "bravo"}) {
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            // Row 0 is asked for with every insert; with a sorting style the text decides and the
            // index is ignored. If it were obeyed, the order would be the reverse of the
            // insertions.
            item.iItem = 0;
            item.pszText = const_cast<LPSTR>(text);
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        }
        std::vector<std::string> order;
        for (int i = 0; i < 4; ++i) {
            char text[16]{};
            LVITEMA lv{};
            lv.pszText = text;
            lv.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&lv));
            order.emplace_back(text);
        }
        EXPECT_EQ(order, c.order) << c.style;
    }
}

TEST_F(ListViewTest, AClickOnTheSelectedLabelEditsItAndTheParentDecidesWhatItKeeps) {
    SetWindowLongPtrA(m_list, GWL_STYLE, GetWindowLongPtrA(m_list, GWL_STYLE) | LVS_EDITLABELS);
    // Asks the list for its edit window each time, since a new one is made for every edit and an
    // old handle is of no use.
    const auto edit = [this] { return reinterpret_cast<HWND>(SendMessageA(m_list, LVM_GETEDITCONTROL, 0, 0)); };
    Click(InRow(0, 20));  // selects
    EXPECT_FALSE(edit());
    InjectClick(InRow(0, 20).x, InRow(0, 20).y);  // a double click on it: no edit
    InjectClick(InRow(0, 20).x, InRow(0, 20).y);
    PumpPending();
    // Passes the time after which a single click would start the edit. The second click of the
    // pair must have called that off.
    m_clock->AdvanceMs(1000);
    PumpPending();
    EXPECT_FALSE(edit());
    EXPECT_NE(std::find(Codes().begin(), Codes().end(), NM_DBLCLK), Codes().end());
    Click(InRow(0, 20));  // once more: an edit after the double-click time
    PumpPending();
    ASSERT_TRUE(edit());
    EXPECT_EQ(GetFocus(), edit());
    SetWindowTextA(edit(), "Zulu");
    InjectKey(VK_RETURN, true);  // the parent answers 0: the old text stays
    InjectKey(VK_RETURN, false);
    PumpPending();
    EXPECT_FALSE(edit());
    EXPECT_EQ(Text(0, 0), "Alpha");

    // Non-zero takes the new text. It is set before the cancelled edit too, to show that Escape
    // keeps the old text even when the parent would agree.
    m_answers[LVN_ENDLABELEDITA] = 1;
    ASSERT_TRUE(SendMessageA(m_list, LVM_EDITLABELA, 1, 0));
    SetWindowTextA(edit(), "Yankee");
    InjectKey(VK_ESCAPE, true);  // cancelled: nothing to take
    InjectKey(VK_ESCAPE, false);
    PumpPending();
    EXPECT_EQ(Text(1, 0), "Bravo");
    ASSERT_TRUE(SendMessageA(m_list, LVM_EDITLABELA, 1, 0));
    SetWindowTextA(edit(), "Yankee");
    SetFocus(m_list);  // leaving the edit ends it with the text
    PumpPending();
    EXPECT_EQ(Text(1, 0), "Yankee");
    m_answers[LVN_BEGINLABELEDITA] = 1;
    EXPECT_FALSE(SendMessageA(m_list, LVM_EDITLABELA, 0, 0));
    // Begin carries the old label and end the new one. The double click left no trace here, and
    // the last begin has no end because the parent refused it.
    EXPECT_EQ(m_edits, (std::vector<std::tuple<UINT, int, std::string>>{
                           {LVN_BEGINLABELEDITA, 0, "Alpha"}, {LVN_ENDLABELEDITA, 0, "Zulu"},
                           {LVN_BEGINLABELEDITA, 1, "Bravo"}, {LVN_ENDLABELEDITA, 1, "(null)"},
                           {LVN_BEGINLABELEDITA, 1, "Bravo"}, {LVN_ENDLABELEDITA, 1, "Yankee"},
                           {LVN_BEGINLABELEDITA, 0, "Alpha"}}));
}

TEST_F(ListViewTest, InfoTipsComeFromTheParentAndLabelTipsShowACutLabelWhole) {
    // Rests the mouse near the start of a row for the tip's delay. The calls below go to rows 0
    // and 1 in turn, so each one comes to a different row and starts a new tip.
    const auto hover = [this](int item) {
        const POINT p = InRow(item, 10);
        InjectMouseMove(p.x, p.y);
        PumpPending();
        m_clock->AdvanceMs(GetDoubleClickTime());
        PumpPending();
    };
    SendMessageA(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_LABELTIP, LVS_EX_LABELTIP);
    hover(0);  // "Alpha" fits its 100 pixels: no tip
    const HWND tips = reinterpret_cast<HWND>(SendMessageA(m_list, LVM_GETTOOLTIPS, 0, 0));
    ASSERT_TRUE(tips);
    EXPECT_FALSE(IsWindowVisible(tips));
    // At 20 pixels the column is narrower than the label, so the label tip has something to add.
    SendMessageA(m_list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(20, 0));
    hover(1);  // cut: the whole label
    EXPECT_TRUE(IsWindowVisible(tips));

    // The mask names only the info tip bit, so the label tip style set earlier stays on.
    SendMessageA(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_LABELTIP | LVS_EX_INFOTIP, LVS_EX_INFOTIP);
    m_infoText = "Device class 0x1F00";
    hover(0);
    EXPECT_TRUE(IsWindowVisible(tips));
    SendMessageA(m_list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(100, 0));
    m_infoText.clear();  // the parent gives none: no tip
    hover(1);
    EXPECT_FALSE(IsWindowVisible(tips));
    // The first request came while the column was 20 wide: the label was cut, so the list offers
    // it as the text to start from, with no flags. The second came at 100, where the label can be
    // read in full; LVGIT_UNFOLDED says so and the buffer is empty.
    EXPECT_EQ(m_infoTips, (std::vector<std::pair<std::string, DWORD>>{{"Alpha", 0}, {"", LVGIT_UNFOLDED}}));
}

TEST_F(ListViewTest, TheMarqueeSelectsWhatItsBandTouchesAndTheScrollThumbDrags) {
    const auto press = [](POINT p) {
        InjectMouseMove(p.x, p.y);
        InjectMouseButton(VK_LBUTTON, true);
        PumpPending();
    };
    const auto move = [](POINT p) {
        InjectMouseMove(p.x, p.y);
        PumpPending();
    };
    const auto release = [] {
        InjectMouseButton(VK_LBUTTON, false);
        PumpPending();
    };
    SetState(0, LVIS_SELECTED, LVIS_SELECTED);
    press(POINT{150, 290});  // empty space below the rows
    move(InRow(1, 50));
    // The band reaches from the empty space up to row 1 and so touches rows 1 and 2. Row 0,
    // selected beforehand, is dropped. Pulling the band back to row 2 lets go of row 1 again, so
    // the selection follows the band as it is now and does not add up.
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2}));
    move(InRow(2, 50));
    EXPECT_EQ(Selected(), std::vector<int>{2});
    release();
    move(InRow(0, 50));  // the band ended with the button
    EXPECT_EQ(Selected(), std::vector<int>{2});
    EXPECT_NE(std::find(Codes().begin(), Codes().end(), LVN_MARQUEEBEGIN), Codes().end());
    m_answers[LVN_MARQUEEBEGIN] = 1;  // refused: no band
    press(POINT{150, 290});
    move(InRow(0, 50));
    release();
    EXPECT_EQ(Selected(), std::vector<int>{2});

    for (int i = 0; i < 40; ++i) {
        Add(const_cast<LPSTR>("More"), 100 + i);
    }
    PumpPending();
    RECT client{};
    GetClientRect(m_list, &client);
    // The middle of the vertical scroll bar, which lies along the list's right edge inside its
    // client area.
    const int barX = 100 + client.right - GetSystemMetrics(SM_CXVSCROLL) / 2;
    Click(POINT{barX, 100 + client.bottom - 3});  // the lower arrow: a line, no row chosen
    EXPECT_EQ(SendMessageA(m_list, LVM_GETTOPINDEX, 0, 0), 1);
    EXPECT_EQ(Selected(), std::vector<int>{2});
    const int page = static_cast<int>(SendMessageA(m_list, LVM_GETCOUNTPERPAGE, 0, 0));
    // The height of the header, worked out from the rows. The list has scrolled by one line, so
    // row 0 lies one row above the first one shown: its middle less half a row is its top, and one
    // row more is the header's lower edge. With a header of 20 and rows of 17, that is 11 - 8 + 17
    // = 20.
    const int header = InRow(0, 0).y - 100 - (InRow(1, 0).y - InRow(0, 0).y) / 2 + (InRow(1, 0).y - InRow(0, 0).y);
    // The thumb lies just below the upper arrow; dragged to the bottom it shows the last page.
    press(POINT{barX, 100 + header + GetSystemMetrics(SM_CXVSCROLL) + 3});
    // Well past the end of the bar, which must hold the thumb at its last place. There are 43
    // rows, so the last page begins at 43 - page.
    move(POINT{barX, 100 + client.bottom + 40});
    EXPECT_EQ(SendMessageA(m_list, LVM_GETTOPINDEX, 0, 0), 43 - page);
    move(POINT{barX, 100 + header});
    EXPECT_EQ(SendMessageA(m_list, LVM_GETTOPINDEX, 0, 0), 0);
    release();
    // With the button up the thumb is free again, and moving the mouse along the bar must not
    // scroll.
    move(POINT{barX, 100 + client.bottom});
    EXPECT_EQ(SendMessageA(m_list, LVM_GETTOPINDEX, 0, 0), 0);
}

}  // namespace
}  // namespace zeq::ui::test

namespace zeq::ui::test {
namespace {

// A tree whose parent records the tree notifications and may refuse the refusable ones.
class TreeViewTest : public UiTest {
protected:
    // The parts of a tree notification the tests compare. Label edits have a different structure
    // with a single item, which is put into newItem.
    struct Told {
        UINT code;
        UINT action;
        HTREEITEM oldItem;
        HTREEITEM newItem;
    };

    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
        INITCOMMONCONTROLSEX init{sizeof init, ICC_TREEVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        Recorder::Get().On(WM_NOTIFY, [this](HWND, WPARAM, LPARAM lParam) -> LRESULT {
            const auto* n = reinterpret_cast<const NMTREEVIEWA*>(lParam);
            const UINT code = n->hdr.code;
            // These codes come with other structures, so they are left before the fields of
            // NMTREEVIEWA are read. They do not reach m_told, which keeps clicks and painting out
            // of the lists the tests compare.
            if (code == NM_CUSTOMDRAW || code == NM_SETFOCUS || code == NM_KILLFOCUS || code == TVN_KEYDOWN ||
                code == NM_CLICK || code == NM_DBLCLK || code == NM_RCLICK) {
                return 0;  // not an NMTREEVIEWA
            }
            if (code == TVN_BEGINLABELEDITA || code == TVN_ENDLABELEDITA) {
                const auto* d = reinterpret_cast<const NMTVDISPINFOA*>(lParam);
                m_told.push_back(Told{code, 0, nullptr, d->item.hItem});
            } else {
                m_told.push_back(Told{code, n->action, n->itemOld.hItem, n->itemNew.hItem});
            }
            auto it = m_answers.find(code);
            return it == m_answers.end() ? 0 : it->second;
        });
        m_parent = MakeAt(100, 100, 300, 200, WS_POPUP | WS_VISIBLE);
        m_tree = Keep(CreateWindowExA(0, WC_TREEVIEWA, "",
                                      WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                                      0, 0, 300, 200, m_parent, nullptr, nullptr, nullptr));
        ASSERT_TRUE(m_tree);
    }
    // Appends a root item unless told otherwise. The result is the new item's handle, or null when
    // the tree refuses, for example because the parent no longer exists.
    HTREEITEM Insert(const char* text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST) {
        TVINSERTSTRUCTA insert{};
        insert.hParent = parent;
        insert.hInsertAfter = after;
        insert.item.mask = TVIF_TEXT;
        insert.item.pszText = const_cast<LPSTR>(text);
        return reinterpret_cast<HTREEITEM>(SendMessageA(m_tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
    }
    HTREEITEM Next(HTREEITEM item, UINT code) {
        return reinterpret_cast<HTREEITEM>(SendMessageA(m_tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    }
    std::string Text(HTREEITEM item) {
        char text[32]{};
        TVITEMA tv{};
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = text;
        tv.cchTextMax = sizeof text;
        // The message fails for a handle the tree does not know, and for null; "(none)" makes both
        // readable in a failed comparison.
        return SendMessageA(m_tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv)) ? text : "(none)";
    }
    std::vector<std::string> Siblings(HTREEITEM first) {
        std::vector<std::string> out;
        for (HTREEITEM i = first; i; i = Next(i, TVGN_NEXT)) {
            out.push_back(Text(i));
        }
        return out;
    }
    std::vector<UINT> Codes() const {
        std::vector<UINT> out;
        for (const Told& t : m_told) {
            out.push_back(t.code);
        }
        return out;
    }
    bool Expand(HTREEITEM item, UINT action) {
        return SendMessageA(m_tree, TVM_EXPAND, action, reinterpret_cast<LPARAM>(item));
    }
    bool Select(HTREEITEM item, UINT how = TVGN_CARET) {
        return SendMessageA(m_tree, TVM_SELECTITEM, how, reinterpret_cast<LPARAM>(item));
    }
    // The client point `dx` pixels left of (negative) or into the item's label, mid-row.
    POINT AtLabel(HTREEITEM item, int dx) {
        RECT r{};
        // TVM_GETITEMRECT expects the item's handle in the first bytes of the rectangle it is
        // about to fill. Copying the bytes avoids writing a pointer through a RECT of another
        // type, and works for a handle wider than one field.
        std::memcpy(&r, &item, sizeof item);
        // TRUE asks for the label alone. FALSE would give the whole row, and the distances passed
        // as dx would no longer count from the label's edge.
        SendMessageA(m_tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
        return POINT{r.left + dx, (r.top + r.bottom) / 2};
    }

    ScopedVirtualClock m_clock;
    HWND m_parent = nullptr;
    HWND m_tree = nullptr;
    std::vector<Told> m_told;
    std::map<UINT, LRESULT> m_answers;
};

TEST_F(TreeViewTest, ItemsGoWhereTheInsertAsksAndTheNextCodesWalkThem) {
    HTREEITEM charlie = Insert("Charlie");
    HTREEITEM alpha = Insert("Alpha", TVI_ROOT, TVI_FIRST);
    HTREEITEM bravo = Insert("bravo", TVI_ROOT, TVI_SORT);  // sorted without regard to case
    // TVI_SORT placed "bravo" between "Alpha" and "Charlie". This item goes straight behind
    // "Alpha" because its place is given by a handle, so the order is not alphabetical afterwards.
    HTREEITEM able = Insert("Able", TVI_ROOT, alpha);
    EXPECT_EQ(Siblings(Next(nullptr, TVGN_ROOT)), (std::vector<std::string>{"Alpha", "Able", "bravo", "Charlie"}));
    HTREEITEM one = Insert("One", bravo);
    HTREEITEM two = Insert("Two", bravo);
    EXPECT_EQ(SendMessageA(m_tree, TVM_GETCOUNT, 0, 0), 6);

    struct Walk {
        HTREEITEM from;
        UINT code;
        HTREEITEM to;
    };
    // The plain codes follow the structure of the tree, the visible ones follow the rows as shown.
    // While "bravo" is collapsed its next visible row is "Charlie"; after the expansion below it
    // is "One". Null stands for no such item, as for the parent of a root item.
    for (const Walk& w : {Walk{alpha, TVGN_NEXT, able}, Walk{able, TVGN_PREVIOUS, alpha}, Walk{alpha, TVGN_PREVIOUS, nullptr},
                          Walk{bravo, TVGN_CHILD, one}, Walk{two, TVGN_PARENT, bravo}, Walk{bravo, TVGN_PARENT, nullptr},
                          Walk{bravo, TVGN_NEXTVISIBLE, charlie},  // the children are collapsed
                          Walk{nullptr, TVGN_LASTVISIBLE, charlie}, Walk{nullptr, TVGN_FIRSTVISIBLE, alpha}}) {
        EXPECT_EQ(Next(w.from, w.code), w.to) << Text(w.from) << " " << w.code;
    }
    ASSERT_TRUE(Expand(bravo, TVE_EXPAND));
    EXPECT_EQ(Next(bravo, TVGN_NEXTVISIBLE), one);
    EXPECT_EQ(Next(charlie, TVGN_PREVIOUSVISIBLE), two);

    // A handle of a deleted item names nothing any more.
    ASSERT_TRUE(SendMessageA(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(one)));
    EXPECT_EQ(Text(one), "(none)");
    // Inserting under a deleted item must fail and not fall back to the root.
    EXPECT_EQ(Insert("Lost", one), nullptr);
}

TEST_F(TreeViewTest, ExpandingTellsOnceUnlessByTheUserAndDeletingASubtreeTellsOfEachItem) {
    HTREEITEM top = Insert("Devices");
    HTREEITEM phone = Insert("Phone", top);
    HTREEITEM service = Insert("Dial-up", phone);
    Insert("Printer", top);

    m_answers[TVN_ITEMEXPANDINGA] = 1;
    // The refusal must leave the item collapsed and must not count as its first expansion, for the
    // next try is announced in full.
    EXPECT_FALSE(Expand(top, TVE_EXPAND));
    EXPECT_EQ(SendMessageA(m_tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(top), TVIS_EXPANDED), 0);
    m_answers.clear();
    m_told.clear();
    ASSERT_TRUE(Expand(top, TVE_EXPAND));
    EXPECT_EQ(SendMessageA(m_tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(top), TVIS_EXPANDED | TVIS_EXPANDEDONCE),
              TVIS_EXPANDED | TVIS_EXPANDEDONCE);
    ASSERT_TRUE(Expand(top, TVE_COLLAPSE));
    ASSERT_TRUE(Expand(top, TVE_TOGGLE));
    // Four calls, one pair of notifications. The first expansion sets TVIS_EXPANDEDONCE, and from
    // then on the program's own collapse and toggle pass in silence. The last call finds the item
    // open already and fails.
    EXPECT_FALSE(Expand(top, TVE_EXPAND));  // already
    EXPECT_EQ(Codes(), (std::vector<UINT>{TVN_ITEMEXPANDINGA, TVN_ITEMEXPANDEDA}));
    EXPECT_EQ(m_told[0].action, TVE_EXPAND);
    EXPECT_EQ(m_told[0].newItem, top);

    // The user's click on the button always tells.
    m_told.clear();
    // Ten pixels left of the label is the button. The toggle left the item open, so the click
    // collapses it, and the notification says so in its action.
    const POINT button = AtLabel(top, -10);
    InjectClick(100 + button.x, 100 + button.y);
    PumpPending();
    EXPECT_EQ(Codes(), (std::vector<UINT>{TVN_ITEMEXPANDINGA, TVN_ITEMEXPANDEDA}));
    EXPECT_EQ(m_told[0].action, TVE_COLLAPSE);

    m_told.clear();
    ASSERT_TRUE(SendMessageA(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(phone)));
    ASSERT_EQ(Codes(), (std::vector<UINT>{TVN_DELETEITEMA, TVN_DELETEITEMA}));
    EXPECT_EQ(m_told[0].oldItem, service);  // children first
    EXPECT_EQ(m_told[1].oldItem, phone);
    EXPECT_EQ(SendMessageA(m_tree, TVM_GETCOUNT, 0, 0), 2);
    m_told.clear();
    // Deleting the root handle empties the tree. The two items still there, "Devices" and
    // "Printer", are each told of.
    ASSERT_TRUE(SendMessageA(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
    EXPECT_EQ(Codes().size(), 2U);
    EXPECT_EQ(SendMessageA(m_tree, TVM_GETCOUNT, 0, 0), 0);
}

TEST_F(TreeViewTest, TheParentMayRefuseASelectionChangeAndClicksAndKeysSayHowItCame) {
    HTREEITEM first = Insert("First");
    HTREEITEM second = Insert("Second");
    HTREEITEM inner = Insert("Inner", second);
    ASSERT_TRUE(Select(first));
    EXPECT_EQ(Codes(), (std::vector<UINT>{TVN_SELCHANGINGA, TVN_SELCHANGEDA}));
    EXPECT_EQ(m_told[1].oldItem, nullptr);
    EXPECT_EQ(m_told[1].newItem, first);

    m_answers[TVN_SELCHANGINGA] = 1;
    EXPECT_FALSE(Select(second));
    EXPECT_EQ(Next(nullptr, TVGN_CARET), first);
    m_answers.clear();

    m_told.clear();
    const POINT label = AtLabel(second, 5);
    InjectClick(100 + label.x, 100 + label.y);
    PumpPending();
    EXPECT_EQ(Next(nullptr, TVGN_CARET), second);
    ASSERT_EQ(m_told.size(), 2U);
    // The action says where the change came from, so a parent can treat a click differently from a
    // key or a call. The click also gives the tree the focus that the injected keys below rely on.
    EXPECT_EQ(m_told[1].action, TVC_BYMOUSE);
    EXPECT_EQ(m_told[1].oldItem, first);

    m_told.clear();
    // The selected item is closed, so the first key opens it and the second moves down to its
    // child. Without the opening, Down would find no further row.
    InjectKey(VK_RIGHT, true);  // opens the item
    InjectKey(VK_RIGHT, false);
    InjectKey(VK_DOWN, true);
    InjectKey(VK_DOWN, false);
    PumpPending();
    EXPECT_EQ(Next(nullptr, TVGN_CARET), inner);
    EXPECT_EQ(m_told.back().action, TVC_BYKEYBOARD);

    // Selecting an item hidden in a collapsed one opens the way to it; collapsing takes the
    // selection up to the item collapsed.
    ASSERT_TRUE(Expand(second, TVE_COLLAPSE));
    // A selection left inside a collapsed item would be out of sight, so it moves up. Selecting
    // the child again has to open the parent for the same reason.
    EXPECT_EQ(Next(nullptr, TVGN_CARET), second);
    ASSERT_TRUE(Select(inner));
    EXPECT_NE(SendMessageA(m_tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(second), TVIS_EXPANDED), 0);

    // A drag from an item is the parent's to run; it shows where the item would drop with the
    // drop highlight, which is one item, apart from the selection.
    m_told.clear();
    const POINT from = AtLabel(first, 5);
    InjectMouseMove(100 + from.x, 100 + from.y);
    InjectMouseButton(VK_LBUTTON, true);
    PumpPending();
    // The move is large enough to start a drag. After the release the last notification is still
    // the begin of the drag, for the tree does nothing more with it by itself.
    InjectMouseMove(100 + from.x + 30, 100 + from.y + 20);
    PumpPending();
    InjectMouseButton(VK_LBUTTON, false);
    PumpPending();
    ASSERT_FALSE(m_told.empty());
    EXPECT_EQ(m_told.back().code, TVN_BEGINDRAGA);
    EXPECT_EQ(m_told.back().newItem, first);
    ASSERT_TRUE(Select(first, TVGN_DROPHILITE));
    ASSERT_TRUE(Select(second, TVGN_DROPHILITE));
    // Giving the highlight to the second item takes it from the first. It is kept apart from the
    // caret, which is why the two end up on different items.
    EXPECT_EQ(Next(nullptr, TVGN_DROPHILITE), second);
    EXPECT_EQ(SendMessageA(m_tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(first), TVIS_DROPHILITED), 0);
    EXPECT_EQ(Next(nullptr, TVGN_CARET), first);  // the press on the drag's item selected it
}

TEST_F(TreeViewTest, ALabelEditIsRefusedAtTheStartOrTakenOnlyWhenTheParentSaysSoAtTheEnd) {
    HTREEITEM item = Insert("Phone");
    m_answers[TVN_BEGINLABELEDITA] = 1;
    // A refused begin gives no edit window, neither as the answer nor when asked for afterwards.
    EXPECT_EQ(SendMessageA(m_tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(item)), 0);
    EXPECT_EQ(SendMessageA(m_tree, TVM_GETEDITCONTROL, 0, 0), 0);
    m_answers.clear();

    struct Case {
        WPARAM key;
        LRESULT answer;
        const char* after;
    };
    // The rows share one item, whose label carries over. The first takes "Headset"; the second
    // types "Refused" and is turned down, so "Headset" stays; the third is cancelled with Escape
    // and the label is still the same.
    for (const Case& c : {Case{VK_RETURN, 1, "Headset"}, Case{VK_RETURN, 0, "Headset"}, Case{VK_ESCAPE, 1, "Headset"}}) {
        const auto edit = reinterpret_cast<HWND>(SendMessageA(m_tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(item)));
        ASSERT_TRUE(edit);
        EXPECT_EQ(SendMessageA(m_tree, TVM_GETEDITCONTROL, 0, 0), reinterpret_cast<LRESULT>(edit));
        EXPECT_EQ(GetFocus(), edit);
        SetWindowTextA(edit, c.answer ? "Headset" : "Refused");
        m_answers[TVN_ENDLABELEDITA] = c.answer;
        // Drops the begin notification, so that just the one end notification is left to compare.
        m_told.clear();
        InjectKey(static_cast<BYTE>(c.key), true);
        InjectKey(static_cast<BYTE>(c.key), false);
        PumpPending();
        EXPECT_EQ(Codes(), std::vector<UINT>{TVN_ENDLABELEDITA}) << c.key;
        // The edit window lasts for one edit and must be gone by now, whichever way it ended.
        EXPECT_FALSE(IsWindow(edit));
        EXPECT_EQ(Text(item), c.after) << c.key;
    }
}

TEST_F(TreeViewTest, AClickOnTheSelectedLabelStartsAnEditUnlessADoubleClickFollows) {
    SetWindowLongPtrA(m_tree, GWL_STYLE, GetWindowLongPtrA(m_tree, GWL_STYLE) | TVS_EDITLABELS);
    HTREEITEM item = Insert("Phone");
    Insert("Modem");
    const auto click = [this, item] {
        const POINT p = AtLabel(item, 5);
        InjectClick(100 + p.x, 100 + p.y);
        PumpPending();
    };
    const auto edit = [this] { return reinterpret_cast<HWND>(SendMessageA(m_tree, TVM_GETEDITCONTROL, 0, 0)); };
    click();  // selects
    // Long enough for an edit to start if the first click had asked for one. The item was not
    // selected before that click, so it only selects.
    m_clock->AdvanceMs(1000);
    PumpPending();
    EXPECT_FALSE(edit());
    click();  // a double click on the selected item: no edit
    click();
    m_clock->AdvanceMs(1000);
    PumpPending();
    EXPECT_FALSE(edit());
    click();  // a single one: an edit after the double-click time
    // The edit must not open at once: until the double-click time is over the tree cannot know
    // whether a second click will follow.
    EXPECT_FALSE(edit());
    m_clock->AdvanceMs(GetDoubleClickTime());
    PumpPending();
    ASSERT_TRUE(edit());
    // The whole test up to here: one change of selection and one edit. The double click on the
    // selected item appears nowhere in the list.
    EXPECT_EQ(Codes(), (std::vector<UINT>{TVN_SELCHANGINGA, TVN_SELCHANGEDA, TVN_BEGINLABELEDITA}));
    SetWindowLongPtrA(m_tree, GWL_STYLE, GetWindowLongPtrA(m_tree, GWL_STYLE) & ~TVS_EDITLABELS);
    // TRUE cancels the edit that is still open, so that the last click starts from a tree without
    // one.
    SendMessageA(m_tree, TVM_ENDEDITLABELNOW, TRUE, 0);
    click();  // without the style: never
    m_clock->AdvanceMs(1000);
    PumpPending();
    EXPECT_FALSE(edit());
}

TEST_F(TreeViewTest, LinesJoinItemsToTheirParentsAndSiblings) {
    HTREEITEM top = Insert("Top");
    HTREEITEM first = Insert("First", top);
    Insert("Second", top);
    HTREEITEM last = Insert("Last");
    Expand(top, TVE_EXPAND);
    const COLORREF line = GetSysColor(COLOR_GRAYTEXT);
    // The grey pixels of one column of the tree, between two rows' middles.
    const auto greyIn = [this, line](int x, int fromY, int toY) {
        UpdateWindow(m_tree);
        const HDC dc = GetDC(m_tree);
        int count = 0;
        for (int y = fromY; y < toY; ++y) {
            count += GetPixel(dc, x, y) == line ? 1 : 0;
        }
        ReleaseDC(m_tree, dc);
        return count;
    };
    const int indent = static_cast<int>(SendMessageA(m_tree, TVM_GETINDENT, 0, 0));
    // Lines run down the middle of an indent. With an indent of 19, for example, the root line is
    // at 9 and the children's at 19 + 9 = 28.
    const int rootX = indent / 2;        // the root items' line, with TVS_LINESATROOT
    const int kidX = indent + indent / 2;  // their children's
    // The span starts 6 pixels below the middle of "Top" to keep clear of its button, which could
    // otherwise be counted as a piece of line.
    EXPECT_EQ(greyIn(rootX, AtLabel(top, 0).y + 6, AtLabel(last, 0).y - 6), 0);  // no TVS_HASLINES
    // Only the style changes here; the invalidation that follows makes the tree paint again, so
    // the next count sees the lines.
    SetWindowLongPtrA(m_tree, GWL_STYLE, GetWindowLongPtrA(m_tree, GWL_STYLE) | TVS_HASLINES);
    InvalidateRect(m_tree, nullptr, TRUE);
    // "Top" and "Last" are joined past Top's children; the children hang from a line of their own,
    // which ends at the last of them.
    EXPECT_GT(greyIn(rootX, AtLabel(top, 0).y + 6, AtLabel(last, 0).y - 6), 6);
    EXPECT_GT(greyIn(kidX, AtLabel(first, 0).y, AtLabel(last, 0).y - 16), 3);
    // The children's line must stop at "Second" and not run on into the row of "Last", which is a
    // root item. In the same way the root line ends in the last row and leaves the space below it
    // empty.
    EXPECT_EQ(greyIn(kidX, AtLabel(last, 0).y - 4, AtLabel(last, 0).y + 8), 0);
    EXPECT_EQ(greyIn(rootX, AtLabel(last, 0).y + 2, AtLabel(last, 0).y + 40), 0);  // nothing below the last
}

TEST_F(TreeViewTest, HitTestsNameThePartOfTheRow) {
    HTREEITEM top = Insert("Top");
    HTREEITEM kid = Insert("Kid", top);
    ASSERT_TRUE(Expand(top, TVE_EXPAND));
    struct Hit {
        HTREEITEM item;
        int dx;
        UINT flags;
    };
    // The parts of a row from left to right are indent, button, label and the space to its right.
    // The child has no button of its own, and 25 pixels left of its label is plain indent. All
    // four still name the item, even outside its label.
    for (const Hit& h : {Hit{top, 5, TVHT_ONITEMLABEL}, Hit{top, -10, TVHT_ONITEMBUTTON}, Hit{kid, -25, TVHT_ONITEMINDENT},
                         Hit{kid, 200, TVHT_ONITEMRIGHT}}) {
        TVHITTESTINFO hit{AtLabel(h.item, h.dx), 0, nullptr};
        EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageA(m_tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))), h.item)
            << h.dx;
        EXPECT_EQ(hit.flags, h.flags) << h.dx;
    }
    // Two rows do not reach down to y 150, so no item is hit and the flag says that this is empty
    // space.
    TVHITTESTINFO below{POINT{10, 150}, 0, nullptr};
    EXPECT_EQ(SendMessageA(m_tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&below)), 0);
    EXPECT_EQ(below.flags, TVHT_NOWHERE);
    // The kid's label is one indent further right than its parent's.
    EXPECT_EQ(AtLabel(kid, 0).x - AtLabel(top, 0).x, SendMessageA(m_tree, TVM_GETINDENT, 0, 0));
}

}  // namespace
}  // namespace zeq::ui::test
