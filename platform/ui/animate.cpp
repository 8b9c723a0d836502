// AnimateWindow, and the export table by which programs find it in "USER32.DLL" at run time (this
// library answers to that name).
#include "platform/ui/winuser.h"

BOOL WINAPI AnimateWindow(HWND window, DWORD, DWORD flags) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool hide = (flags & AW_HIDE) != 0;
    const bool visible = (GetWindowLongPtrA(window, GWL_STYLE) & WS_VISIBLE) != 0;
    if (hide != visible) {
        SetLastError(ERROR_INVALID_PARAMETER);  // already in the state asked for
        return FALSE;
    }
    // No animation: the window is shown or hidden at once.
    UINT how = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER;
    how |= hide ? SWP_HIDEWINDOW | SWP_NOACTIVATE
                : SWP_SHOWWINDOW | ((flags & AW_ACTIVATE) ? 0 : SWP_NOACTIVATE);
    return SetWindowPos(window, nullptr, 0, 0, 0, 0, how);
}

static const ZEQ_DLL_EXPORT kExports[] = {
    ZEQ_EXPORT(1, AnimateWindow),
};
ZEQ_DLL_NAMED("USER32", nullptr, kExports)
