// The one-line text input.
#include "client/dialogs/TextInputDlg.h"

#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/dialogs/ModalSlot.h"
#include "client/dialogs/SmallDialogs.h"
#include "platform/ui/winuser.h"

namespace {

constexpr UiTextId kTextInputDlgTitleText = 127;
constexpr UiTextId kTextInputDlgLabelText = 126;

CModalSlot g_textInputSlot;

}  // namespace

CTextInputDlg::CTextInputDlg(CStr* result, HWND* windowPlace)
    : m_result(result), m_windowPlace(windowPlace) {}

INT_PTR CTextInputDlg::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    SetWindowTextA(hwnd, PoolText(kTextInputDlgTitleText));
    SetDlgItemTextA(hwnd, kLabel, PoolText(kTextInputDlgLabelText));
    SetOkAbortTexts(hwnd);
    SendDlgItemMessageA(hwnd, kEdit, EM_LIMITTEXT, kMaxText, 0);
    DataPool().AddPacketSubscriber(this, ID_MANAGEMENT_DISCONNECT_IND);
    if (m_windowPlace != nullptr) {
        *m_windowPlace = hwnd;
    }
    SetFocus(GetDlgItem(hwnd, kEdit));
    return FALSE;
}

INT_PTR CTextInputDlg::OnCommand(WPARAM wParam, LPARAM) {
    switch (LOWORD(wParam)) {
        case IDOK: {
            char text[kMaxText + 1] = {};
            GetDlgItemTextA(m_hWnd, kEdit, text, sizeof text);
            if (m_result != nullptr) {
                *m_result = text;
            }
            Close(1);
            return 1;
        }
        case IDCANCEL: Close(0); return 1;
        default: return 0;
    }
}

INT_PTR CTextInputDlg::OnPaket(WPARAM code, const void*) {
    return CancelOnDisconnect(m_hWnd, code);
}

INT_PTR CTextInputDlg::OnDestroy(WPARAM wParam, LPARAM lParam) {
    if (m_windowPlace != nullptr) {
        *m_windowPlace = nullptr;
    }
    return CBaseDialog::OnDestroy(wParam, lParam);
}

INT_PTR ShowTextInputDlg(HWND parent, CStr* result, HWND* window) {
    return g_textInputSlot.Show<CTextInputDlg>(parent, FALSE, result, window);
}
