// vradio --socket PATH [--time-scale X]: simulated USB Bluetooth adapters and the air between
// them. Each system host connects to PATH once per adapter (see platform/usb/usbwire.h); the air's timing
// (inquiry length, page timeout, link set-up) runs X times real time.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/radio/air.h"
#include "sim/radio/vradio_server.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

int Usage() {
    std::fprintf(stderr, "usage: vradio --socket PATH [--time-scale X]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    double timeScale = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (arg == "--time-scale" && i + 1 < argc) {
            char* end = nullptr;
            timeScale = std::strtod(argv[++i], &end);
            if (end == nullptr || *end != '\0' || !(timeScale > 0) || timeScale > 1000) {
                return Usage();
            }
        } else {
            return Usage();
        }
    }
    if (socketPath.empty()) {
        return Usage();
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    zeq::radio::Air air(timeScale);
    zeq::radio::VradioServer server(air);
    std::string error;
    if (!server.Listen(socketPath, &error)) {
        std::fprintf(stderr, "vradio: %s\n", error.c_str());
        return 1;
    }
    server.Run(g_stop);
    return 0;
}
