// Input through the devices' path: clicks, double clicks, drags with the capture, the caption drag,
// hit-testing through shapes, keys and their characters, focus and activation, context menus.
#include <algorithm>

#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"

namespace zeq::ui::test {
namespace {

class Input : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
        // Creating and resetting may leave messages waiting. They are handled first and then
        // wiped, so each test begins with an empty log.
        PumpPending();
        Recorder::Get().Reset();
    }
    void TearDown() override {
        // Undoes what a test that stopped halfway may leave behind: a held capture, or a modifier
        // that would change the meaning of later keys.
        ReleaseCapture();
        for (BYTE key : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
            InjectKey(key, false);
        }
        UiTest::TearDown();
    }

    // The messages the windows got, without the painting ones.
    static std::vector<UINT> Got(HWND window) {
        std::vector<UINT> out;
        for (UINT m : AllMessages(window)) {
            if (m != WM_PAINT && m != WM_NCPAINT && m != WM_ERASEBKGND && m != WM_GETTEXT) {
                out.push_back(m);
            }
        }
        return out;
    }
    // Looks at the log of all windows, in order. The result is a copy: it stays valid after the
    // recorder is reset, but each call builds a new vector.
    static std::vector<Received> Of(UINT message) {
        std::vector<Received> out;
        for (const Received& r : Recorder::Get().Log()) {
            if (r.message == message) {
                out.push_back(r);
            }
        }
        return out;
    }

    // As a member it is in place before SetUp and until after TearDown. Time between clicks is set
    // with AdvanceMs, not by waiting.
    ScopedVirtualClock m_clock;
};

TEST_F(Input, AClickIntoAnInactiveWindowActivatesItOnTheWay) {
    HWND back = MakeAt(100, 100, 100, 100, WS_POPUP | WS_VISIBLE);
    HWND front = MakeAt(300, 100, 100, 100, WS_POPUP | WS_VISIBLE);
    PumpPending();
    ASSERT_EQ(GetActiveWindow(), front);
    Recorder::Get().Reset();
    // A click is three inputs, a move, a press and a release, and each is hit-tested; that gives
    // the three WM_NCHITTEST in the list below.
    InjectClick(120, 130);
    PumpPending();
    // The move first; the button activates the window (brought to the top, then told) before it
    // arrives.
    EXPECT_EQ(Got(back),
              (std::vector<UINT>{WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE, WM_NCHITTEST,
                                 WM_MOUSEACTIVATE, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED,
                                 WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_SETCURSOR,
                                 WM_LBUTTONDOWN, WM_NCHITTEST, WM_SETCURSOR, WM_LBUTTONUP}));
    EXPECT_EQ(GetActiveWindow(), back);
    EXPECT_EQ(GetForegroundWindow(), back);
    EXPECT_EQ(GetWindow(back, GW_HWNDFIRST), back);  // brought to the top
    // Copied, because the vector that Of returns is gone at the end of the statement. The window
    // starts at (100, 100), so (120, 130) becomes (20, 30).
    const Received down = Of(WM_LBUTTONDOWN).front();
    EXPECT_EQ(down.lParam, MAKELPARAM(20, 30));  // client coordinates
    EXPECT_EQ(down.wParam, MK_LBUTTON);
    // The button flags give the state after the event: the press already counts the left button,
    // the release no longer does.
    EXPECT_EQ(Of(WM_LBUTTONUP).front().wParam, 0u);
    // The low word is the hit-test result and the high word the message that caused the
    // activation.
    EXPECT_EQ(Of(WM_MOUSEACTIVATE).front().lParam, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    POINT cursor{};
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, 120);
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));  // the class cursor
}

