// zeqmsgrogue [OPTION]...
// A test application that misbehaves on purpose on the machine's stack, beside well-behaved ones:
// it listens for nothing and answers connections it was never offered, round after round, and it
// registers with more logical connections than a PLCI holds NCCIs. The stack must neither hand it
// another application's connection nor lose its own records to it, and must survive its release.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivers/stack/msg/btmsg.h"
#include "lib/access/zeqxpli.h"
#include "tests/e2e/msgtest_application.h"
#include "tests/e2e/program_usage.h"

namespace {

using msgtest::Clock;
using msgtest::StackApplication;

constexpr const char* kSynopsis =
    "usage: zeqmsgrogue [OPTION]...\n"
    "       zeqmsgrogue --help\n";
constexpr const char* kDetails =
    "Registers an application on the machine's Bluetooth stack that misbehaves on purpose, for tests\n"
    "of the stack: it listens for nothing and, until its standard input closes or --hold seconds\n"
    "pass, answers every PLCI value the stack can hand out with BT_CONNECT_RESP (accept) and\n"
    "BT_CONNECT_ACTIVE_RESP, round after round: connections it was never offered. It then ends,\n"
    "and prints how many rounds it sent and how many messages came back.\n"
    "Options:\n"
    "  --root DIR              the machine's root folder (default: ZEQ_ROOT, else the user's machine)\n"
    "  --wait SECONDS          how long to wait for the stack device, 0 to 3600 (default 10)\n"
    "  --hold SECONDS          end after this long although standard input stays open, 1 to 86400\n"
    "                          (default 300)\n"
    "  --connections N         the maxLogicalConnection it registers with, 1 to 255 (default 64)\n"
    "  --help                  this text\n"
    "Exit status: 0 when it registered and ran to its end, 1 when no stack device came or the stack\n"
    "refused the registration (the reason on standard error), 2 for a usage error.\n";

constexpr uint32_t kPlciValues = 20;  // (index + 1) * 256 + 1 for the stack's 20 PLCI records
constexpr auto kRoundPause = std::chrono::milliseconds(20);

struct Options {
    std::string root;
    unsigned waitSeconds = 10;
    unsigned holdSeconds = 300;
    unsigned connections = 64;
};

constexpr e2e::ProgramUsage kUsage{"zeqmsgrogue", kSynopsis};

[[noreturn]] void UsageError(const std::string& problem) {
    kUsage.Error(problem);
}

unsigned Number(const char* text, unsigned low, unsigned high, const char* problem) {
    return kUsage.Number(text, low, high, problem);
}

Options Parse(int argc, char** argv) {
    Options options;
    // Every option but --help takes a value.
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help") {
            std::printf("%s%s", kSynopsis, kDetails);
            std::exit(0);
        } else if (arg == "--root" && value != nullptr) {
            options.root = value;
        } else if (arg == "--wait") {
            options.waitSeconds = Number(value, 0, 3600, "--wait takes a number of seconds from 0 to 3600");
        } else if (arg == "--hold") {
            options.holdSeconds = Number(value, 1, 86400, "--hold takes a number of seconds from 1 to 86400");
        } else if (arg == "--connections") {
            options.connections = Number(value, 1, 255, "--connections takes a number from 1 to 255");
        } else {
            UsageError("unknown option \"" + arg + "\" (or its value is missing)");
        }
    }
    return options;
}

// Whether standard input has ended (the test that holds the program closed it).
bool InputClosed() {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0) {
        return false;
    }
    char byte = 0;
    return (in.revents & (POLLHUP | POLLERR)) != 0 || read(STDIN_FILENO, &byte, 1) <= 0;
}

// One round: the two responses for every PLCI value, none of them asked for.
void AnswerEveryPlci(StackApplication& app) {
    for (uint32_t index = 0; index < kPlciValues; ++index) {
        const uint32_t plci = (index + 1) * 256 + 1;
        for (const uint8_t command : {BT_CONNECT, BT_CONNECT_ACTIVE}) {
            BtMsgRecord r;
            BtMsg_Init(&r, 0, command, BT_RESP, 0, plci, nullptr, 0);
            app.Put(r, 1);
        }
    }
}

int Misbehave(StackApplication& app, const Options& options) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(options.holdSeconds);
    unsigned rounds = 0;
    unsigned heard = 0;
    while (Clock::now() < end && !InputClosed() && app.Alive()) {
        AnswerEveryPlci(app);
        ++rounds;
        msgtest::Incoming message;
        const Clock::time_point pause = Clock::now() + kRoundPause;
        while (app.Next(&message, pause)) {
            ++heard;
        }
    }
    std::printf("sent %u rounds of responses to %u PLCI values; %u messages came back\n", rounds, kPlciValues,
                heard);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    if (!options.root.empty()) {
        setenv("ZEQ_ROOT", options.root.c_str(), 1);
    }
    msgtest::StackRegistration registration("zeqmsgrogue", options.waitSeconds, 1024, options.connections, 1,
                                            128);
    if (registration.Application() == nullptr) {
        return 1;
    }
    const DWORD applId = registration.ApplId();
    std::printf("registered as application %u with %u logical connections\n", static_cast<unsigned>(applId),
                options.connections);
    std::fflush(stdout);
    int result = 1;
    {
        StackApplication app(registration.Application(), applId, nullptr);
        result = Misbehave(app, options);
    }
    return result;
}
