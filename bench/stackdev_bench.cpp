// A small message's round trip through the stack device from a user process: WRITE of a
// CONNECT_REQ, the stand-in stack's confirmation, READ of it; per iteration. In process (the
// I/O manager called directly, as the system host does) and across the system host's socket.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "bench/device_round_trip.h"
#include "bench/stackdev_bench_kernel.h"
#include "os/tests/stack_host_client.h"
#include "platform/base/machine.h"
#include "platform/base/tests/machine_folder.h"
#include "platform/syshost/tests/host_process.h"

namespace {

using zeq::os::test::Bytes;

void BM_StackDeviceRoundTripInProcess(benchmark::State& state) {
    char folder[] = "/tmp/zeq-stackdev-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no machine folder");
        return;
    }
    zeq::SetMachineRoot(folder);
    auto* stack = zeq::bench::StartInProcessStack();
    if (stack == nullptr) {
        state.SkipWithError("the stack device did not start");
        return;
    }
    for (auto _ : state) {
        if (!zeq::bench::InProcessRoundTrip(stack)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    zeq::bench::StopInProcessStack(stack);
    zeq::test::RemoveMachineFolder(folder);
}
BENCHMARK(BM_StackDeviceRoundTripInProcess);

void BM_StackDeviceRoundTripAcrossSocket(benchmark::State& state) {
    const auto root =
        std::filesystem::temp_directory_path() / ("stackdev-bench-" + std::to_string(getpid()));
    zeq::SetMachineRoot(root);
    {
        // Installed on a first run; the next run starts the device the registry names.
        bool installed = false;
        {
            zeq::syshost::test::HostProcess install(root);
            installed = zeq::os::test::InstallStackRootDevice(STACK_DRIVER);
        }
        zeq::syshost::test::HostProcess host(root);
        const std::string path = zeq::os::test::StackDevicePath();
        HANDLE device = path.empty() ? INVALID_HANDLE_VALUE
                                     : CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                   nullptr, OPEN_EXISTING, 0, nullptr);
        Bytes block = zeq::os::test::RegisterBlock(true);
        DWORD applId = 0, count = 0;
        if (!installed || device == INVALID_HANDLE_VALUE ||
            !DeviceIoControl(device, zeq::os::test::IOCTL_CAPI_REGISTER, block.data(),
                             static_cast<DWORD>(block.size()), &applId, sizeof applId, &count,
                             nullptr)) {
            state.SkipWithError("the stack device cannot be reached");
            return;
        }
        const Bytes connect =
            zeq::os::test::ConnectRequest(true, static_cast<USHORT>(applId));
        MeasureWriteReadAndClose(state, device, connect.data(), static_cast<DWORD>(connect.size()));
    }
    zeq::test::RemoveMachineFolder(root);
}
BENCHMARK(BM_StackDeviceRoundTripAcrossSocket);

}  // namespace
