#pragma once
// A hardware controller that accepts every request, and the controller glue's add of controller 0
// through the core's Control: what the benchmark and the fuzzer run the core on.
#include "os/CapiCore.h"
#include "platform/base/handle_table.h"

namespace zeq::os::test {

class AcceptingController : public CCtlrInterface {
public:
    AcceptingController() { Register(0); }
    ULONG InterfaceNotify(ULONG) override { return 0; }
    ULONG PostStackRequest(ULONG) override { return 0; }
    ULONG PostApplRequest(ULONG, ULONG, ULONG, ULONG, ULONG) override { return 0; }
    VOID SetState(ULONG) override {}
};

// Adds controller 0 with a small configuration block; answers the result word.
inline ULONG AddControllerByControl(CCapiManager* core) {
    UCHAR configuration[12] = {1, 2, 3};
    const ULONG handle = RegisterAddress(configuration);
    UCHAR block[kAddBlockSize] = {};
    WriteLe32(block + 16, sizeof(configuration));
    WriteLe32(block + 20, handle);
    CCapiBuffer buffer(sizeof(block)), second(sizeof(configuration));
    CapiControlRequest add{&buffer,     &second,       0,    kControlControllers,
                           kControlAdd, sizeof(block), block};
    core->Control(&add);
    ReleaseHandle(handle);
    return ReadLe32(block + 24);
}

}  // namespace zeq::os::test