TEST_F(Input, DoubleClicksByTimeDistanceAndClass) {
    HWND painted = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);  // CS_DBLCLKS
    // Placed from x = 200 on, so that the x of a case's first click tells which of the two windows
    // it is meant for.
    HWND plain = Keep(CreateWindowExA(0, kTestClass, "", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100,
                                      nullptr, nullptr, nullptr, nullptr));
    PumpPending();
    struct Case {
        const char* what;
        POINT first;
        POINT second;
        int waitMs;
        UINT secondMessage;
    } cases[] = {
        {"quick and close", {10, 10}, {11, 12}, 400, WM_LBUTTONDBLCLK},
        {"too late", {10, 10}, {10, 10}, 600, WM_LBUTTONDOWN},
        {"too far", {10, 10}, {13, 10}, 100, WM_LBUTTONDOWN},
        {"no CS_DBLCLKS", {210, 10}, {210, 10}, 100, WM_LBUTTONDOWN},
    };
    for (const Case& c : cases) {
        // Longer than the double-click time, so the last click of one case cannot pair with the
        // first of the next.
        m_clock->AdvanceMs(1000);  // no click before counts
        Recorder::Get().Reset();
        InjectClick(c.first.x, c.first.y);
        // The cases stand on both sides of the limits: 400 ms still pairs and 600 ms does not; an
        // offset of (1, 2) is close enough and 3 across is not.
        m_clock->AdvanceMs(c.waitMs);
        InjectClick(c.second.x, c.second.y);
        PumpPending();
        std::vector<UINT> buttons;
        for (UINT m : AllMessages(c.first.x < 200 ? painted : plain)) {
            if (m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK) {
                buttons.push_back(m);
            }
        }
        EXPECT_EQ(buttons, (std::vector<UINT>{WM_LBUTTONDOWN, c.secondMessage})) << c.what;
    }
    // A third click is a click again.
    m_clock->AdvanceMs(1000);
    Recorder::Get().Reset();
    // The clock stands still, so all three clicks are near enough in time. The second completes
    // the pair and uses it up, which makes the third a first click again.
    for (int i = 0; i < 3; ++i) {
        InjectClick(10, 10);
    }
    PumpPending();
    std::vector<UINT> downs;
    for (const Received& r : Recorder::Get().Log()) {
        if (r.message == WM_LBUTTONDOWN || r.message == WM_LBUTTONDBLCLK) {
            downs.push_back(r.message);
        }
    }
    EXPECT_EQ(downs, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}));
}

TEST_F(Input, ADragKeepsTheMouseWithTheCapture) {
    HWND w = MakeAt(50, 50, 100, 100, WS_POPUP | WS_VISIBLE);
    PumpPending();
    Recorder::Get().On(WM_LBUTTONDOWN, [](HWND h, WPARAM, LPARAM) -> LRESULT {
        SetCapture(h);
        return 0;
    });
    Recorder::Get().On(WM_LBUTTONUP, [](HWND, WPARAM, LPARAM) -> LRESULT {
        ReleaseCapture();
        return 0;
    });
    InjectMouseMove(60, 60);
    InjectMouseButton(VK_LBUTTON, true);
    // Pumped here so that the handler has taken the capture before the mouse leaves the window;
    // `before` then marks where the messages of interest begin.
    PumpPending();
    EXPECT_EQ(GetCapture(), w);
    const size_t before = Got(w).size();
    InjectMouseMove(300, 20);  // far outside the window
    InjectMouseButton(VK_LBUTTON, false);
    PumpPending();
    const std::vector<UINT> got = Got(w);
    // With the capture held, the move comes without a hit test or WM_SETCURSOR, though the pointer
    // is outside.
    EXPECT_EQ(std::vector<UINT>(got.begin() + static_cast<ptrdiff_t>(before), got.end()),
              (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONUP, WM_CAPTURECHANGED}));
    // The window is at (50, 50), so (300, 20) becomes (250, -30). Coordinates under capture can be
    // negative and must be read as signed.
    EXPECT_EQ(Of(WM_MOUSEMOVE).back().lParam, MAKELPARAM(250, -30));  // still client coordinates
    EXPECT_EQ(Of(WM_MOUSEMOVE).back().wParam, MK_LBUTTON);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Input, DraggingTheCaptionMovesTheWindow) {
    HWND w = MakeAt(100, 100, 200, 150, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 0, "Drag me");
    PumpPending();
    Recorder::Get().Reset();
    InjectMouseMove(150, 110);  // on the caption
    InjectMouseButton(VK_LBUTTON, true);
    InjectMouseMove(170, 130);
    InjectMouseMove(190, 140);
    InjectMouseButton(VK_LBUTTON, false);
    // The whole drag is queued before this, as the default procedure runs its own loop from the
    // press on the caption and leaves it when it reads the release.
    PumpPending();
    RECT r{};
    GetWindowRect(w, &r);
    // The pointer went from (150, 110) to (190, 140), so the window moves by (40, 30), from (100,
    // 100) to (140, 130).
    EXPECT_EQ(r.left, 140);
    EXPECT_EQ(r.top, 130);
    std::vector<UINT> got = Got(w);
    const std::vector<UINT> order = {WM_NCLBUTTONDOWN,     WM_SYSCOMMAND, WM_ENTERSIZEMOVE,
                                     WM_WINDOWPOSCHANGING, WM_MOVE,       WM_CAPTURECHANGED,
                                     WM_EXITSIZEMOVE};
    auto at = got.begin();
    // Each search starts where the last one ended, so the messages must appear in this order while
    // others may stand between them. Once one is missing, `at` stays at the end and the rest fail
    // too.
    for (UINT m : order) {
        at = std::find(at, got.end(), m);
        EXPECT_NE(at, got.end()) << std::hex << m;
    }
    // The low bits of the command carry the hit-test result that began the move.
    EXPECT_EQ(Of(WM_SYSCOMMAND).front().wParam, SC_MOVE | HTCAPTION);
    EXPECT_EQ(Of(WM_MOVE).size(), 1u);  // the two moves waited together in the queue: one
}

