#include "pan/main_window.h"

#include "pan/pan_log.h"

namespace pan {
namespace {

constexpr WORD kDialogId = 102;
constexpr DWORD kAppearSteps = 19;  // of 100 ms
constexpr DWORD kGoneSteps = 30;    // of 200 ms
constexpr DWORD kDestroyDelayMs = 2000;
constexpr UINT_PTR kProbeTimer = 17;
constexpr UINT kProbeInterval = 60000;

UINT Register(const char* name) {
    const UINT message = RegisterWindowMessageA(name);
    PanTrace(LogInfo, "RegisterWindowMessage = %d", static_cast<int>(message));
    return message;
}

}  // namespace

bool MainWindow::Create() {
    if (m_thread != nullptr) {
        return true;
    }
    m_down = Register(kNetagentDown);
    m_destroy = Register(kNetagentDestroy);
    m_stopping = Register(kNetagentStopping);
    m_stopped = Register(kNetagentStopped);
    m_capiCheck = Register(kNetagentCapiCheck);
    m_debugUpdate = Register(kDebugUpdate);
    m_windowGone = false;
    m_thread = CreateThread(nullptr, 0, MessageQueueThread, this, 0, nullptr);
    if (m_thread == nullptr) {
        errmsg("CreateMainWnd: MessageQueueThread returns FALSE");
        return false;
    }
    for (DWORD i = 0; i < kAppearSteps && m_window.load() == nullptr && !m_windowGone; ++i) {
        Sleep(100);
    }
    return m_window.load() != nullptr;
}

void MainWindow::Destroy() {
    if (m_thread == nullptr) {
        return;
    }
    if (!m_sessionEnding && m_window.load() != nullptr) {
        PostMessageA(m_window, m_destroy, 0, 0);
    }
    DWORD step = 0;
    for (; step < kGoneSteps && !m_windowGone; ++step) {
        Sleep(200);
    }
    if (!m_windowGone) {
        errmsg("Timeout in destroying main window.");
    }
    WaitForSingleObject(m_thread, m_windowGone ? INFINITE : 0);
    CloseHandle(m_thread);
    m_thread = nullptr;
}

void MainWindow::PostStopped() {
    const UINT stopped = m_stopped != 0 ? m_stopped : RegisterWindowMessageA(kNetagentStopped);
    const HWND asker = m_stopAsker.load();
    if (!PostMessageA(asker != nullptr ? asker : HWND_BROADCAST, stopped, 0, 0)) {
        errmsg("Error: %lu PostMessage netagent_stopped", static_cast<unsigned long>(GetLastError()));
    }
}

DWORD WINAPI MainWindow::MessageQueueThread(LPVOID context) {
    auto* self = static_cast<MainWindow*>(context);
    const HWND window = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kDialogId), nullptr,
                                           MainDlgProc, reinterpret_cast<LPARAM>(self));
    if (window == nullptr) {
        errmsg("CreateDialog failed, %lu", static_cast<unsigned long>(GetLastError()));
        self->m_windowGone = true;
        return 1;
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    Sleep(kDestroyDelayMs);
    DestroyWindow(window);
    PanTrace(LogInfo, "MessageQueueThread exited");
    return 0;
}

INT_PTR CALLBACK MainWindow::MainDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(window, DWLP_USER, lParam);
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(window, DWLP_USER));
    return self != nullptr ? self->Handle(window, message, wParam, lParam) : FALSE;
}

INT_PTR MainWindow::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == m_down || message == m_stopping) {
        if (message == m_stopping) {
            PanTrace(LogInfo, "Rcv: netagent_stopping");
            m_stopAsker = reinterpret_cast<HWND>(lParam);
            SetWindowLongPtrA(window, DWLP_MSGRESULT, kStoppingAnswer);
        }
        PanTrace(LogInfo, "MainDlgProc: stopping...");
        m_events.StopAsked();
        return TRUE;
    }
    if (message == m_destroy) {
        PostQuitMessage(0);
        return TRUE;
    }
    if (message == m_capiCheck) {
        m_events.CapiCheck();
        return TRUE;
    }
    if (message == m_debugUpdate) {
        m_events.DebugUpdate();
        return TRUE;
    }
    m_events.OfferMessage(window, message, wParam, lParam);
    switch (message) {
    case WM_INITDIALOG:
        m_window = window;
        PanLog_Sweep(440, 870);
        SetTimer(window, kProbeTimer, kProbeInterval, nullptr);
        m_events.ProbeLocalServices(window);
        return TRUE;
    case WM_TIMER:
        if (wParam == kProbeTimer) {
            m_events.ProbeLocalServices(window);
        }
        return TRUE;
    case WM_QUERYENDSESSION:
        PanTrace(LogInfo, "MainDlgProc: WM_QUERYENDSESSION");
        return FALSE;
    case WM_ENDSESSION:
        if (wParam != FALSE) {
            m_sessionEnding = true;
            m_events.EndSession();
        }
        return TRUE;
    case WM_POWERBROADCAST:
        PanTrace(LogInfo, "Got WM_POWERBROADCAST wParam=%u(0x%x) lParam=%u(0x%x)", static_cast<unsigned>(wParam),
                 static_cast<unsigned>(wParam), static_cast<unsigned>(lParam), static_cast<unsigned>(lParam));
        SetWindowLongPtrA(window, DWLP_MSGRESULT, TRUE);
        return HandlePowerBroadcast(wParam);
    case WM_DESTROY:
        m_window = nullptr;
        m_windowGone = true;
        return FALSE;
    default:
        return FALSE;
    }
}

bool MainWindow::HandlePowerBroadcast(WPARAM event) {
    switch (event) {
    case PBT_APMQUERYSUSPEND:
        return true;
    case PBT_APMSUSPEND:
        m_events.Suspend();
        return true;
    case PBT_APMRESUMECRITICAL:
    case PBT_APMRESUMESUSPEND:
    case PBT_APMRESUMESTANDBY:
    case PBT_APMRESUMEAUTOMATIC:
        m_events.Resume();
        return true;
    default:
        return false;
    }
}

}  // namespace pan
