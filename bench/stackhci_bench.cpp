// Time from an adapter's arrival on the USB bus to the stack's answer to the controller's
// interface add: the PnP manager starts stackhci on a new adapter of vradio's server (in this
// process), the stack initialises, starts the device and powers the controller up. Removing the
// adapter afterwards is not timed.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "drivers/stack/tests/stack_on_bus.h"
#include "platform/base/machine.h"
#include "platform/usb/tests/peers.h"

namespace {

void BM_ArrivalToInterfaceAdd(benchmark::State& state) {
    char folder[] = "/tmp/zeq-stackhci-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no machine folder");
        return;
    }
    zeq::SetMachineRoot(folder);
    const std::string socket = std::string(folder) + "/vradio.sock";
    {
        zeq::usb::test::VradioRunning radio(socket);
        for (auto _ : state) {
            zeq::stack::test::StackOnBus stack;
            std::string error;
            const auto start = std::chrono::steady_clock::now();
            if (!stack.Plug(socket, "name=Bench", &error) || !stack.WaitUntilUp(10000)) {
                state.SkipWithError(error.empty() ? "the stack did not come up" : error.c_str());
                break;
            }
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ArrivalToInterfaceAdd)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
