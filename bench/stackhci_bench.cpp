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
#include "platform/base/tests/machine_folder.h"
#include "platform/usb/tests/peers.h"

namespace {

// The machine of the process: the driver is started and installed once, on its root, which
// goes with the process.
struct Machine {
    std::string folder;
    Machine() {
        char name[] = "/tmp/zeq-stackhci-bench-XXXXXX";
        if (mkdtemp(name) != nullptr) {
            folder = name;
            zeq::SetMachineRoot(folder);
        }
    }
    ~Machine() {
        if (!folder.empty()) {
            zeq::test::RemoveMachineFolder(folder);
        }
    }
};

const std::string& MachineFolder() {
    static const Machine machine;
    return machine.folder;
}

void BM_ArrivalToInterfaceAdd(benchmark::State& state) {
    if (MachineFolder().empty()) {
        state.SkipWithError("no machine folder");
        return;
    }
    const std::string socket = MachineFolder() + "/vradio.sock";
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
BENCHMARK(BM_ArrivalToInterfaceAdd)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
