#pragma once
// Dialogs of the test resources run modeless on the test's thread with a recording dialog
// procedure, and keys pressed into them through the input devices' path.
#include <functional>
#include <map>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"

namespace zeq::ui::test {

// The dialog procedure of the tests: records what it gets and hands each message to the test's
// handler for it (FALSE when there is none).
struct DialogLog {
    using Handler = std::function<INT_PTR(HWND, WPARAM, LPARAM)>;
    std::map<UINT, Handler> handlers;
    std::vector<std::pair<UINT, WPARAM>> got;  // message and wParam

    // The ids of the WM_COMMANDs with that notification code.
    std::vector<int> Commands(WORD code = BN_CLICKED) const {
        std::vector<int> ids;
        for (const auto& [message, wParam] : got) {
            if (message == WM_COMMAND && HIWORD(wParam) == code) {
                ids.push_back(LOWORD(wParam));
            }
        }
        return ids;
    }
};
inline DialogLog* g_log = nullptr;

inline INT_PTR CALLBACK TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    g_log->got.emplace_back(message, wParam);
    auto it = g_log->handlers.find(message);
    return it == g_log->handlers.end() ? FALSE : it->second(dialog, wParam, lParam);
}

inline HINSTANCE Module() {
    return GetModuleHandleA(nullptr);
}

class Dialogs : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
        PumpPending();
        g_log = &m_log;
    }
    void TearDown() override {
        for (BYTE key : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
            InjectKey(key, false);
        }
        if (m_dialog && IsWindow(m_dialog)) {
            DestroyWindow(m_dialog);
        }
        PumpPending();
        g_log = nullptr;
        UiTest::TearDown();
    }

    // The keyboard test dialog, modeless.
    HWND Open(int id = 100, LPARAM param = 0) {
        m_dialog = CreateDialogParamA(Module(), MAKEINTRESOURCEA(id), nullptr, TestDialogProc, param);
        PumpDialog();
        return m_dialog;
    }
    // What a modeless dialog's message loop does.
    void PumpDialog() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageA(m_dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    }
    void Press(BYTE key, bool shift = false) {
        if (shift) {
            InjectKey(VK_SHIFT, true);
        }
        InjectKey(key, true);
        InjectKey(key, false);
        if (shift) {
            InjectKey(VK_SHIFT, false);
        }
        PumpDialog();
    }
    int FocusId() const { return GetDlgCtrlID(GetFocus()); }

    ScopedVirtualClock m_clock;
    DialogLog m_log;
    HWND m_dialog = nullptr;
};

}  // namespace zeq::ui::test
