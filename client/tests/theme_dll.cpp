// A theme library for the tests: EnableThemeDialogTexture records its arguments and answers a
// value made from the flags, so that a test sees the call and its result pass through.
#include "platform/ui/windef.h"
#include "platform/win32/dll.h"

namespace {
HWND g_window = nullptr;
DWORD g_flags = 0;
}  // namespace

extern "C" {

HRESULT WINAPI EnableThemeDialogTexture(HWND window, DWORD flags) {
    g_window = window;
    g_flags = flags;
    return static_cast<HRESULT>(0x100 + flags);
}

HWND WINAPI LastThemeWindow() {
    return g_window;
}

DWORD WINAPI LastThemeFlags() {
    return g_flags;
}

}  // extern "C"

static const ZEQ_DLL_EXPORT kExports[] = {
    ZEQ_EXPORT(1, EnableThemeDialogTexture),
    ZEQ_EXPORT(2, LastThemeWindow),
    ZEQ_EXPORT(3, LastThemeFlags),
};
ZEQ_DLL(nullptr, kExports)
