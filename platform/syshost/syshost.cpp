// syshost: the one process that plays the kernel for a machine.
//   syshost --root DIR [--foreground] [--driver FILE]... [--adapter SPEC]
// Opens (or creates) the machine, loads the drivers given, starts the root devices its registry
// names through the PnP manager (which loads their drivers), puts the adapter on the USB bus,
// serves user processes on $ZEQ_ROOT/run/syshost.sock and stops cleanly on SIGTERM or SIGINT:
// sessions ended, drivers unloaded, the pool left outstanding reported in the trace. What goes
// wrong is said on standard error, in English.
#include <fcntl.h>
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
#include "platform/syshost/event_echo.h"
#include "platform/syshost/host.h"
#include "platform/syshost/machine_lock.h"
#include "platform/syshost/pending_moves.h"
#include "platform/syshost/root_devices.h"
#include "platform/syshost/service_manager.h"
#include "platform/syshost/status_text.h"
#include "platform/syshost/stop_signals.h"
#include "platform/usb/backends.h"
#include "platform/win32/kernel_objects.h"

namespace {

zeq::TraceTag kTag("syshost");

constexpr const char* kUsage =
    "usage: syshost --root DIR [--foreground] [--driver FILE]... [--adapter SPEC]\n"
    "Plays the kernel and the system services for the machine at DIR: loads its drivers, puts\n"
    "its adapter on the USB bus and serves the machine's programs on DIR/run/syshost.sock.\n"
    "It detaches once it serves (writing DIR/run/syshost.pid) and lets go of the caller's\n"
    "standard streams: what it reports from then on is in the machine's event log (zeqevents).\n"
    "It stops on SIGTERM or SIGINT.\n"
    "One system host runs per machine: a second one is refused.\n"
    "\n"
    "  --root DIR       the machine (created when it does not exist yet)\n"
    "  --foreground     stay in the terminal\n"
    "  --driver FILE    load this driver's shared object, beside those the registry names\n"
    "  --adapter SPEC   the machine's adapter:\n"
    "                     sim:SOCKET[,OPTIONS]  an adapter of the vradio listening on SOCKET (kind=block:\n"
    "                                           the older adapter, whose driver is stackblk)\n"
    "                     h4:SOCKET             a controller speaking H4 on SOCKET (btvirt -s)\n"
    "  -h, --help       this text\n";

void PrintUsage(FILE* out) {
    std::fputs(kUsage, out);
    std::fputs(zeq::syshost::AdapterUsage().c_str(), out);
}

struct Options {
    std::string root;
    bool foreground = false;
    bool help = false;
    std::vector<std::string> drivers;  // shared objects loaded directly, beside the PnP manager's
    std::string adapter;               // the machine's adapter on the USB bus (usb/backends.h)
};

// False with the reason for a command line that is not one.
bool ParseOptions(int argc, char** argv, Options& options, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = arg == "--adapter" || arg == "--root" || arg == "--driver";
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--foreground") {
            options.foreground = true;
        } else if (valued && i + 1 == argc) {
            why = arg + " wants a value";
            return false;
        } else if (arg == "--adapter") {
            options.adapter = argv[++i];
            if (!zeq::usb::ParseBackendSpec(options.adapter, &why)) {
                return false;
            }
        } else if (arg == "--root") {
            options.root = argv[++i];
        } else if (arg == "--driver") {
            options.drivers.emplace_back(argv[++i]);
        } else {
            why = "unknown option " + arg;
            return false;
        }
    }
    if (options.root.empty() && !options.help) {
        why = "--root DIR names the machine";
        return false;
    }
    return true;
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
            std::fprintf(stderr, "syshost: the driver %s is not loaded: %s\n", file.c_str(),
                         zeq::syshost::StatusText(status).c_str());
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

// A detached host that serves lets go of its caller's terminal and pipes: `syshost ... | tail`
// ends once the host is serving.
void LetGoOfStreams() {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        dup2(null, stream);
    }
    close(null);
}

