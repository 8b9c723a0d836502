// syshost: the one process that plays the kernel for a machine.
//   syshost --root DIR [--foreground] [--driver FILE]... [--adapter SPEC] [--logon UID]
// Opens (or creates) the machine, loads the drivers given, starts the root devices its registry
// names through the PnP manager (which loads their drivers), puts the adapter on the USB bus,
// serves user processes on $ZEQ_ROOT/run/syshost.sock and stops cleanly on SIGTERM or SIGINT:
// sessions ended, drivers unloaded, the pool left outstanding reported in the trace. What goes
// wrong is said on standard error, in English. A restart that SYSTEM or an Administrator asks for
// stops the host the same way and runs it again in the same process.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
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
#include "platform/syshost/logon.h"
#include "platform/syshost/machine_lock.h"
#include "platform/syshost/pending_moves.h"
#include "platform/syshost/root_devices.h"
#include "platform/syshost/service_manager.h"
#include "platform/syshost/status_text.h"
#include "platform/syshost/stop_signals.h"
#include "platform/ui/system_events.h"
#include "platform/usb/backends.h"
#include "platform/win32/kernel_objects.h"

namespace {

zeq::TraceTag kTag("syshost");

constexpr const char* kUsage =
    "usage: syshost --root DIR [--foreground] [--driver FILE]... [--adapter SPEC] [--logon UID]\n"
    "Plays the kernel and the system services for the machine at DIR: loads its drivers, puts\n"
    "its adapter on the USB bus and serves the machine's programs on DIR/run/syshost.sock.\n"
    "It detaches once it serves (writing DIR/run/syshost.pid) and lets go of the caller's\n"
    "standard streams: what it reports from then on is in the machine's event log (zeqevents).\n"
    "It stops on SIGTERM or SIGINT.\n"
    "One system host runs per machine: a second one is refused.\n"
    "A program of SYSTEM or an Administrator may restart the machine (ExitWindowsEx): once the\n"
    "windows of the machine let the session end, the host stops, starts again in its process with\n"
    "its arguments (staying attached as it is), carries out the moves programs asked for at the\n"
    "next start, and starts the programs HKLM's Run key names as the asking program's user.\n"
    "\n"
    "  --root DIR       the machine (created when it does not exist yet)\n"
    "  --foreground     stay in the terminal\n"
    "  --driver FILE    load this driver's shared object, beside those the registry names\n"
    "  --adapter SPEC   the machine's adapter:\n"
    "                     sim:SOCKET[,OPTIONS]  an adapter of the vradio listening on SOCKET (kind=block:\n"
    "                                           the older adapter, whose driver is stackblk)\n"
    "                     h4:SOCKET             a controller speaking H4 on SOCKET (btvirt -s)\n"
    "  --logon UID      once serving, start the programs HKLM's Run key names as the user UID (the\n"
    "                   logon after a restart: the host gives it itself when it restarts)\n"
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
    std::optional<uid_t> logon;        // whose Run programs start once the host serves
};

// A user id in decimal; none for anything else.
std::optional<uid_t> ParseUid(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > 0xFFFFFFFEul) {
        return std::nullopt;
    }
    return static_cast<uid_t>(value);
}

// False with the reason for a command line that is not one.
bool ParseOptions(int argc, char** argv, Options& options, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = arg == "--adapter" || arg == "--root" || arg == "--driver" || arg == "--logon";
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
        } else if (arg == "--logon") {
            options.logon = ParseUid(argv[++i]);
            if (!options.logon) {
                why = std::string("--logon wants a user id, not '") + argv[i] + "'";
                return false;
            }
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

// Serves until a stop, or a restart that the machine's windows let happen: its asker then.
std::optional<uid_t> ServeUntilStopOrRestart(zeq::syshost::StopSignals& stop) {
    for (;;) {
        const int signal = stop.Wait();
        if (signal != 0) {
            ZEQ_TRACE(kTag, "stopping on signal %d", signal);
            return std::nullopt;
        }
        const std::optional<uid_t> asker = stop.TakeRestart();
        if (asker && !zeq::ui::BroadcastSystemEvent(zeq::ui::SystemEvent::EndSession).refused) {
            ZEQ_TRACE(kTag, "restarting for uid %u", *asker);
            return asker;
        }
        ZEQ_TRACE(kTag, "restart refused by a window: serving on");
    }
}

// The host from its start to its stop; the exit code, and the user who asked for a restart.
int Run(const Options& options, int readyPipe, std::optional<uid_t>& restartFor) {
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
    server.OnRestart([&stop](uid_t uid) { stop.AskRestart(uid); });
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
        if (options.logon) {
            const size_t started = zeq::syshost::StartRunPrograms(registry, *options.logon);
            ZEQ_TRACE(kTag, "logon of uid %u: %zu programs started", *options.logon, started);
        }
        restartFor = ServeUntilStopOrRestart(stop);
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

// Runs the host again in this process: its arguments (an earlier --logon left out), in the
// foreground (a detached host stays detached, a caller's child stays its child), the logon of the
// asker. Returns only when that cannot be done.
void RunAgain(int argc, char** argv, uid_t asker) {
    std::vector<std::string> args;
    bool foreground = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--logon") == 0 && i + 1 < argc) {
            ++i;
            continue;
        }
        foreground = foreground || std::strcmp(argv[i], "--foreground") == 0;
        args.emplace_back(argv[i]);
    }
    if (!foreground) {
        args.emplace_back("--foreground");
    }
    args.insert(args.end(), {"--logon", std::to_string(asker)});
    std::vector<char*> pointers;
    for (std::string& a : args) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    execv("/proc/self/exe", pointers.data());
    std::fprintf(stderr, "syshost: cannot start again: %s\n", std::strerror(errno));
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
    std::optional<uid_t> restartFor;
    const int code = Run(options, readyPipe, restartFor);
    if (restartFor) {
        std::fprintf(stderr, "syshost: restarting the machine %s\n", options.root.c_str());
        RunAgain(argc, argv, *restartFor);
        return 1;
    }
    return code;
}
