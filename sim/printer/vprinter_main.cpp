// vprinter: a simulated Bluetooth printer (usage below): our stack in this process on an adapter
// of its own, serving HCRP as a printer.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/tests/stack_on_bus.h"
#include "os/StackLock.h"
#include "platform/base/machine.h"
#include "sim/printer/hcrp_printer.h"

namespace {

constexpr char kUsage[] =
    "usage: vprinter --socket PATH [--address ADDR] [--id TEXT] [--status HEX] [--output FILE]\n"
    "                [--credit-step BYTES] [--stall-after BYTES] [--drop-after BYTES]\n"
    "       vprinter --help\n"
    "\n"
    "A simulated Bluetooth printer: the suite's stack runs in this process on an adapter of its\n"
    "own and serves the Hardcopy Cable Replacement Profile as a printer (a service record for "
    "HCRP\n"
    "print, a control, a data and a notification channel, credits, the LPT status, the IEEE 1284\n"
    "id, soft and hard reset). It says \"vprinter: ready at ADDR\" on standard output once it can\n"
    "be reached, and runs until its standard input closes, SIGTERM or SIGINT; then it says how\n"
    "many bytes it printed.\n"
    "\n"
    "  --socket PATH        the vradio server's socket, or h4:PATH for a btvirt controller server\n"
    "  --address ADDR       the adapter's address on vradio (default 00:1b:dc:00:00:02); btvirt\n"
    "                       gives its own\n"
    "  --id TEXT            the printer's IEEE 1284 id (default \"MFG:Zeq;MDL:Virtual Printer;\n"
    "                       CMD:PCL,POSTSCRIPT;CLS:PRINTER;\")\n"
    "  --status HEX         the LPT status byte (default 0x18: selected, no error; 0x38 adds\n"
    "                       paper empty)\n"
    "  --output FILE        where the print data goes; a new file (mode 0600), never one that is\n"
    "                       there already\n"
    "  --credit-step BYTES  credits granted per request of the client (default 16384)\n"
    "  --stall-after BYTES  grants no credit beyond that many bytes: the client's writes stall\n"
    "  --drop-after BYTES   closes its channels once that many bytes came\n"
    "  --help               this text\n";

constexpr char kDefaultId[] = "MFG:Zeq;MDL:Virtual Printer;CMD:PCL,POSTSCRIPT;CLS:PRINTER;";
constexpr char kDefaultAddress[] = "00:1b:dc:00:00:02";

std::atomic<bool> g_stop{false};
void OnSignal(int) {
    g_stop.store(true);
}

int Usage(const std::string& problem) {
    const std::string usage = kUsage;
    std::fprintf(stderr, "vprinter: %s\n%s(vprinter --help tells more)\n", problem.c_str(),
                 usage.substr(0, usage.find("\n\n") + 1).c_str());
    return 2;
}

bool Number(const char* text, unsigned long long limit, unsigned long long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && *value <= limit && text[0] != '-';
}

struct Options {
    std::string socket;
    std::string address = kDefaultAddress;
    std::string output;
    zeq::sim::PrinterSettings printer;
};

// Parses the arguments; an empty string, or what was wrong.
std::string Parse(int argc, char** argv, Options* options) {
    options->printer.id = kDefaultId;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 == argc) {
            return "option " + arg + " is unknown or needs a value";
        }
        const char* value = argv[++i];
        unsigned long long number = 0;
        if (arg == "--socket") {
            options->socket = value;
        } else if (arg == "--address") {
            options->address = value;
        } else if (arg == "--id") {
            options->printer.id = value;
            if (options->printer.id.size() > 0xFFFD) {
                return "the id is longer than 65533 bytes";
            }
        } else if (arg == "--output") {
            options->output = value;
        } else if (arg == "--status") {
            if (!Number(value, 0xFF, &number)) {
                return "--status takes a byte, as 0x18";
            }
            options->printer.status = static_cast<uint8_t>(number);
        } else if (arg == "--credit-step") {
            if (!Number(value, 0xFFFFFFFF, &number) || number == 0) {
                return "--credit-step takes a count of bytes from 1";
            }
            options->printer.creditStep = static_cast<uint32_t>(number);
        } else if (arg == "--stall-after" || arg == "--drop-after") {
            if (!Number(value, ~0ull, &number) || number == 0) {
                return arg + " takes a count of bytes from 1";
            }
            (arg == "--stall-after" ? options->printer.stallAfter : options->printer.dropAfter) =
                number;
        } else {
            return "option " + arg + " is unknown";
        }
    }
    return options->socket.empty() ? "--socket is missing" : "";
}