TEST_F(Input, ShapesAndTransparencyDecideWhoGetsTheClick) {
    HWND below = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    HWND round = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    // Corner ellipses as large as the rectangle turn it into a circle. The system owns the region
    // after this call, so it is not deleted here.
    SetWindowRgn(round, CreateRoundRectRgn(0, 0, 100, 100, 100, 100), FALSE);
    HWND see = MakeAt(40, 40, 20, 20, WS_CHILD | WS_VISIBLE, round);
    // The child calls itself transparent, which sends the click on to the window beneath it in the
    // same thread; all other windows keep the default answer.
    Recorder::Get().On(WM_NCHITTEST, [see](HWND h, WPARAM wp, LPARAM lp) -> LRESULT {
        return h == see ? HTTRANSPARENT : DefWindowProcA(h, WM_NCHITTEST, wp, lp);
    });
    // Clicks do not activate here, so the z-order stays as it is.
    Recorder::Get().On(WM_MOUSEACTIVATE,
                       [](HWND, WPARAM, LPARAM) -> LRESULT { return MA_NOACTIVATE; });
    PumpPending();
    // The centre is (50, 50) and the radius 50: (2, 2) is about 68 away and so outside the shape,
    // (50, 10) is 40 away and inside. WindowFromPoint still names the transparent child, unlike
    // the clicks below.
    EXPECT_EQ(WindowFromPoint(POINT{2, 2}), below);  // the corner is outside the circle
    EXPECT_EQ(WindowFromPoint(POINT{50, 10}), round);
    EXPECT_EQ(WindowFromPoint(POINT{50, 50}), see);
    EXPECT_EQ(WindowFromPoint(POINT{500, 500}), nullptr);
    struct Case {
        POINT at;
        HWND clicked;
    } cases[] = {{{2, 2}, below},
                 {{50, 10}, round},
                 {{50, 50}, round}};  // the transparent child passes it on
    for (const Case& c : cases) {
        // Counted first, so that exactly one new press is proved and back() is known to belong to
        // this click.
        const size_t before = Of(WM_LBUTTONDOWN).size();
        InjectClick(c.at.x, c.at.y);
        PumpPending();
        ASSERT_EQ(Of(WM_LBUTTONDOWN).size(), before + 1);
        EXPECT_EQ(Of(WM_LBUTTONDOWN).back().window, c.clicked);
    }
    // A disabled child passes the click to its parent without being asked.
    EnableWindow(see, FALSE);
    const size_t asked = Of(WM_NCHITTEST).size();
    InjectClick(50, 50);
    PumpPending();
    EXPECT_EQ(Of(WM_LBUTTONDOWN).back().window, round);
    // Kept in a variable because both iterators must come from the same vector. The entries from
    // `asked` on belong to the last click, and none may name the disabled child.
    const std::vector<Received> hits = Of(WM_NCHITTEST);
    EXPECT_TRUE(std::all_of(hits.begin() + static_cast<ptrdiff_t>(asked), hits.end(),
                            [&](const Received& r) { return r.window == round; }));
}

