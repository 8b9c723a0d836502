// The click classification of the bitmap control: a click of either button is reported once the
// double-click time has passed without a second one, a double click at once.
#include "client/BaseCtrl.h"

namespace {

void Report(HWND hwnd, ClickCode code) {
    PostMessageA(GetParent(hwnd), WM_APP_CLICK,
                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                 reinterpret_cast<LPARAM>(hwnd));
}

bool Inside(HWND hwnd, LPARAM lParam) {
    RECT client{};
    GetClientRect(hwnd, &client);
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    return x >= client.left && x < client.right && y >= client.top && y < client.bottom;
}

void ReportAfterTimer(HWND hwnd, UINT_PTR timer, ClickCode code) {
    KillTimer(hwnd, timer);
    Report(hwnd, code);
}

}  // namespace

LRESULT ClassifyClick(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, BOOL detectDouble) {
    switch (message) {
        case WM_LBUTTONDOWN:
            SetCapture(hwnd);
            break;
        case WM_LBUTTONUP:
            // Only the release of a press this control captured ends a click: the release after
            // a double click (whose second press is WM_LBUTTONDBLCLK) would otherwise report a
            // single click behind the double one.
            if (GetCapture() != hwnd) {
                break;
            }
            ReleaseCapture();
            if (!Inside(hwnd, lParam)) {
                break;
            }
            if (detectDouble) {
                SetTimer(hwnd, kSingleLeftClickTimer, GetDoubleClickTime(), nullptr);
            } else {
                Report(hwnd, kClickLeft);
            }
            break;
        case WM_TIMER:
            if (wParam == kSingleLeftClickTimer) {
                ReportAfterTimer(hwnd, kSingleLeftClickTimer, kClickLeft);
            } else if (wParam == kSingleRightClickTimer) {
                ReportAfterTimer(hwnd, kSingleRightClickTimer, kClickRight);
            }
            break;
        case WM_LBUTTONDBLCLK:
            ReportAfterTimer(hwnd, kSingleLeftClickTimer, kClickLeftDouble);
            break;
        case WM_RBUTTONDOWN:
            SetTimer(hwnd, kSingleRightClickTimer, GetDoubleClickTime(), nullptr);
            break;
        case WM_RBUTTONDBLCLK:
            ReportAfterTimer(hwnd, kSingleRightClickTimer, kClickRightDouble);
            break;
        default:
            break;
    }
    return 0;
}
