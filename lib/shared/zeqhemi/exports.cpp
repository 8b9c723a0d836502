// The export table of zeqhemi's channels, application groups and extension-library entry: every
// call by name. The MFC classes are exported as the shared object's symbols.
#include "lib/shared/zeqhemi/extension.h"
#include "lib/shared/zeqhemi/zeqhemi.h"

namespace {

const ZEQ_DLL_EXPORT kExports[] = {
    ZEQ_EXPORT(1, CallPipeServer),
    ZEQ_EXPORT(2, PipeServInit),
    ZEQ_EXPORT(3, PipeServPoll),
    ZEQ_EXPORT(4, PipeServExit),
    ZEQ_EXPORT(5, MCallPipeServer),
    ZEQ_EXPORT(6, MPipeServInit),
    ZEQ_EXPORT(7, MPipeServPoll),
    ZEQ_EXPORT(8, MPipeServExit),
    ZEQ_EXPORT(9, MPipeHandlerAlive),
    ZEQ_EXPORT(10, RPC_CreateClient),
    ZEQ_EXPORT(11, RPC_CreateServer),
    ZEQ_EXPORT(12, RPC_Call),
    ZEQ_EXPORT(13, RPC_Poll),
    ZEQ_EXPORT(14, RPC_Destroy),
    ZEQ_EXPORT(15, ApplGroupSet),
    ZEQ_EXPORT(16, ApplGroupDelete),
    ZEQ_EXPORT(17, ApplGroupCreateTerminationObject),
    ZEQ_EXPORT(18, ApplGroupFreeTerminationObject),
    ZEQ_EXPORT(19, ApplGroupShouldTerminate),
    ZEQ_EXPORT(20, ApplGroupTerminate),
    ZEQ_EXPORT(21, InitZEQHEMIAsAnExtensionDLLToARegularMFCDLL),
};

}  // namespace

ZEQ_DLL(ZeqhemiDllMain, kExports)
