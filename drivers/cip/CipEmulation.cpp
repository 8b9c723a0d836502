// The relay's hooks into the fax and DTMF emulation and the number filter: no connection is
// emulated and no number blocked yet.
#include "drivers/cip/CipEmulation.h"

#include "platform/base/byteorder.h"

namespace {

constexpr ULONG kClassAt = 16;
constexpr ULONG kClassNotHandled = 2;

}  // namespace

// No monitor request is served yet: the CONF says so by its class, with empty data.
VOID Cip_OnMonitorRequest(const UCHAR* request) {
    UCHAR conf[25];
    CopyBytes(conf, request, 24);
    zeq::WriteLe16(conf, sizeof conf);
    conf[5] = kCapi20Conf;
    zeq::WriteLe32(conf + kClassAt, kClassNotHandled);
    conf[24] = 0;
    CipFrame_Deliver(conf);
}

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
