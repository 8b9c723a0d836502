// The verification wait dialog: it starts the verification of one address, counts the seconds
// down on timer 4712 and stops the verification when they run out, the user cancels or the
// search dialog asks; the service's confirmations and indication end it.
#include "client/dialogs/WaitDlg.h"

#include <cstdio>
#include <cstring>

#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/dialogs/ModalSlot.h"
#include "client/dialogs/SmallDialogs.h"
#include "platform/ui/winuser.h"

namespace {

constexpr UiTextId kWaitDlgTitleText = 130;
constexpr UiTextId kSecondText = 139;
constexpr UiTextId kSecondsText = 140;
constexpr UiTextId kRemainingFormat = 143;
constexpr UiTextId kStartVerificationText = 158;
constexpr UiTextId kVerifyingText = 334;
constexpr UiTextId kWaitingForStopText = 335;
constexpr UiTextId kNotAvailableFormat = 457;
constexpr int kDefaultWaitTime = 10;

// Offsets in the forwarded record (from its code field): the result, the call's address and the
// verified device's address in the indication's block.
constexpr size_t kResultOffset = 4;
constexpr size_t kAddressOffset = 8;
constexpr size_t kVerifiedAddressOffset = 32;

CModalSlot g_waitSlot;

DWORD ResultOf(const void* packet) {
    DWORD result = 0;
    std::memcpy(&result, static_cast<const BYTE*>(packet) + kResultOffset, sizeof result);
    return result;
}

// The current client's device handle, 0 without one.
DWORD CurrentDeviceHandle() {
    CClientRecord* client = DataPool().GetClientAt(0);
    return client != nullptr ? client->GetDeviceHandle() : 0;
}

}  // namespace

CWaitDlg::CWaitDlg(BYTE* answer, HWND* windowPlace, const BYTE* address, BOOL visible)
    : m_answer(answer),
      m_windowPlace(windowPlace),
      m_visible(visible),
      m_time(static_cast<int>(GetPrivateProfileIntA("Settings", "WaitVerifyTime",
                                                    kDefaultWaitTime, DataPool().GetIniPath()))) {
    m_address.Set(address);
}

INT_PTR CWaitDlg::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    if (m_visible) {
        SetWindowTextA(hwnd, PoolText(kWaitDlgTitleText));
        SetDlgItemTextA(hwnd, kInfoText, PoolText(kVerifyingText));
        char line[512];
        std::snprintf(line, sizeof line, "%s %s", PoolText(kRemainingFormat), m_address.ToString());
        SetDlgItemTextA(hwnd, kAddressText, line);
        SetDlgItemTextA(hwnd, IDCANCEL, PoolText(kAbortText));
        SetFocus(GetDlgItem(hwnd, IDCANCEL));
    }
    CDataPool& pool = DataPool();
    for (const DWORD code : {ID_START_VERIFY_CONF, ID_STOP_VERIFY_CONF, ID_VERIFY_IND,
                             ID_MANAGEMENT_DISCONNECT_IND}) {
        pool.AddPacketSubscriber(this, code);
    }
    // The caller learns of the window once it hears the service.
    if (m_windowPlace != nullptr) {
        *m_windowPlace = hwnd;
    }
    StartVerification();
    return FALSE;
}

