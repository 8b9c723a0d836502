#include "platform/base/clock.h"
#include "platform/ui/tests/ui_test_support.h"

namespace zeq::ui::test {
namespace {

class Timers : public UiTest {
protected:
    // The WM_TIMER ids retrievable now, removing them.
    static std::vector<WPARAM> DueTimers() {
        std::vector<WPARAM> ids;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
            ids.push_back(msg.wParam);
            DispatchMessageA(&msg);
        }
        return ids;
    }

    ScopedVirtualClock m_clock;
};

TEST_F(Timers, PeriodsOnTheClockCollapseIntoOneMessage) {
    HWND w = Make();
    EXPECT_EQ(SetTimer(w, 5, 100, nullptr), 5u);
    m_clock->AdvanceMs(99);
    EXPECT_TRUE(DueTimers().empty());
    m_clock->AdvanceMs(1);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.hwnd, w);
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.time, 100u);
    EXPECT_EQ(DueTimers(), std::vector<WPARAM>{5});
    EXPECT_TRUE(DueTimers().empty());
    m_clock->AdvanceMs(350);  // 200, 300 and 400 pass: one message
    EXPECT_EQ(DueTimers(), std::vector<WPARAM>{5});
    m_clock->AdvanceMs(49);
    EXPECT_TRUE(DueTimers().empty());
    m_clock->AdvanceMs(1);  // the period keeps its phase: 500
    EXPECT_EQ(DueTimers(), std::vector<WPARAM>{5});
    EXPECT_EQ(Recorder::Get().Messages(w), std::vector<UINT>(3, WM_TIMER));
}

TEST_F(Timers, SettingAgainRestartsAndKillingEndsAtOnce) {
    HWND w = Make();
    SetTimer(w, 1, 100, nullptr);
    SetTimer(w, 2, 0, nullptr);  // clamped to USER_TIMER_MINIMUM
    m_clock->AdvanceMs(60);
    SetTimer(w, 1, 100, nullptr);
    m_clock->AdvanceMs(60);
    EXPECT_EQ(DueTimers(), std::vector<WPARAM>{2});  // timer 1 restarted at 60
    m_clock->AdvanceMs(40);
    EXPECT_TRUE(KillTimer(w, 2));
    EXPECT_EQ(DueTimers(), std::vector<WPARAM>{1});
    m_clock->AdvanceMs(100);  // due again, then killed before it is retrieved
    EXPECT_TRUE(KillTimer(w, 1));
    EXPECT_TRUE(DueTimers().empty());
    EXPECT_FALSE(KillTimer(w, 1));
    EXPECT_EQ(m_clock->PendingTimers(), 0u);
}

TEST_F(Timers, WindowTimersBelongToTheWindowsThread) {
    WindowThread g(Pump);
    std::thread([&] {
        EXPECT_EQ(SetTimer(g.Window(), 1, 100, nullptr), 0u);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }).join();
    EXPECT_EQ(SetTimer(g.Window(), 1, 100, nullptr), 0u);
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x4242), 1, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    PostThreadMessageA(g.ThreadId(), WM_QUIT, 0, 0);
}

TEST_F(Timers, AWaitingThreadWakesForItsTimer) {
    HANDLE armed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WindowThread g([&](HWND w) {
        SetTimer(w, 9, 1000, nullptr);
        SetEvent(armed);
        MSG msg;
        EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
        EXPECT_EQ(msg.message, WM_TIMER);
        DispatchMessageA(&msg);
        KillTimer(w, 9);
    });
    WaitForSingleObject(armed, INFINITE);
    m_clock->AdvanceMs(1000);
    g.Join();
    EXPECT_EQ(Recorder::Get().Messages(g.Window()), std::vector<UINT>{WM_TIMER});
    CloseHandle(armed);
}

struct ProcCalls {
    static inline std::vector<std::pair<HWND, UINT_PTR>> calls;
    static VOID CALLBACK Proc(HWND w, UINT message, UINT_PTR id, DWORD) {
        EXPECT_EQ(message, WM_TIMER);
        calls.emplace_back(w, id);
    }
    static VOID CALLBACK Stranger(HWND w, UINT, UINT_PTR id, DWORD) {
        calls.emplace_back(w, id + 1000);
    }
};

TEST_F(Timers, TimerProceduresAndForgedTimerMessages) {
    ProcCalls::calls.clear();
    const UINT_PTR first = SetTimer(nullptr, 0, 10, ProcCalls::Proc);
    const UINT_PTR second = SetTimer(nullptr, 0, 20, ProcCalls::Proc);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(SetTimer(nullptr, first, 30, ProcCalls::Proc), first);  // restarts the existing one
    m_clock->AdvanceMs(30);
    EXPECT_EQ(DueTimers().size(), 2u);
    EXPECT_EQ(ProcCalls::calls,
              (std::vector<std::pair<HWND, UINT_PTR>>{{nullptr, first}, {nullptr, second}}));

    // A WM_TIMER posted by anybody with an address in lParam calls nothing that is not a timer's.
    HWND w = Make();
    ProcCalls::calls.clear();
    PostMessageA(w, WM_TIMER, first, reinterpret_cast<LPARAM>(&ProcCalls::Stranger));
    PostMessageA(nullptr, WM_TIMER, first, reinterpret_cast<LPARAM>(&ProcCalls::Stranger));
    PostMessageA(nullptr, WM_TIMER, first, reinterpret_cast<LPARAM>(&ProcCalls::Proc));
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
    // Only the last one, a live timer's own procedure under its own id, was called.
    EXPECT_EQ(ProcCalls::calls, (std::vector<std::pair<HWND, UINT_PTR>>{{nullptr, first}}));
    EXPECT_TRUE(Recorder::Get().Messages(w).empty());
    KillTimer(nullptr, first);
    KillTimer(nullptr, second);
}

}  // namespace
}  // namespace zeq::ui::test
