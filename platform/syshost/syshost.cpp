// syshost: the one process that plays the kernel for a machine.
//   syshost --root DIR [--foreground] [--driver FILE]... [--adapter SPEC]
// Opens (or creates) the machine, loads the drivers given, starts the root devices its registry
// names through the PnP manager (which loads their drivers), puts the adapter on the USB bus,
// serves user processes on
// $ZEQ_ROOT/run/syshost.sock and stops cleanly on SIGTERM or SIGINT: sessions ended, drivers
// unloaded, the pool left outstanding reported in the trace.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/trace.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/testing.h"
#include "platform/registry/registry.h"
#include "platform/syshost/adapter.h"
#include "platform/syshost/host.h"
#include "platform/syshost/root_devices.h"
#include "platform/syshost/service_manager.h"

namespace {

zeq::TraceTag kTag("syshost");

struct Options {
    std::string root;
    bool foreground = false;
    std::vector<std::string> drivers;  // shared objects loaded directly, beside the PnP manager's
    std::string adapter;               // the machine's adapter on the USB bus (usb/backends.h)
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--foreground") {
            options.foreground = true;
        } else if (arg == "--adapter" && i + 1 < argc) {
            options.adapter = argv[++i];
        } else if ((arg == "--root" || arg == "--driver") && i + 1 < argc) {
            (arg == "--root" ? options.root = argv[++i] : options.drivers.emplace_back(argv[++i]));
        } else {
            return false;
        }
    }
    return !options.root.empty();
}

// "libname.so" and "name.so" load as driver "name".
std::u16string DriverName(const std::string& file) {
    std::string stem = std::filesystem::path(file).stem().string();
    if (stem.starts_with("lib")) {
        stem.erase(0, 3);
    }
    return std::u16string(stem.begin(), stem.end());
}

std::vector<PDRIVER_OBJECT> LoadDrivers(const std::vector<std::string>& files) {
    std::vector<PDRIVER_OBJECT> loaded;
    for (const std::string& file : files) {
        const std::u16string name = DriverName(file);
        PDRIVER_OBJECT driver = nullptr;
        const NTSTATUS status = zeq::LoadDriver(
            file, name, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + name, &driver);
        if (NT_SUCCESS(status)) {
            loaded.push_back(driver);
        } else {
            std::fprintf(stderr, "syshost: driver %s not loaded (0x%08X)\n", file.c_str(),
                         static_cast<unsigned>(status));
        }
    }
    return loaded;
}

// Detaches from the terminal; the parent returns once the child is serving (or has failed).
bool Daemonize(int& readyPipe) {
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child > 0) {
        close(fds[1]);
        char ok = 0;
        const bool ready = read(fds[0], &ok, 1) == 1 && ok == 1;
        _exit(ready ? 0 : 1);
    }
    close(fds[0]);
    readyPipe = fds[1];
    return child == 0 && setsid() >= 0;
}

int WaitForStop() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    int signal = 0;
    sigwait(&stop, &signal);
    return signal;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: syshost --root DIR [--foreground] [--driver FILE]... [--adapter SPEC]\n");
        return 2;
    }
    int readyPipe = -1;
    if (!options.foreground && !Daemonize(readyPipe)) {
        return 1;
    }
    // Every thread the host starts inherits the mask: only WaitForStop takes the signals.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    zeq::SetMachineRoot(options.root);
    std::string error;
    if (!zeq::reg::EnsureMachine(&error)) {
        std::fprintf(stderr, "syshost: machine %s: %s\n", options.root.c_str(), error.c_str());
        return 1;
    }
    const uint64_t mark = zeq::PoolMark();
    std::vector<PDRIVER_OBJECT> drivers = LoadDrivers(options.drivers);
    zeq::reg::Registry registry(zeq::MachineRoot());
    if (registry.StartRun() != zeq::reg::Status::Ok) {
        std::fprintf(stderr, "syshost: the registry of %s cannot start\n", options.root.c_str());
        return 1;
    }
    // The devices the registry names start through the PnP manager, which loads their drivers.
    zeq::syshost::RootDevices rootDevices;
    const size_t started = rootDevices.StartAll(registry);
    ZEQ_TRACE(kTag, "%zu root devices started", started);
    zeq::syshost::ServiceManager services(registry);
    zeq::syshost::SocketServer server(registry, &services);
    if (!server.Start(zeq::syshost::MachineSocketPath())) {
        return 1;
    }
    // The automatic services start once the drivers are up and their dispatchers can connect.
    services.StartAutomatic();
    zeq::syshost::AdapterHost adapter;
    if (!options.adapter.empty() && !adapter.Start(options.adapter, &error)) {
        std::fprintf(stderr, "syshost: adapter %s: %s\n", options.adapter.c_str(), error.c_str());
        return 1;
    }
    if (readyPipe >= 0) {
        const char ok = 1;
        (void)!write(readyPipe, &ok, 1);
        close(readyPipe);
    }
    ZEQ_TRACE(kTag, "serving %s", options.root.c_str());
    const int signal = WaitForStop();
    ZEQ_TRACE(kTag, "stopping on signal %d", signal);
    services.Shutdown();
    adapter.Stop();
    server.Stop();
    rootDevices.RemoveAll();
    for (auto it = drivers.rbegin(); it != drivers.rend(); ++it) {
        zeq::UnloadDriver(*it);
    }
    ZEQ_TRACE(kTag, "%zu pool blocks outstanding", zeq::PoolLeakReport(mark));
    return 0;
}
