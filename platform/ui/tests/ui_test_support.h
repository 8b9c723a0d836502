#pragma once
// A window class whose procedure records every message it receives (and on which thread) and
// lets a test answer chosen messages itself; a thread that runs a window of its own.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/winuser.h"
#include "platform/win32/synch.h"
#include "platform/win32/threads.h"

namespace zeq::ui::test {

struct Received {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
};

class Recorder {
public:
    using Handler = std::function<LRESULT(HWND, WPARAM, LPARAM)>;

    static Recorder& Get() {
        static Recorder recorder;
        return recorder;
    }
    static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        return Get().Receive(w, m, wp, lp);
    }

    void Reset() {
        std::lock_guard lk(m_lock);
        m_log.clear();
        m_handlers.clear();
    }
    void On(UINT message, Handler handler) {
        std::lock_guard lk(m_lock);
        m_handlers[message] = std::move(handler);
    }
    std::vector<Received> Log() {
        std::lock_guard lk(m_lock);
        return m_log;
    }
    // The messages received, in order, leaving out those of creation and destruction (and the
    // frame's size, which creation asks for).
    std::vector<UINT> Messages(HWND window = nullptr) {
        std::vector<UINT> out;
        for (const Received& r : Log()) {
            if ((!window || r.window == window) && r.message != WM_NCCREATE &&
                r.message != WM_NCCALCSIZE && r.message != WM_CREATE && r.message != WM_DESTROY &&
                r.message != WM_NCDESTROY) {
                out.push_back(r.message);
            }
        }
        return out;
    }

private:
    LRESULT Receive(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        Handler handler;
        {
            std::lock_guard lk(m_lock);
            m_log.push_back(Received{w, m, wp, lp, GetCurrentThreadId()});
            auto it = m_handlers.find(m);
            if (it != m_handlers.end()) {
                handler = it->second;
            }
        }
        return handler ? handler(w, wp, lp) : DefWindowProcA(w, m, wp, lp);
    }

    std::mutex m_lock;
    std::vector<Received> m_log;
    std::map<UINT, Handler> m_handlers;
};

inline constexpr char kTestClass[] = "ZeqTestWindow";
// The same procedure with a background brush (the window colour) and double clicks.
inline constexpr char kPaintedClass[] = "ZeqPaintedWindow";

// Registers the recording classes for the test and unregisters them afterwards.
class UiTest : public testing::Test {
protected:
    void SetUp() override {
        Recorder::Get().Reset();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Recorder::Proc;
        wc.cbWndExtra = 16;
        wc.lpszClassName = kTestClass;
        ASSERT_NE(RegisterClassExA(&wc), 0);
        wc.style = CS_DBLCLKS;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kPaintedClass;
        ASSERT_NE(RegisterClassExA(&wc), 0);
    }
    void TearDown() override {
        for (HWND w : m_windows) {
            if (IsWindow(w)) {
                DestroyWindow(w);
            }
        }
        EXPECT_TRUE(UnregisterClassA(kTestClass, nullptr));
        EXPECT_TRUE(UnregisterClassA(kPaintedClass, nullptr));
        Recorder::Get().Reset();
    }

    HWND Make(HWND parent = nullptr, DWORD style = 0, LPCSTR title = "", LPVOID param = nullptr) {
        return Keep(CreateWindowExA(0, kTestClass, title, style, 0, 0, 200, 150, parent, nullptr,
                                    nullptr, param));
    }
    // A window of the painted class at a place of its own.
    HWND MakeAt(int x, int y, int width, int height, DWORD style, HWND parent = nullptr,
                DWORD exStyle = 0, LPCSTR title = "") {
        return Keep(CreateWindowExA(exStyle, kPaintedClass, title, style, x, y, width, height,
                                    parent, nullptr, nullptr, nullptr));
    }
    HWND Keep(HWND w) {
        if (w) {
            m_windows.push_back(w);
        }
        return w;
    }

private:
    std::vector<HWND> m_windows;
};

// Handles what the calling thread's queue holds, paint included, until it is empty.
inline void PumpPending() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// A window's messages as the recorder saw them, in order (creation's too).
inline std::vector<UINT> AllMessages(HWND window) {
    std::vector<UINT> out;
    for (const Received& r : Recorder::Get().Log()) {
        if (r.window == window) {
            out.push_back(r.message);
        }
    }
    return out;
}

// A thread with a window of its own: it makes the window, tells the test, runs `loop` and
// destroys the window (if still there) when the loop returns.
class WindowThread {
public:
    explicit WindowThread(std::function<void(HWND)> loop)
        : m_ready(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_thread([this, loop = std::move(loop)] {
              m_threadId = GetCurrentThreadId();
              m_window = CreateWindowExA(0, kTestClass, "worker", 0, 0, 0, 10, 10, nullptr, nullptr,
                                         nullptr, nullptr);
              SetEvent(m_ready);
              loop(m_window);
              if (IsWindow(m_window)) {
                  DestroyWindow(m_window);
              }
          }) {
        WaitForSingleObject(m_ready, INFINITE);
    }
    ~WindowThread() {
        Join();
        CloseHandle(m_ready);
    }
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    HWND Window() const { return m_window; }
    DWORD ThreadId() const { return m_threadId; }

private:
    HANDLE m_ready;
    HWND m_window = nullptr;
    DWORD m_threadId = 0;
    std::thread m_thread;
};

// A message loop until WM_QUIT.
inline void Pump(HWND) {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageA(&msg);
    }
}

}  // namespace zeq::ui::test