// The host from its start to its stop; the exit code.
int Run(const Options& options, int readyPipe) {
    zeq::syshost::StopSignals stop;  // before any thread starts
    zeq::SetMachineRoot(options.root);
    std::string error;
    if (!zeq::reg::EnsureMachine(&error)) {
        std::fprintf(stderr, "syshost: machine %s: %s\n", options.root.c_str(), error.c_str());
        return 1;
    }
    zeq::syshost::MachineLock lock;
    if (!lock.Take(&error)) {
        std::fprintf(stderr, "syshost: %s\n", error.c_str());
        return 1;
    }
    // Names that the processes of this machine or of a dead one made without a host and left
    // when they were killed.
    zeq::win32::RemoveUnheldMachineObjects();
    zeq::syshost::EventEcho echo;
    const uint64_t mark = zeq::PoolMark();
    std::vector<PDRIVER_OBJECT> drivers = LoadDrivers(options.drivers);
    zeq::reg::Registry registry(zeq::MachineRoot());
    zeq::syshost::RootDevices rootDevices;
    zeq::syshost::ServiceManager services(registry);
    zeq::syshost::SocketServer server(registry, &services, zeq::syshost::kMaxSessions, &rootDevices);
    zeq::syshost::AdapterHost adapter;
    stop.InterruptStartUpWith([&adapter] { adapter.Interrupt(); });
    int code = 0;
    if (registry.StartRun() != zeq::reg::Status::Ok) {
        std::fprintf(stderr, "syshost: the registry of %s cannot start\n", options.root.c_str());
        code = 1;
    } else if (!stop.Requested()) {
        // What programs asked to move or delete at this start goes before anything can hold it.
        zeq::syshost::DoPendingMoves(registry);
        // The devices the registry names start through the PnP manager, which loads their drivers.
        const size_t started = rootDevices.StartAll(registry);
        ZEQ_TRACE(kTag, "%zu root devices started", started);
    }
    if (code == 0 && !stop.Requested() && !server.Start(zeq::syshost::MachineSocketPath())) {
        std::fprintf(stderr, "syshost: cannot serve on %s\n", zeq::syshost::MachineSocketPath().c_str());
        code = 1;
    }
    if (code == 0 && !stop.Requested()) {
        // The automatic services start once the drivers are up and their dispatchers can connect.
        services.StartAutomatic();
    }
    if (code == 0 && !stop.Requested() && !options.adapter.empty() && !adapter.Start(options.adapter, &error) &&
        !stop.Requested()) {  // a stop cuts the adapter's start short: nothing more to say
        std::fprintf(stderr, "syshost: adapter %s: %s\n", options.adapter.c_str(), error.c_str());
        code = 1;
    }
    if (code == 0 && !stop.Requested()) {
        lock.WritePid();
        stop.Serving();
        std::fprintf(stderr, "syshost: serving the machine %s (%s), process %d\n", options.root.c_str(),
                     options.adapter.empty() ? "no adapter" : ("adapter " + options.adapter).c_str(),
                     static_cast<int>(getpid()));
        if (readyPipe >= 0) {
            const char ok = 1;
            (void)!write(readyPipe, &ok, 1);
            close(readyPipe);
            LetGoOfStreams();
        }
        ZEQ_TRACE(kTag, "serving %s", options.root.c_str());
        const int signal = stop.Wait();
        ZEQ_TRACE(kTag, "stopping on signal %d", signal);
    }
    stop.InterruptStartUpWith(nullptr);
    services.Shutdown();
    adapter.Stop();
    server.Stop();
    rootDevices.RemoveAll();
    for (auto it = drivers.rbegin(); it != drivers.rend(); ++it) {
        zeq::UnloadDriver(*it);
    }
    ZEQ_TRACE(kTag, "%zu pool blocks outstanding", zeq::PoolLeakReport(mark));
    // Names that processes of the machine made without a host and left when they were killed.
    zeq::win32::RemoveUnheldMachineObjects();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string why;
    if (!ParseOptions(argc, argv, options, why)) {
        std::fprintf(stderr, "syshost: %s\n", why.c_str());
        PrintUsage(stderr);
        return 2;
    }
    if (options.help) {
        PrintUsage(stdout);
        return 0;
    }
    int readyPipe = -1;
    if (!options.foreground && !Daemonize(readyPipe)) {
        std::fprintf(stderr, "syshost: cannot detach: %s\n", std::strerror(errno));
        return 1;
    }
    return Run(options, readyPipe);
}