void CWaitDlg::StartVerification() {
    const DWORD device = CurrentDeviceHandle();
    if (device == 0) {
        char text[512];
        std::snprintf(text, sizeof text, PoolText(kNotAvailableFormat),
                      PoolText(kStartVerificationText));
        MessageBox(text, PoolText(kProductText), MB_OK | MB_ICONINFORMATION);
        // Nothing was started: the dialog ends as one that could not start.
        PostMessageA(m_hWnd, WM_APP_WAIT_END, 0, 0);
        return;
    }
    if (m_address.IsZero()) {
        PostMessageA(m_hWnd, WM_APP_WAIT_END, 0, 0);
        return;
    }
    if (!m_visible) {
        SendDlgItemMessageA(m_hWnd, IDCANCEL, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        SendMessageA(m_hWnd, DM_SETDEFID, 0, 0);
        m_keepHidden = true;
        ShowWindow(m_hWnd, SW_HIDE);
    }
    // The countdown runs before it is shown: whoever reads the first number sees it running.
    SetTimer(m_hWnd, kTimer, kTimerPeriod, nullptr);
    ShowRemaining(m_time);
    DataPool().Pipe().StartVerify(device, &m_address);
}

void CWaitDlg::ShowRemaining(int seconds) {
    if (!m_visible) {
        Report(WM_APP_WAIT_REMAINING, seconds);
        return;
    }
    char text[128];
    std::snprintf(text, sizeof text, PoolText(seconds == 1 ? kSecondText : kSecondsText), seconds);
    SetDlgItemTextA(m_hWnd, kRemainingText, text);
}

void CWaitDlg::StopVerification() {
    KillTimer(m_hWnd, kTimer);
    ShowRemaining(0);
    if (m_visible) {
        SetDlgItemTextA(m_hWnd, kAddressText, PoolText(kWaitingForStopText));
    } else {
        Report(WM_APP_WAIT_STOPPING, 0);
    }
    const DWORD device = CurrentDeviceHandle();
    if (device == 0) {
        PostMessageA(m_hWnd, WM_APP_WAIT_END, 2, 0);
        return;
    }
    m_stopPending = true;
    DataPool().Pipe().StopVerify(device, &m_address);
}

void CWaitDlg::Report(UINT message, LPARAM lParam) {
    if (const HWND search = DataPool().GetWindow(CDataPool::kSearchDialog)) {
        PostMessageA(search, message, 0, lParam);
    }
}

INT_PTR CWaitDlg::OnTimer(WPARAM wParam, LPARAM) {
    if (wParam != kTimer) {
        return 0;
    }
    ++m_ticks;
    if (m_ticks <= m_time) {
        ShowRemaining(m_time - m_ticks);
    }
    // A countdown of 0 seconds or less stops at the first tick.
    if (m_ticks >= m_time) {
        StopVerification();
    }
    return 1;
}

INT_PTR CWaitDlg::OnCommand(WPARAM wParam, LPARAM) {
    const WORD command = LOWORD(wParam);
    if (command != IDOK && command != IDCANCEL) {
        return 0;
    }
    // During a pending stop the dialog waits for the service's confirmation.
    if (!m_stopPending) {
        StopVerification();
    }
    return 1;
}

void CWaitDlg::TakeAnswer(const void* packet) {
    if (m_answer != nullptr) {
        std::memcpy(m_answer, packet, kWaitAnswerSize);
    }
}

INT_PTR CWaitDlg::OnPaket(WPARAM code, const void* packet) {
    const auto* bytes = static_cast<const BYTE*>(packet);
    switch (code) {
        case ID_START_VERIFY_CONF:
            if (m_address.IsEqual(bytes + kAddressOffset)) {
                TakeAnswer(packet);
                if (ResultOf(packet) != 0) {
                    Close(2);
                }
            }
            break;
        case ID_STOP_VERIFY_CONF:
            m_stopPending = false;
            TakeAnswer(packet);
            if (m_answer != nullptr) {
                m_address.CopyTo(m_answer + kAddressOffset);
            }
            Close(2);
            break;
        case ID_VERIFY_IND:
            m_stopPending = false;
            if (m_address.IsEqual(bytes + kVerifiedAddressOffset)) {
                TakeAnswer(packet);
                Close(1);
            }
            break;
        case ID_MANAGEMENT_DISCONNECT_IND:
            m_stopPending = false;
            Close(2);
            break;
        default: break;
    }
    return 0;
}

INT_PTR CWaitDlg::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_APP_WAIT_PAUSE: KillTimer(m_hWnd, kTimer); return 1;
        case WM_APP_WAIT_RESUME: SetTimer(m_hWnd, kTimer, kTimerPeriod, nullptr); return 1;
        case WM_APP_WAIT_STOP: StopVerification(); return 1;
        case WM_APP_WAIT_END: Close(static_cast<INT_PTR>(wParam)); return 1;
        case WM_WINDOWPOSCHANGING:
            if (m_keepHidden) {
                auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
                position->flags &= ~SWP_SHOWWINDOW;
                position->flags |= SWP_NOACTIVATE | SWP_NOZORDER;
            }
            return 0;
        default: return CBaseDialog::OnUserMessage(message, wParam, lParam);
    }
}

INT_PTR CWaitDlg::OnDestroy(WPARAM wParam, LPARAM lParam) {
    KillTimer(m_hWnd, kTimer);
    if (m_windowPlace != nullptr) {
        *m_windowPlace = nullptr;
    }
    return CBaseDialog::OnDestroy(wParam, lParam);
}

INT_PTR ShowWaitDlg(HWND parent, BYTE* answer, HWND* window, const BYTE* address, BOOL destroy,
                    BOOL visible) {
    if (destroy) {
        return g_waitSlot.Cancel(WM_APP_WAIT_END, 2);
    }
    if (visible && g_waitSlot.ShowOpen()) {
        return 0;
    }
    if (answer != nullptr) {
        std::memset(answer, 0, kWaitAnswerSize);
    }
    CWaitDlg dialog(answer, window, address, visible);
    return g_waitSlot.Run(dialog, visible ? parent : nullptr, CWaitDlg::kTemplate);
}
