// The export table of zeqcsock: every call of the utility interface by name.
#include <cstdlib>

#include "lib/shared/zeqcsock/zeqcsock.h"

extern "C" void cbcontext_free(void* pointer) { std::free(pointer); }

namespace {

const ZEQ_DLL_EXPORT kExports[] = {
    ZEQ_EXPORT(1, cmmap_mapmem),
    ZEQ_EXPORT(2, cmmap_lock),
    ZEQ_EXPORT(3, cmmap_unlock),
    ZEQ_EXPORT(4, cmmap_unmap),
    ZEQ_EXPORT(5, csem_alloc),
    ZEQ_EXPORT(6, csem_free),
    ZEQ_EXPORT(7, csem_p_nowait),
    ZEQ_EXPORT(8, csem_p_with_timeout),
    ZEQ_EXPORT(9, csem_v),
    ZEQ_EXPORT(10, cbcontext_free),
    ZEQ_EXPORT(11, setpgmname),
    ZEQ_EXPORT(12, debug_init_handles),
    ZEQ_EXPORT(13, debug_gethandle),
    ZEQ_EXPORT(14, debug_set),
    ZEQ_EXPORT(15, debugmsg),
    // A data export: GetProcAddress answers the variable's address.
    ZEQ_DLL_EXPORT{16, "bDebugOutput", reinterpret_cast<FARPROC>(&bDebugOutput)},
    ZEQ_EXPORT(17, errmsg),
    ZEQ_EXPORT(18, ctrlerrmsg),
    ZEQ_EXPORT(19, seterrlogmaxsize),
    ZEQ_EXPORT(20, setinfologmaxsize),
    ZEQ_EXPORT(21, regenumvalues),
    ZEQ_EXPORT(22, cmmap_lock_recovering),
    ZEQ_EXPORT(23, cmmap_member_signalable),
    ZEQ_EXPORT(24, dns_getservers),
    ZEQ_EXPORT(25, dns_setservers),
};

}  // namespace

ZEQ_DLL(nullptr, kExports)
