#pragma once
// The measured loop of a user process's round trip through a device across the system host's
// socket: one WRITE of the message, one READ of the answer, per iteration; then the handle goes.
#include <benchmark/benchmark.h>

#include "platform/win32/windows.h"

inline void MeasureWriteReadAndClose(benchmark::State& state, HANDLE device, const void* message,
                                     DWORD size) {
    char answer[64];
    DWORD count = 0;
    for (auto _ : state) {
        WriteFile(device, message, size, &count, nullptr);
        ReadFile(device, answer, sizeof answer, &count, nullptr);
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
    CloseHandle(device);
}
