// Hooks of a thread: the CBT hook's say over windows, the chain and its order, the mouse and
// keyboard hooks on the way of input, the hook after sent messages, message filters.
#include <functional>

#include "platform/ui/input_injector.h"
#include "platform/ui/tests/ui_test_support.h"

namespace zeq::ui::test {
namespace {

// Hook procedures are plain functions; each calls what the test put here.
struct HookCalls {
    // Must hold a callable before anything makes the matching hook fire, as calling an empty
    // std::function throws. The tests install the hook and fill this in right after, because the
    // lambdas need the handle that installing returns.
    std::function<LRESULT(int, WPARAM, LPARAM)> first;
    std::function<LRESULT(int, WPARAM, LPARAM)> second;
};
// A hook procedure is a bare function pointer with no room for user data, so the lambdas and what
// they capture reach it through this global.
HookCalls g_hooks;

LRESULT CALLBACK FirstHook(int code, WPARAM wp, LPARAM lp) {
    return g_hooks.first(code, wp, lp);
}
LRESULT CALLBACK SecondHook(int code, WPARAM wp, LPARAM lp) {
    return g_hooks.second(code, wp, lp);
}

class Hooks : public UiTest {
protected:
    // Installs for the calling thread alone. The module may be null because the procedure lives in
    // this process and a thread id is given; with thread id 0 the call is refused, as a later test
    // shows.
    HHOOK Hook(int type, HOOKPROC proc) {
        HHOOK h = SetWindowsHookExA(type, proc, nullptr, GetCurrentThreadId());
        EXPECT_NE(h, nullptr);
        m_hooks.push_back(h);
        return h;
    }
    void TearDown() override {
        // By now the test body has returned and the locals its lambdas captured by reference are
        // gone, so the hooks come out before the lambdas are cleared and before the base class
        // tears down. A hook the test removed itself is simply tried again, its result ignored.
        for (HHOOK h : m_hooks) {
            UnhookWindowsHookEx(h);
        }
        g_hooks = HookCalls{};
        UiTest::TearDown();
    }
    std::vector<HHOOK> m_hooks;
};

TEST_F(Hooks, TheCbtHookSeesAndMayRefuseWhatHappensToWindows) {
    std::vector<std::pair<int, std::string>> seen;
    int refuse = -1;
    HHOOK self = Hook(WH_CBT, FirstHook);
    // What wp and lp mean depends on the code. On creation the title comes from the CREATESTRUCT,
    // since the window has no text yet; for the other codes this test causes, wp is the window
    // itself.
    g_hooks.first = [&](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        if (code == HCBT_CREATEWND) {
            seen.emplace_back(code, reinterpret_cast<CBT_CREATEWNDA*>(lp)->lpcs->lpszName);
        } else {
            char title[32] = "";
            GetWindowTextA(reinterpret_cast<HWND>(wp), title, sizeof title);
            seen.emplace_back(code, title);
        }
        // Nonzero refuses the operation. HCBT codes start at 0, so refuse = -1 matches none and
        // lets everything pass.
        return code == refuse ? 1 : CallNextHookEx(self, code, wp, lp);
    };
    refuse = HCBT_CREATEWND;
    EXPECT_EQ(MakeAt(0, 0, 10, 10, WS_POPUP, nullptr, 0, "refused"), nullptr);
    EXPECT_TRUE(Recorder::Get().Log().empty());  // not even WM_NCCREATE
    refuse = -1;
    HWND w = MakeAt(0, 0, 10, 10, WS_POPUP, nullptr, 0, "box");
    // Made visible, so it becomes the active window. The activation and focus cases need another
    // window in that place.
    HWND other = MakeAt(20, 0, 10, 10, WS_POPUP | WS_VISIBLE, nullptr, 0, "other");
    struct Case {
        int code;
        std::function<bool()> act;
    } cases[] = {
        {HCBT_ACTIVATE, [&] { return SetActiveWindow(w) != nullptr; }},
        {HCBT_SETFOCUS, [&] { return SetFocus(w) != nullptr; }},
        {HCBT_MINMAX,
         [&] {
             ShowWindow(w, SW_MINIMIZE);
             return IsIconic(w) != FALSE;
         }},
        {HCBT_DESTROYWND, [&] { return DestroyWindow(w) != FALSE; }},
    };
    // Shows w without activating it. Were w active already, SetActiveWindow(w) would have nothing
    // to change and the first case would prove nothing.
    ShowWindow(w, SW_SHOWNA);
    for (const Case& c : cases) {
        refuse = c.code;
        // Every action yields true on success: SetActiveWindow and SetFocus return the previous
        // window, which is `other` here, and null when the hook refuses. The same w serves all
        // cases, so it has to outlive the refused destruction too.
        EXPECT_FALSE(c.act()) << c.code;
        EXPECT_TRUE(IsWindow(w));
    }
    EXPECT_EQ(GetActiveWindow(), other);
    refuse = -1;
    // Drops the entries of the refused attempts, so that the front entry is the first thing the
    // real destruction reports.
    seen.clear();
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_EQ(seen.front(), (std::pair<int, std::string>{HCBT_DESTROYWND, "box"}));
    EXPECT_EQ(seen.at(0).first, HCBT_DESTROYWND);
    EXPECT_EQ(seen[0].second, "box");
}

TEST_F(Hooks, TheNewestHookIsCalledFirstAndPassesOnToTheOlder) {
    std::vector<int> order;
    HHOOK older = Hook(WH_MSGFILTER, FirstHook);
    HHOOK newer = Hook(WH_MSGFILTER, SecondHook);
    g_hooks.first = [&](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        order.push_back(1);
        // The 1 ends the chain and comes back as TRUE from CallMsgFilterA. Any other code runs off
        // the end of the chain, which gives 0 and so FALSE.
        return code == MSGF_DIALOGBOX ? 1 : CallNextHookEx(older, code, wp, lp);
    };
    g_hooks.second = [&](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        order.push_back(2);
        // A hook that takes itself out keeps the chain going.
        UnhookWindowsHookEx(newer);
        // The handle is already unhooked here, yet the older hook must still be found from it
        // while this call is running.
        return CallNextHookEx(newer, code, wp, lp);
    };
    MSG msg{};
    EXPECT_TRUE(CallMsgFilterA(&msg, MSGF_DIALOGBOX));
    EXPECT_FALSE(CallMsgFilterA(&msg, MSGF_MENU));
    // The first filter call runs newer (2), then older (1). By the second call newer has removed
    // itself, which leaves a single 1.
    EXPECT_EQ(order, (std::vector<int>{2, 1, 1}));
    EXPECT_FALSE(UnhookWindowsHookEx(newer));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_HANDLE);
    EXPECT_EQ(CallNextHookEx(newer, 0, 0, 0), 0);
    // Thread id 0 asks for a hook on all threads, which needs a module to load the procedure from.
    EXPECT_EQ(SetWindowsHookExA(WH_CBT, FirstHook, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_HOOK_NEEDS_HMOD);
    EXPECT_EQ(SetWindowsHookExA(99, FirstHook, nullptr, GetCurrentThreadId()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_FILTER);
}

TEST_F(Hooks, MouseAndKeyboardHooksMayDropInput) {
    HWND w = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    PumpPending();
    std::vector<std::pair<WPARAM, HWND>> mouse;
    HHOOK m = Hook(WH_MOUSE, FirstHook);
    g_hooks.first = [&](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        const auto* info = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lp);
        mouse.emplace_back(wp, info->hwnd);
        // The window is a popup without a frame, so the click at (10, 10) can hit nothing but the
        // client area.
        EXPECT_EQ(info->wHitTestCode, static_cast<UINT>(HTCLIENT));
        return wp == WM_LBUTTONDOWN ? 1 : CallNextHookEx(m, code, wp, lp);
    };
    std::vector<int> keyCodes;
    Hook(WH_KEYBOARD, SecondHook);
    // wp is the virtual key code. Returning 0 lets the key through without calling on, as this is
    // the one keyboard hook the test installs.
    g_hooks.second = [&](int code, WPARAM wp, LPARAM) -> LRESULT {
        keyCodes.push_back(code);
        return wp == 'Q' ? 1 : 0;
    };
    Recorder::Get().Reset();
    InjectClick(10, 10);
    InjectKey('Q', true);
    InjectKey('W', true);
    MSG msg;
    EXPECT_TRUE(
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));  // the hooks see a peek as HC_NOREMOVE
    PumpPending();
    EXPECT_EQ(mouse.front(), (std::pair<WPARAM, HWND>{WM_MOUSEMOVE, w}));
    std::vector<UINT> got;
    // Collects message numbers for the mouse but the key code for WM_KEYDOWN, so that a surviving
    // W can be told from a Q.
    for (const Received& r : Recorder::Get().Log()) {
        if (r.message == WM_LBUTTONDOWN || r.message == WM_LBUTTONUP || r.message == WM_KEYDOWN) {
            got.push_back(r.message == WM_KEYDOWN ? static_cast<UINT>(r.wParam) : r.message);
        }
    }
    EXPECT_EQ(got,
              (std::vector<UINT>{WM_LBUTTONUP, 'W'}));  // the button-down and the Q were dropped
    // One call for each key as it is taken from the queue; the dropped Q is reported as well. The
    // peek stopped at the mouse move, which was first in line, so no key was seen with
    // HC_NOREMOVE.
    EXPECT_EQ(keyCodes, (std::vector<int>{HC_ACTION, HC_ACTION}));
    EXPECT_EQ(std::count(mouse.begin(), mouse.end(), std::pair<WPARAM, HWND>{WM_MOUSEMOVE, w}),
              2);  // peeked, taken
}

TEST_F(Hooks, TheReturnHookSeesSentMessagesOnly) {
    HWND w = MakeAt(0, 0, 50, 50, WS_POPUP);
    std::vector<std::pair<UINT, LRESULT>> seen;
    Hook(WH_CALLWNDPROCRET, FirstHook);
    g_hooks.first = [&](int, WPARAM, LPARAM lp) -> LRESULT {
        // This hook runs after the window procedure has returned, which is why lResult can hold
        // its answer.
        const auto* info = reinterpret_cast<const CWPRETSTRUCT*>(lp);
        // MoveWindow sends more than WM_MOVE, so the filter keeps the expected list to the two
        // messages of interest.
        if (info->hwnd == w && (info->message == WM_MOVE || info->message == WM_USER)) {
            seen.emplace_back(info->message, info->lResult);
        }
        return 0;
    };
    Recorder::Get().On(WM_USER, [](HWND, WPARAM, LPARAM) -> LRESULT { return 42; });
    MoveWindow(w, 5, 5, 50, 50, FALSE);
    SendMessageA(w, WM_USER, 0, 0);
    // Posted, so it reaches the window through dispatch and not through a send. If the hook saw
    // it, `seen` would end with a second {WM_USER, 42}.
    PostMessageA(w, WM_USER, 0, 0);
    PumpPending();
    EXPECT_EQ(seen, (std::vector<std::pair<UINT, LRESULT>>{{WM_MOVE, 0}, {WM_USER, 42}}));
}

}  // namespace
}  // namespace zeq::ui::test
