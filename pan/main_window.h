#pragma once
// The PAN application's hidden window "Netagent" (dialog 102) and its message-queue thread: the
// registered messages by which other programs stop the application, ask it to check the stack
// link and make it read its debug switches again, and the system's power and session
// broadcasts. Programs of the machine reach it by broadcasting the registered messages
// (`netagent -stop`, `-dh`); a service's windows are there only for SYSTEM and Administrators.
#include <atomic>

#include "platform/ui/winuser.h"

namespace pan {

// The registered messages' names.
inline constexpr char kNetagentDown[] = "NETAGENT_DOWN";
inline constexpr char kNetagentDestroy[] = "NETAGENT_DESTROY";
inline constexpr char kNetagentStopping[] = "NETAGENT_STOPPING";
inline constexpr char kNetagentStopped[] = "NETAGENT_STOPPED";
inline constexpr char kNetagentCapiCheck[] = "NETAGENT_CAPI_CHECK";
inline constexpr char kDebugUpdate[] = "DEBUG_UPDATE";
// What the window answers NETAGENT_STOPPING.
inline constexpr LRESULT kStoppingAnswer = 12345;

// What the window's messages ask of the program (on the window's thread).
class MainWindowEvents {
public:
    virtual ~MainWindowEvents() = default;
    // NETAGENT_DOWN, NETAGENT_STOPPING: the peers told, then the program stops.
    virtual void StopAsked() = 0;
    // NETAGENT_CAPI_CHECK: the stack link is tried again soon.
    virtual void CapiCheck() = 0;
    virtual void DebugUpdate() = 0;
    // PBT_APMSUSPEND; returns once the main loop has let its connections go.
    virtual void Suspend() = 0;
    // The resume broadcasts.
    virtual void Resume() = 0;
    // WM_ENDSESSION(TRUE): the program stops; returns once it has.
    virtual void EndSession() = 0;
    // At the window's start and every 60 s: the local services probed, told to `window`.
    virtual void ProbeLocalServices(HWND window) = 0;
    // Every message of the window is offered (the probe's answers come this way).
    virtual void OfferMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

class MainWindow {
public:
    explicit MainWindow(MainWindowEvents& events) : m_events(events) {}
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow() { Destroy(); }

    // CreateMainWnd: registers the messages, starts the message-queue thread and waits up to
    // about 2 s for the window; false (logged) when it does not come.
    bool Create();
    // DestroyMainWnd: the window's loop ended, waiting up to 6 s for the window to go.
    void Destroy();
    // NETAGENT_STOPPED to the window that sent NETAGENT_STOPPING, or to every top-level window.
    void PostStopped();
    // The session is ending: NETAGENT_DESTROY is not posted to a window that is already going.
    void SessionEnding() { m_sessionEnding = true; }

private:
    static INT_PTR CALLBACK MainDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static DWORD WINAPI MessageQueueThread(LPVOID context);
    INT_PTR Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool HandlePowerBroadcast(WPARAM event);

    MainWindowEvents& m_events;
    UINT m_down = 0;
    UINT m_destroy = 0;
    UINT m_stopping = 0;
    UINT m_stopped = 0;
    UINT m_capiCheck = 0;
    UINT m_debugUpdate = 0;
    HANDLE m_thread = nullptr;
    std::atomic<HWND> m_window{nullptr};
    std::atomic<bool> m_windowGone{false};
    std::atomic<HWND> m_stopAsker{nullptr};  // the sender of NETAGENT_STOPPING
    std::atomic<bool> m_sessionEnding{false};
};

}  // namespace pan