TEST_F(Input, KeysBecomeCharactersByTheKeyState) {
    HWND w = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    PumpPending();
    ASSERT_EQ(GetFocus(), w);
    Recorder::Get().Reset();
    // The Shift state when a key is read decides its character: A alone gives a, with Shift A
    // gives A and 1 gives an exclamation mark, and the repeated 1 gives a second one.
    InjectKey('A', true);
    InjectKey('A', false);
    InjectKey(VK_SHIFT, true);
    InjectKey('A', true);
    InjectKey('1', true);
    InjectKey('1', true);  // held: a repeat
    PumpPending();
    std::string chars;
    for (const Received& r : Of(WM_CHAR)) {
        chars += static_cast<char>(r.wParam);
    }
    EXPECT_EQ(chars, "aA!!");
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetKeyState('1'), 0);
    const std::vector<Received> downs = Of(WM_KEYDOWN);
    // A, Shift, A, 1 and its repeat: Shift sends a key-down of its own but no character.
    ASSERT_EQ(downs.size(), 5u);
    EXPECT_EQ(static_cast<DWORD>(downs[0].lParam), 0x001E0001u);  // repeat 1, scan code of A
    EXPECT_EQ(static_cast<DWORD>(downs[4].lParam) >> 30, 1u);     // was down already
    // Bit 30 says the key was down before and bit 31 that it is being released, so a key-up gives
    // binary 11. The cast to DWORD keeps the shift from bringing in sign bits.
    EXPECT_EQ(static_cast<DWORD>(Of(WM_KEYUP)[0].lParam) >> 30, 3u);
    // Released before Alt is tested, as a Shift still held would make the X a capital in
    // SC_KEYMENU.
    InjectKey(VK_SHIFT, false);
    InjectKey('1', false);
    PumpPending();
    // With Alt held keys are system keys: WM_SYSKEYDOWN and WM_SYSCHAR, which the default
    // procedure makes the menu's key (WM_SYSCOMMAND SC_KEYMENU with the letter).
    Recorder::Get().Reset();
    InjectKey(VK_MENU, true);
    InjectKey('X', true);
    InjectKey('X', false);
    InjectKey(VK_MENU, false);
    PumpPending();
    // Alt down, X down, its character and the command, then X up and Alt up. Letting go of Alt
    // after another key was pressed adds no second SC_KEYMENU.
    EXPECT_EQ(Got(w), (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_SYSCHAR, WM_SYSCOMMAND,
                                         WM_SYSKEYUP, WM_SYSKEYUP}));
    EXPECT_EQ(Of(WM_SYSCOMMAND).at(0).wParam, SC_KEYMENU);
    EXPECT_EQ(Of(WM_SYSCOMMAND).at(0).lParam, 'x');
    EXPECT_GE(GetKeyState(VK_MENU), 0);
}

TEST_F(Input, ContextMenusFromTheRightButtonAndShiftF10) {
    HWND parent = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    HWND child = MakeAt(10, 10, 30, 30, WS_CHILD | WS_VISIBLE, parent);
    PumpPending();
    Recorder::Get().Reset();
    // The point is inside the child. The release of the right button becomes WM_CONTEXTMENU in the
    // default procedure, which hands it up to the parent with wParam still naming the child.
    InjectClick(20, 25, VK_RBUTTON);
    PumpPending();
    const std::vector<Received> menus = Of(WM_CONTEXTMENU);
    ASSERT_EQ(menus.size(), 2u);  // the child's, passed on to its parent
    EXPECT_EQ(menus[0].window, child);
    EXPECT_EQ(menus[1].window, parent);
    EXPECT_EQ(menus[1].wParam, reinterpret_cast<WPARAM>(child));
    EXPECT_EQ(menus[0].lParam, MAKELPARAM(20, 25));  // screen coordinates
    Recorder::Get().Reset();
    InjectKey(VK_SHIFT, true);
    InjectKey(VK_F10, true);
    InjectKey(VK_F10, false);
    InjectKey(VK_SHIFT, false);
    PumpPending();
    // Here the focus is on the top window itself, so there is no parent to pass the message to and
    // it appears once.
    ASSERT_EQ(Of(WM_CONTEXTMENU).size(), 1u);
    // -1 in place of a position says that the keyboard asked, so a handler has to choose the place
    // for its menu.
    EXPECT_EQ(Of(WM_CONTEXTMENU).front().lParam, -1);
    EXPECT_EQ(Of(WM_SYSKEYDOWN).front().wParam, static_cast<WPARAM>(VK_F10));
}

