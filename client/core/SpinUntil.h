#pragma once
// SpinUntil: a bounded busy wait for a condition another thread makes true. Past its first
// microseconds it gives its processor, between its looks, to any other thread ready to run there
// (the very thread it waits for, when there are fewer processors than busy threads).
#include <chrono>

#include "platform/base/yield_processor.h"
#include "platform/win32/windows.h"

inline constexpr DWORD kSpinAloneUs = 5;  // how long a spin keeps its processor to itself

// Spins up to `microseconds` until `ready()` holds; whether it did.
template <class Ready>
bool SpinUntil(Ready ready, DWORD microseconds) {
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::microseconds(microseconds);
    const auto sharing = start + std::chrono::microseconds(kSpinAloneUs);
    for (;;) {
        if (ready()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return false;
        }
        if (now >= sharing) {
            SwitchToThread();
        }
        for (int i = 0; i < 16; ++i) {
            YieldProcessor();
        }
    }
}
