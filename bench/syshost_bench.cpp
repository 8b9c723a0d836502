// A user process's device request through the system host: one WRITE and one READ of a small
// message on the kernel's test driver, across the socket to a running syshost, per iteration.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "bench/device_round_trip.h"
#include "platform/base/machine.h"
#include "platform/base/tests/machine_folder.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/win32/windows.h"

namespace {

void BM_DeviceRoundTripAcrossSocket(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / ("syshost-bench-" + std::to_string(getpid()));
    zeq::SetMachineRoot(root);
    {
        zeq::syshost::test::HostProcess host(root);
        if (!host.Running()) {
            state.SkipWithError("syshost did not start");
            return;
        }
        HANDLE device = CreateFileA("\\\\.\\iotestdrv_a", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        const char message[32] = "a small message";
        MeasureWriteReadAndClose(state, device, message, sizeof message);
    }
    zeq::test::RemoveMachineFolder(root);
}
BENCHMARK(BM_DeviceRoundTripAcrossSocket);

}  // namespace
