// A DLL built as the suite's DLLs are: an export table with ordinals and a DllMain.
#include <string>

#include "platform/win32/windows.h"

namespace {

int g_attaches = 0;
int* g_detachFlag = nullptr;
// A worker of the DLL's own, stopped by the DLL's detach as the suite's DLLs stop theirs; the
// detach then reports in the marker file whether the worker had ended.
HANDLE g_stop = nullptr;
HANDLE g_worker = nullptr;
std::string g_marker;

void StopWorkerAndReport() {
    SetEvent(g_stop);
    const bool ended = WaitForSingleObject(g_worker, 10000) == WAIT_OBJECT_0;
    HANDLE f = CreateFileA(g_marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    const std::string text = ended ? "worker-ended" : "worker-running";
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(f);
}

}  // namespace

extern "C" {

int TestAdd(int a, int b) { return a + b; }
const char* TestName() { return "zeqtestdll"; }
int TestAttachCount() { return g_attaches; }
// The test's flag, set when the DLL sees its process detach.
void TestWatchDetach(int* flag) { g_detachFlag = flag; }

void TestStartWorker(const char* markerPath) {
    g_marker = markerPath;
    g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_worker = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return WaitForSingleObject(g_stop, INFINITE); }, nullptr, 0, nullptr);
}

BOOL TestDllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ++g_attaches;
    } else if (reason == DLL_PROCESS_DETACH) {
        if (g_detachFlag) {
            *g_detachFlag = 1;
        }
        if (g_worker) {
            StopWorkerAndReport();
        }
    }
    return TRUE;
}

}  // extern "C"

static const ZEQ_DLL_EXPORT kExports[] = {
    ZEQ_EXPORT(1, TestAdd),
    ZEQ_EXPORT(5, TestName),
    ZEQ_EXPORT(6, TestAttachCount),
    ZEQ_EXPORT(7, TestWatchDetach),
    ZEQ_EXPORT(8, TestStartWorker),
};
ZEQ_DLL(TestDllMain, kExports)
