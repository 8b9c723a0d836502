// The library's start-up as an MFC extension library: at load it joins the loading program's
// resource chain (no application object needed, no window made), at unload it leaves every chain;
// a regular MFC library adds it to its own chain with InitZEQHEMIAsAnExtensionDLLToARegularMFCDLL.
#include "lib/shared/zeqhemi/extension.h"

namespace {

AFX_EXTENSION_MODULE g_zeqhemiModule{FALSE, nullptr, nullptr};

}  // namespace

BOOL ZeqhemiDllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (!AfxInitExtensionModule(g_zeqhemiModule, instance)) {
            return FALSE;
        }
        new CDynLinkLibrary(g_zeqhemiModule);  // owned by the program's module state
    } else if (reason == DLL_PROCESS_DETACH) {
        AfxTermExtensionModule(g_zeqhemiModule);
    }
    return TRUE;
}

CDynLinkLibrary* InitZEQHEMIAsAnExtensionDLLToARegularMFCDLL() { return new CDynLinkLibrary(g_zeqhemiModule); }
