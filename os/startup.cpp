// Static initialisers, exit functions and the processor-pinning flag.
#include "os/startup.h"

#include "os/flavour.h"

UCHAR g_processorPinning = 0;

namespace {

constexpr LONG kMaxExitFunctions = 100;

ExitFunction g_exitFunctions[kMaxExitFunctions];
LONG g_exitFunctionCount = 0;

VOID InitProcessorPinning() {
    g_processorPinning = KeNumberProcessors > 1 ? 1 : 0;
}

// The library's own initialisers, run before the driver's.
const StaticInitialiser kLibraryInitialisers[] = {InitProcessorPinning, InitWdmFlavour};

}  // namespace

// The driver's table: the section the linker gathers from every ZEQ_STATIC_INITIALISER, bounded
// by the symbols it defines for it (absent when the driver has none).
extern const StaticInitialiser __start_zeq_static_init[]
    __attribute__((weak, visibility("hidden")));
extern const StaticInitialiser __stop_zeq_static_init[] __attribute__((weak, visibility("hidden")));

LONG RegisterExitFunction(ExitFunction function) {
    if (g_exitFunctionCount >= kMaxExitFunctions) {
        return -1;
    }
    g_exitFunctions[g_exitFunctionCount++] = function;
    return 0;
}

VOID RunExitFunctions() {
    while (g_exitFunctionCount > 0) {
        g_exitFunctions[--g_exitFunctionCount]();
    }
}

VOID CallStaticConstructors() {
    for (StaticInitialiser initialiser : kLibraryInitialisers) {
        initialiser();
    }
    for (const StaticInitialiser* entry = __start_zeq_static_init; entry != __stop_zeq_static_init;
         ++entry) {
        if (*entry != nullptr) {
            (*entry)();
        }
    }
}
