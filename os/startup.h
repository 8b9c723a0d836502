#pragma once
// Loading and unloading a driver: its static initialisers, its exit functions and the
// processor-pinning flag.
//
// Load order: MemInit(0), CallStaticConstructors(), then the driver object's start.
// Unload order: the driver object's unload, RunExitFunctions(), MemExit() last.
//
// A driver's global objects are not constructed by the C++ runtime (which would run before the
// pool exists and destroy them after it is gone) but by static initialisers: functions that
// construct an object in place and register the matching destructor with RegisterExitFunction.
// ZEQ_STATIC_INITIALISER(function) puts a function in the driver's table; the table runs in link
// order, after the library's own initialisers (the processor-pinning flag and the WDM-flavour
// detector), so that every driver object can rely on them.
#include "platform/kernel/wdm.h"

using ExitFunction = VOID (*)();
using StaticInitialiser = VOID (*)();

// 1 when the system has more than one processor, else 0; set at load. Threads and DPCs that ask
// for pinning are bound to processor 0 only when it is set.
extern UCHAR g_processorPinning;

// Appends a function to the exit table: 0, or -1 (not registered) when it holds 100 already.
LONG RegisterExitFunction(ExitFunction function);
// Calls the registered functions, last registered first, and empties the table.
VOID RunExitFunctions();
// Runs the library's initialisers, then the driver's table in order (empty entries skipped).
VOID CallStaticConstructors();

#define ZEQ_STATIC_INITIALISER_NAME2(line) g_staticInitialiser##line
#define ZEQ_STATIC_INITIALISER_NAME(line) ZEQ_STATIC_INITIALISER_NAME2(line)
#define ZEQ_STATIC_INITIALISER(function)                                          \
    [[gnu::used, gnu::section("zeq_static_init")]] static const StaticInitialiser \
    ZEQ_STATIC_INITIALISER_NAME(__LINE__) = (function)
