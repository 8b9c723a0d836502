// The window manager's message paths: a post and its retrieval within a thread, and a send to a
// window of another thread (two thread switches per message).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/base/machine.h"
#include "platform/ui/winuser.h"
#include "platform/win32/kernel_objects.h"
#include "platform/win32/synch.h"
#include "platform/win32/threads.h"

namespace {

// A machine of its own for the run, removed at exit.
struct BenchMachine {
    BenchMachine() {
        char pattern[] = "/tmp/zeq-ui-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        zeq::SetMachineRoot(root);
    }
    ~BenchMachine() {
        zeq::win32::RemoveMachineObjects(root.string());
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
};
BenchMachine g_machine;

LRESULT CALLBACK Echo(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    return m == WM_USER ? static_cast<LRESULT>(wp) : DefWindowProcA(w, m, wp, lp);
}

HWND MakeWindow() {
    static const ATOM atom = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = Echo;
        wc.lpszClassName = "BenchEcho";
        return RegisterClassA(&wc);
    }();
    return CreateWindowExA(0, MAKEINTATOM(atom), "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                           nullptr);
}

void BM_PostAndPeek(benchmark::State& state) {
    HWND w = MakeWindow();
    MSG msg;
    for (auto _ : state) {
        PostMessageA(w, WM_USER, 1, 0);
        PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
        benchmark::DoNotOptimize(DispatchMessageA(&msg));
    }
    DestroyWindow(w);
}
BENCHMARK(BM_PostAndPeek);

void BM_SendAcrossThreads(benchmark::State& state) {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND w = nullptr;
    DWORD tid = 0;
    std::thread receiver([&] {
        w = MakeWindow();
        tid = GetCurrentThreadId();
        SetEvent(ready);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageA(&msg);
        }
        DestroyWindow(w);
    });
    WaitForSingleObject(ready, INFINITE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SendMessageA(w, WM_USER, 1, 0));
    }
    PostThreadMessageA(tid, WM_QUIT, 0, 0);
    receiver.join();
    CloseHandle(ready);
}
BENCHMARK(BM_SendAcrossThreads);

}  // namespace
