// Both libraries export every call by name, as programs that load them bind them.
#include <gtest/gtest.h>

#include "lib/shared/zeqcsock/zeqcsock.h"
#include "platform/win32/windows.h"

namespace {

TEST(Exports, EveryCallByName) {
    struct Library {
        const char* name;
        std::vector<const char*> calls;
    };
    const Library libraries[] = {
        {"zeqcsock.dll",
         {"cmmap_mapmem", "cmmap_lock", "cmmap_unlock", "cmmap_unmap", "csem_alloc", "csem_free", "csem_p_nowait",
          "csem_p_with_timeout", "csem_v", "cbcontext_free", "setpgmname", "debug_init_handles", "debug_gethandle",
          "debug_set", "debugmsg", "bDebugOutput", "errmsg", "ctrlerrmsg", "seterrlogmaxsize", "setinfologmaxsize",
          "regenumvalues"}},
        {"zeqhemi.dll",
         {"CallPipeServer", "PipeServInit", "PipeServPoll", "PipeServExit", "MCallPipeServer", "MPipeServInit",
          "MPipeServPoll", "MPipeServExit", "MPipeHandlerAlive", "RPC_CreateClient", "RPC_CreateServer", "RPC_Call",
          "RPC_Poll", "RPC_Destroy", "ApplGroupSet", "ApplGroupDelete", "ApplGroupCreateTerminationObject",
          "ApplGroupFreeTerminationObject", "ApplGroupShouldTerminate", "ApplGroupTerminate",
          "InitZEQHEMIAsAnExtensionDLLToARegularMFCDLL"}},
    };
    for (const Library& library : libraries) {
        HMODULE dll = LoadLibraryA(library.name);
        ASSERT_NE(dll, nullptr) << library.name;
        for (const char* call : library.calls) {
            EXPECT_NE(GetProcAddress(dll, call), nullptr) << library.name << " " << call;
        }
        FreeLibrary(dll);
    }
    // The flag is data: its export is the variable itself.
    HMODULE csock = LoadLibraryA("zeqcsock");
    EXPECT_EQ(reinterpret_cast<int*>(GetProcAddress(csock, "bDebugOutput")), &bDebugOutput);
    FreeLibrary(csock);
}

}  // namespace
