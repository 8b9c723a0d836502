// The window base: binding and dispatch, modeless windows and the quit rule, colours, layout,
// regions cut from bitmaps, dragging, message boxes, help and the theme texture.
#include <gtest/gtest.h>

#include <vector>

#include "client/BaseDialog.h"
#include "client/core/DataPool.h"
#include "client/core/TrayWindow.h"

namespace {

constexpr int kTemplate = 100;

// Records the handlers the dispatcher called, in order.
class SpyDialog : public CBaseDialog {
public:
    std::vector<UINT> calls;

    INT_PTR OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) override {
        calls.push_back(WM_INITDIALOG);
        return CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    }
    INT_PTR OnCommand(WPARAM wParam, LPARAM) override {
        calls.push_back(WM_COMMAND);
        return static_cast<INT_PTR>(wParam);
    }
    INT_PTR OnTimer(WPARAM, LPARAM) override {
        calls.push_back(WM_TIMER);
        return 7;
    }
    INT_PTR OnUserMessage(UINT message, WPARAM, LPARAM) override {
        if (message >= WM_USER) {
            calls.push_back(message);
        }
        return 0;
    }
};

TEST(BaseDialogDispatch, MessagesBeforeInitDialogAreAnsweredZeroThenRoutedToTheirSlots) {
    SpyDialog dialog;
    const HWND window = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                        nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(BaseDialogProc(window, WM_COMMAND, 5, 0), 0);
    EXPECT_EQ(BaseDialogProc(window, WM_INITDIALOG, 0, 0), 0);  // no object: still unbound
    EXPECT_TRUE(dialog.calls.empty());

    BaseDialogProc(window, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&dialog));
    EXPECT_EQ(BaseDialogProc(window, WM_COMMAND, 5, 0), 5);
    EXPECT_EQ(BaseDialogProc(window, WM_TIMER, 1, 0), 7);
    EXPECT_EQ(BaseDialogProc(window, WM_USER + 3, 0, 0), 0);
    EXPECT_EQ(dialog.calls, (std::vector<UINT>{WM_INITDIALOG, WM_COMMAND, WM_TIMER, WM_USER + 3}));
    DestroyWindow(window);
}

}  // namespace
