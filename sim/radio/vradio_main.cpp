// vradio: simulated USB Bluetooth adapters and the air between them (usage below). Each system
// host connects to the socket once per adapter (see platform/usb/usbwire.h).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/usb/sim_options.h"
#include "sim/radio/air.h"
#include "sim/radio/vradio_server.h"

namespace {

// Written by the signal handler and read by the server's loop; a handler may do little more than
// such a store.
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

constexpr char kUsage[] =
    "usage: vradio --socket PATH [--time-scale X]\n"
    "       vradio --help\n"
    "\n"
    "Simulated USB Bluetooth adapters and the air between them: inquiry, paging, ACL and SCO\n"
    "links between the adapters of every system host that attaches one over PATH\n"
    "(syshost --adapter sim:PATH[,OPTIONS]). Runs until SIGTERM or SIGINT.\n"
    "\n"
    "  --socket PATH    the Unix socket to serve. vradio refuses it while another vradio or any\n"
    "                   program serves it, and when a file that is not a socket is there; a\n"
    "                   stale socket (nobody answers on it) is replaced. PATH.lock beside it is\n"
    "                   held while vradio runs.\n"
    "  --time-scale X   the air's durations (inquiry, page time-out, link set-up) times X,\n"
    "                   above 0 and up to 1000 (default 1: real time; 0.01 runs a hundred\n"
    "                   times faster)\n"
    "  --help           this text\n"
    "\n"
    "Adapter options, key=value pairs separated by commas after sim:PATH:\n";

int Usage(const char* problem) {
    std::fprintf(stderr, "vradio: %s\nusage: vradio --socket PATH [--time-scale X] (vradio --help tells more)\n",
                 problem);
    // Status 2 marks a wrong command line; main returns 1 when the socket cannot be served.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    double timeScale = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("%s%s", kUsage, zeq::usb::SimAdapterOptionsUsage().c_str());
            return 0;
        }
        // Checked before either option steps to its value, so a trailing --socket gives a usage
        // error and never builds a string from the null argv[argc].
        if ((arg == "--socket" || arg == "--time-scale") && i + 1 == argc) {
            return Usage((arg + " needs a value").c_str());
        }
        if (arg == "--socket") {
            socketPath = argv[++i];
        } else if (arg == "--time-scale") {
            char* end = nullptr;
            timeScale = std::strtod(argv[++i], &end);
            // The step to the value has happened, so argv[i] is the text just parsed. An equal end
            // means no number was found, and a nonzero *end means a tail, as in 0.5x. The form
            // !(timeScale > 0) also refuses NaN, which strtod accepts and which compares false
            // with everything.
            if (end == argv[i] || *end != '\0' || !(timeScale > 0) || timeScale > 1000) {
                return Usage("--time-scale takes a number above 0 and up to 1000");
            }
        } else {
            return Usage(("unknown option '" + arg + "'").c_str());
        }
    }
    if (socketPath.empty()) {
        return Usage("--socket PATH is missing");
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // A write to a peer that has gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    zeq::radio::Air air(timeScale);
    // Declared after the air, so destroyed before it: the connections still need the air to remove
    // their adapters.
    zeq::radio::VradioServer server(air);
    std::string error;
    if (!server.Listen(socketPath, &error)) {
        std::fprintf(stderr, "vradio: %s\n", error.c_str());
        return 1;
    }
    server.Run(g_stop);
    return 0;
}
