// A DLL built as the suite's DLLs are: an export table with ordinals and a DllMain.
#include "platform/win32/dll.h"

namespace {

int g_attaches = 0;
int* g_detachFlag = nullptr;

}  // namespace

extern "C" {

int TestAdd(int a, int b) { return a + b; }
const char* TestName() { return "zeqtestdll"; }
int TestAttachCount() { return g_attaches; }
// The test's flag, set when the DLL sees its process detach.
void TestWatchDetach(int* flag) { g_detachFlag = flag; }

BOOL TestDllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ++g_attaches;
    } else if (reason == DLL_PROCESS_DETACH && g_detachFlag) {
        *g_detachFlag = 1;
    }
    return TRUE;
}

}  // extern "C"

static const ZEQ_DLL_EXPORT kExports[] = {
    ZEQ_EXPORT(1, TestAdd),
    ZEQ_EXPORT(5, TestName),
    ZEQ_EXPORT(6, TestAttachCount),
    ZEQ_EXPORT(7, TestWatchDetach),
};
ZEQ_DLL(TestDllMain, kExports)
