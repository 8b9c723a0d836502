#pragma once
// SpinUntil: a bounded busy wait for a condition another thread makes true. It keeps its
// processor: a thread that gave it up between its looks would get it back only after whatever
// else runs there (on a loaded machine, milliseconds later), where a thread that sleeps and is
// woken gets it at once.
#include <chrono>

#include "platform/base/yield_processor.h"
#include "platform/win32/windows.h"

// Spins up to `microseconds` until `ready()` holds; whether it held in time. A look that comes
// only after the time ran out (the thread was kept off its processor meanwhile) counts as a miss,
// so that a caller's backoff sees what the spin cost.
template <class Ready>
bool SpinUntil(Ready ready, DWORD microseconds) {
    if (ready()) {
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    for (;;) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        for (int i = 0; i < 16; ++i) {
            YieldProcessor();
        }
        if (ready()) {
            return std::chrono::steady_clock::now() < until;
        }
    }
}
