// The export table of libzeqxpli.so and the library's load and unload.
#include "lib/access/xpli_context.h"
#include "lib/access/xpli_pnp.h"

namespace {

BOOL XpliDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        zeq::xpli::SetModule(instance);
        zeq::xpli::CreateContext();
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Unloaded: the PnP thread stops before the lists go.
        zeq::xpli::DestroyContext();
    } else if (reason == DLL_PROCESS_DETACH) {
        // The process ends: the program's other threads may still be inside a call (a signal
        // wait holds its application), so the objects stay for the process to reclaim.
        zeq::xpli::StopContext();
    }
    return TRUE;
}

const ZEQ_DLL_EXPORT kExports[] = {
    ZEQ_EXPORT(1, XPLI_REGISTER),
    ZEQ_EXPORT(2, XPLI_RELEASE),
    ZEQ_EXPORT(3, XPLI_PUT_MESSAGE),
    ZEQ_EXPORT(4, XPLI_GET_MESSAGE),
    ZEQ_EXPORT(5, XPLI_WAIT_FOR_SIGNAL),
    ZEQ_EXPORT(6, XPLI_GET_MANUFACTURER),
    ZEQ_EXPORT(7, XPLI_GET_VERSION),
    ZEQ_EXPORT(8, XPLI_GET_SERIAL_NUMBER),
    ZEQ_EXPORT(9, XPLI_GET_PROFILE),
    ZEQ_EXPORT(10, XPLI_PNP_ADD_IF_GUID),
    ZEQ_EXPORT(11, XPLI_PNP_REMOVE_IF_GUID),
    ZEQ_EXPORT(12, XPLI_PNP_ID_TO_GUID),
    ZEQ_EXPORT(13, XPLI_SET_SERVICE),
    ZEQ_EXPORT(14, XPLI_SERVICE_HANDLER),
    ZEQ_EXPORT(15, XPLI_REGISTER2),
};

}  // namespace

ZEQ_DLL(XpliDllMain, kExports)