// A key goes to the window with the focus when the thread reads it: keys typed behind one that
// moves the focus, before the thread got to it, reach the new focus (as Tab then Home does).
TEST_F(Input, KeysGoToTheFocusTheyFindWhenRead) {
    HWND a = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    HWND b = MakeAt(200, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    PumpPending();
    SetFocus(a);
    PumpPending();
    Recorder::Get().Reset();
    InjectKey(VK_HOME, true);
    InjectKey(VK_HOME, false);
    // Both Home events are already queued while `a` has the focus; moving it before they are read
    // is the point of the test.
    SetFocus(b);
    PumpPending();
    const std::vector<Received> downs = Of(WM_KEYDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs.front().window, b);
    EXPECT_EQ(Of(WM_KEYUP).at(0).window, b);
}

TEST_F(Input, TheWheelGoesToTheFocus) {
    HWND a = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    HWND b = MakeAt(200, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    PumpPending();
    SetFocus(a);
    Recorder::Get().Reset();
    InjectMouseMove(250, 50);  // over b
    InjectMouseWheel(-WHEEL_DELTA);
    PumpPending();
    ASSERT_EQ(Of(WM_MOUSEWHEEL).size(), 1u);
    EXPECT_EQ(Of(WM_MOUSEWHEEL).front().window, a);
    // The macro reads the high word as signed. Taken unsigned, a turn of -120 would look like
    // 65416.
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(Of(WM_MOUSEWHEEL).front().wParam), -WHEEL_DELTA);
    // Unlike the button messages, the wheel reports screen coordinates.
    EXPECT_EQ(Of(WM_MOUSEWHEEL).front().lParam, MAKELPARAM(250, 50));
    (void)b;
}

TEST_F(Input, FocusActivationAndEnabling) {
    HWND first = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    HWND edit = MakeAt(10, 10, 20, 20, WS_CHILD | WS_VISIBLE, first);
    HWND second = MakeAt(200, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    PumpPending();
    ASSERT_EQ(GetActiveWindow(), second);
    ASSERT_EQ(GetFocus(), second);
    Recorder::Get().Reset();
    // Focus on a child of an inactive window activates that window first.
    EXPECT_EQ(SetFocus(edit), second);
    EXPECT_EQ(GetActiveWindow(), first);
    EXPECT_EQ(GetFocus(), edit);
    const std::vector<Received> kills = Of(WM_KILLFOCUS);
    ASSERT_EQ(kills.size(),
              2u);  // second, then first (which DefWindowProcA gave the focus on activation)
    EXPECT_EQ(kills[1].window, first);
    EXPECT_EQ(kills[1].wParam, reinterpret_cast<WPARAM>(edit));
    EXPECT_EQ(Of(WM_SETFOCUS).back().wParam, reinterpret_cast<WPARAM>(first));
    EXPECT_EQ(Of(WM_ACTIVATE).front().window, second);
    EXPECT_EQ(LOWORD(Of(WM_ACTIVATE).front().wParam), WA_INACTIVE);
    // Disabling the parent of the focus window leaves the focus where it is; disabling the focus
    // window takes it away; a disabled window gets none.
    EXPECT_FALSE(EnableWindow(first, FALSE));
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_TRUE(EnableWindow(first, TRUE));
    Recorder::Get().Reset();
    EXPECT_FALSE(EnableWindow(edit, FALSE));
    // The window first drops any mode it is in, then loses the focus, and is told of its new state
    // last.
    EXPECT_EQ(Got(edit), (std::vector<UINT>{WM_CANCELMODE, WM_KILLFOCUS, WM_ENABLE}));
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_FALSE(IsWindowEnabled(edit));
    EXPECT_EQ(SetFocus(edit), nullptr);
    EXPECT_TRUE(EnableWindow(edit, TRUE));
    // Hiding the active window activates the next one.
    ShowWindow(first, SW_HIDE);
    EXPECT_EQ(GetActiveWindow(), second);
}

TEST_F(Input, ForegroundMovesBetweenThreadsWithActivateApp) {
    HWND here = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    PumpPending();
    ASSERT_EQ(GetForegroundWindow(), here);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The lambda runs on the second thread. Its Pump keeps that window answering until WM_QUIT
    // arrives.
    WindowThread other([&](HWND w) {
        ShowWindow(w, SW_SHOW);  // becomes the foreground window
        SetEvent(done);
        Pump(w);
    });
    // This wait handles no messages, so showing the other window must complete without an answer
    // from this thread; otherwise the event would never be set.
    WaitForSingleObject(done, INFINITE);
    PumpPending();  // answers what the other thread sent here
    EXPECT_EQ(GetForegroundWindow(), other.Window());
    EXPECT_EQ(GetActiveWindow(), nullptr);  // this thread has lost it
    std::vector<Received> apps = Of(WM_ACTIVATEAPP);
    // Activation at the start may have logged this message too, so the search asks for the entry
    // that tells `here` it lost the foreground.
    auto mine = std::find_if(apps.begin(), apps.end(), [&](const Received& r) {
        return r.window == here && r.wParam == FALSE;
    });
    ASSERT_NE(mine, apps.end());
    EXPECT_EQ(static_cast<DWORD>(mine->lParam), other.ThreadId());
    EXPECT_TRUE(SetForegroundWindow(here));
    EXPECT_EQ(GetForegroundWindow(), here);
    // Ends the other thread's Pump. The event is closed after the join because that thread uses
    // it.
    PostThreadMessageA(other.ThreadId(), WM_QUIT, 0, 0);
    other.Join();
    CloseHandle(done);
}

TEST_F(Input, MinimisedMaximisedAndTopmost) {
    HWND w = MakeAt(100, 100, 200, 100, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND other = MakeAt(0, 0, 50, 50, WS_POPUP | WS_VISIBLE);
    PumpPending();
    Recorder::Get().Reset();
    ShowWindow(w, SW_MAXIMIZE);
    RECT r{};
    GetWindowRect(w, &r);
    const int frame = GetSystemMetrics(SM_CXFRAME);
    // A maximised window pushes its sizing frame past the edges of the 1024-wide screen, by one
    // frame width on each side.
    EXPECT_EQ(r.left, -frame);
    EXPECT_EQ(r.right, 1024 + frame);
    EXPECT_TRUE(IsZoomed(w));
    EXPECT_EQ(Of(WM_SIZE).back().wParam, SIZE_MAXIMIZED);
    SendMessageA(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(w));
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, -32000);
    EXPECT_EQ(Of(WM_SIZE).back().wParam, SIZE_MINIMIZED);
    // The point was covered by w until now, and `other` ends at 50, so nothing is left there.
    EXPECT_EQ(WindowFromPoint(POINT{150, 150}), nullptr);
    ShowWindow(w, SW_RESTORE);
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.right, 300);
    EXPECT_FALSE(IsIconic(w) || IsZoomed(w));
    // A topmost window stays above the others, even the active one.
    SetWindowPos(other, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetActiveWindow(w);
    EXPECT_EQ(GetWindow(w, GW_HWNDFIRST), other);
    EXPECT_EQ(GetWindowLongPtrA(other, GWL_EXSTYLE) & WS_EX_TOPMOST,
              static_cast<LONG_PTR>(WS_EX_TOPMOST));
    // Closing from the system menu.
    SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(Input, GeometryAndCoordinates) {
    HWND w = MakeAt(100, 50, 200, 100, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE);
    HWND child = MakeAt(10, 20, 30, 40, WS_CHILD | WS_VISIBLE, w);
    const int border = GetSystemMetrics(SM_CXDLGFRAME);
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 200 - 2 * border);
    EXPECT_EQ(client.bottom, 100 - 2 * border - caption);
    POINT p{0, 0};
    ClientToScreen(child, &p);
    // The child's place counts from the parent's client area, so the parent's border, and
    // downwards the caption too, come on top of (10, 20).
    EXPECT_EQ(p.x, 100 + border + 10);
    EXPECT_EQ(p.y, 50 + border + caption + 20);
    ScreenToClient(w, &p);
    EXPECT_EQ(p.x, 10);
    POINT pts[2] = {{0, 0}, {1, 1}};
    // The result packs the shift applied to the points, x in the low word and y in the high: (1,
    // 1) moves by (10, 20) to (11, 21).
    const int shift = MapWindowPoints(child, w, pts, 2);
    EXPECT_EQ(pts[1].x, 11);
    EXPECT_EQ(LOWORD(shift), 10);
    EXPECT_EQ(HIWORD(shift), 20);
    Recorder::Get().Reset();
    EXPECT_TRUE(MoveWindow(child, 5, 6, 70, 80, TRUE));
    EXPECT_EQ(Got(child), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_NCCALCSIZE,
                                             WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}));
    EXPECT_EQ(Of(WM_SIZE).front().lParam, MAKELPARAM(70, 80));
    EXPECT_EQ(Of(WM_MOVE).front().lParam, MAKELPARAM(5, 6));
    // WM_NCHITTEST takes screen coordinates. Three pixels below the top border is caption; x = 100
    // is the window's first column, a border that cannot size since the style has no thick frame;
    // 99 is already outside.
    EXPECT_EQ(SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(150, 50 + border + 3)), HTCAPTION);
    EXPECT_EQ(SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(150, 52 + caption + 20)), HTCLIENT);
    EXPECT_EQ(SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(100, 100)), HTBORDER);
    EXPECT_EQ(SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(99, 100)), HTNOWHERE);
}

}  // namespace
}  // namespace zeq::ui::test
