#pragma once
// A shown parent window on the virtual clock, with the common controls registered, for the
// controls' tests; clicks and keys go in through the input injector.
#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "platform/mfc/afxcmn.h"
#include "platform/ui/input_injector.h"

namespace zeq::hemi::test {

inline constexpr char kParentClass[] = "HemiTestParent";

class ControlsTest : public testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX init{sizeof init, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = AfxGetInstanceHandle();
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kParentClass;
        ASSERT_NE(RegisterClassExA(&wc), 0);
        ASSERT_TRUE(m_parent.CreateEx(0, kParentClass, "", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                                      nullptr));
        Pump();
    }
    void TearDown() override {
        m_parent.DestroyWindow();
        AfxDeleteTempMap();
        EXPECT_TRUE(UnregisterClassA(kParentClass, AfxGetInstanceHandle()));
    }

    static void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // A click at a point of window's client area; clicks lie apart by more than a double click.
    void Click(const CWnd& window, CPoint point) {
        ::ClientToScreen(window.m_hWnd, &point);
        zeq::ui::InjectClick(point.x, point.y);
        Pump();
        m_clock->AdvanceMs(GetDoubleClickTime() + 1);
    }
    void Key(BYTE key) {
        zeq::ui::InjectKey(key, true);
        zeq::ui::InjectKey(key, false);
        Pump();
    }

    ScopedVirtualClock m_clock;
    CWnd m_parent;
};

}  // namespace zeq::hemi::test
