#include "platform/win32/debugapi.h"

#include <string>
#include <vector>

#include "platform/base/trace.h"
#include "platform/win32/nls.h"
#include "platform/win32/threads.h"

namespace {

const zeq::TraceTag kTag("win32.debug");
const zeq::TraceTag kBeepTag("win32.beep");

// The ANSI text as UTF-8, without one trailing line feed.
std::string ToUtf8Line(LPCSTR text) {
    std::string ansi(text);
    if (!ansi.empty() && ansi.back() == '\n') {
        ansi.pop_back();
    }
    if (ansi.empty()) {
        return ansi;
    }
    const int length = static_cast<int>(ansi.size());
    std::vector<WCHAR> wide(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0)));
    const int units = MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, wide.data(), static_cast<int>(wide.size()));
    std::string utf8(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    return utf8;
}

}  // namespace

VOID WINAPI OutputDebugStringA(LPCSTR text) {
    if (text != nullptr) {
        ZEQ_TRACE(kTag, "%s", ToUtf8Line(text).c_str());
    }
}

BOOL WINAPI Beep(DWORD frequency, DWORD duration) {
    if (frequency < 37 || frequency > 32767) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ZEQ_TRACE(kBeepTag, "beep %lu Hz %lu ms", static_cast<unsigned long>(frequency), static_cast<unsigned long>(duration));
    Sleep(duration);
    return TRUE;
}
