// "COMCTL32.DLL" as programs load it to ask which common controls they have (DllGetVersion). The
// controls themselves are the window manager's (InitCommonControlsEx): flat toolbars with hot and
// disabled image lists, list views with label and info tips, no visual styles, so the version is
// the last one before those.
#include "platform/ui/commctrl.h"
#include "platform/ui/objbase.h"

namespace {

constexpr DWORD kMajorVersion = 5;
constexpr DWORD kMinorVersion = 82;
constexpr DWORD kPlatformWindowsNt = 2;

HRESULT CALLBACK DllGetVersion(DLLVERSIONINFO* info) {
    if (!info) {
        return E_POINTER;
    }
    if (info->cbSize != sizeof(DLLVERSIONINFO)) {
        return E_INVALIDARG;
    }
    info->dwMajorVersion = kMajorVersion;
    info->dwMinorVersion = kMinorVersion;
    info->dwBuildNumber = 0;
    info->dwPlatformID = kPlatformWindowsNt;
    return S_OK;
}

}  // namespace

static const ZEQ_DLL_EXPORT kExports[] = {
    ZEQ_EXPORT(1, DllGetVersion),
};
ZEQ_DLL_NAMED("COMCTL32", nullptr, kExports)