// Page scan on, so that the printer can be reached.
bool ScanOn() {
    HmRecord* command = Hm_AllocRecord();
    if (command == nullptr) {
        return false;
    }
    // Twelve words: the code, page scan on; inquiry scan and the activities kept (all ones).
    for (unsigned i = 0; i < 12; ++i) {
        command->w[i] = 0xFFFFFFFFu;
    }
    command->w[HM_W_CODE] = HM_CMD_SCAN_SETTINGS;
    command->w[1] = 1;
    if (Hm_Post(command) != 0) {
        Hm_FreeRecord(command);
        return false;
    }
    return true;
}

bool Eventually(bool (*condition)(), int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string AddressText() {
    CStackLockScope lock;
    const BdAddr* address = Hm_GetLocalBdAddr();
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", address->b[5], address->b[4],
                  address->b[3], address->b[2], address->b[1], address->b[0]);
    return text;
}

// Serves until standard input closes or a signal comes.
void Serve() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (!g_stop.load()) {
        const int ready = poll(&input, 1, 200);
        char byte = 0;
        if (ready == 1 && read(STDIN_FILENO, &byte, 1) <= 0) {
            return;
        }
        if (ready < 0 && errno != EINTR) {
            return;
        }
    }
}

int Run(const Options& options, zeq::sim::PrinterSettings printer) {
    FILE* output = nullptr;
    if (!options.output.empty()) {
        const int fd = open(options.output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "vprinter: cannot make the output file %s: %s\n",
                         options.output.c_str(), std::strerror(errno));
            return 1;
        }
        output = fdopen(fd, "wb");
    }
    printer.output = output;
    zeq::stack::test::StackOnBus stack;
    std::string error;
    const std::string spec = options.socket.starts_with("h4:")
                                 ? options.socket
                                 : "sim:" + options.socket + ",addr=" + options.address;
    int status = 1;
    if (!stack.PlugBackend(spec, &error) || !stack.WaitUntilUp(20000)) {
        std::fprintf(stderr, "vprinter: the stack did not come up on %s%s%s\n", spec.c_str(),
                     error.empty() ? "" : ": ", error.c_str());
    } else if (!Eventually(
                   [] {
                       CStackLockScope lock;
                       return L2cap_Layer().Started != 0;
                   },
                   20)) {
        std::fprintf(stderr, "vprinter: L2CAP did not start\n");
    } else if (!zeq::sim::StartPrinter(printer, &error) || !ScanOn()) {
        std::fprintf(stderr, "vprinter: %s\n",
                     error.empty() ? "page scan was not switched on" : error.c_str());
    } else {
        std::printf("vprinter: ready at %s\n", AddressText().c_str());
        std::fflush(stdout);
        Serve();
        const zeq::sim::PrinterCounts counts = zeq::sim::PrinterSoFar();
        std::printf(
            "vprinter: printed %llu bytes (%u id requests, %u status requests, %u resets%s)\n",
            static_cast<unsigned long long>(counts.printed), counts.idRequests,
            counts.statusRequests, counts.resets, counts.dropped ? ", channels dropped" : "");
        std::fflush(stdout);
        status = 0;
        if (counts.writeFailed) {
            std::fprintf(stderr, "vprinter: writing the output file failed\n");
            status = 1;
        }
    }
    stack.Unplug();
    if (output != nullptr) {
        std::fclose(output);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::printf("%s", kUsage);
            return 0;
        }
    }
    Options options;
    const std::string problem = Parse(argc, argv, &options);
    if (!problem.empty()) {
        return Usage(problem);
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    // A machine of its own for the stack's registry and files, removed at the end.
    char folder[] = "/tmp/zeq-vprinter-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::fprintf(stderr, "vprinter: cannot make its machine folder: %s\n",
                     std::strerror(errno));
        return 1;
    }
    zeq::SetMachineRoot(folder);
    const int status = Run(options, options.printer);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
