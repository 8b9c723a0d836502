// The relay's hooks into the fax and DTMF emulation and the number filter: no connection is
// emulated and no number blocked yet.
#include "drivers/cip/CipEmulation.h"

BOOLEAN Cip_BlockOutgoing(CipConnection&, const CapiMessageState&) {
    return FALSE;
}

BOOLEAN Cip_BlockIncoming(CipConnection&, const CapiMessageState&) {
    return FALSE;
}

USHORT Cip_RewriteFaxProtocols(CipConnection&, PUCHAR) {
    return 0;
}

VOID Cip_MarkDtmf(CipConnection&) {}

VOID Cip_StopEmulation(CipConnection&) {}

BOOLEAN Cip_Emulate(CipConnection&, PUCHAR, BOOLEAN) {
    return FALSE;
}
