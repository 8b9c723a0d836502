// zeqpower [--root DIR] query-suspend | suspend | resume | end-session | restart
// Asks a machine's system host to tell every top-level window of the machine of a power or
// session event, or to restart the machine (SYSTEM and Administrators only).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/machine.h"
#include "platform/kernel/ntstatus.h"
#include "platform/win32/host_connection.h"

namespace {

constexpr const char* kUsage =
    "usage: zeqpower [--root DIR] EVENT\n"
    "Tells every window of the machine's programs and services of a power or session event,\n"
    "through the machine's system host (SYSTEM and Administrators only).\n"
    "  query-suspend   asks whether the machine may suspend; any window may refuse (exit 1)\n"
    "  suspend         the machine suspends\n"
    "  resume          the machine has resumed from a suspend\n"
    "  end-session     asks whether the session may end, then ends it unless a window refused\n"
    "  restart         restarts the machine: unless a window refuses the session's end, its system\n"
    "                  host stops and starts again, and starts the programs of the machine's Run\n"
    "                  key as this user (the command ends once the host has taken the request)\n"
    "  --root DIR      the machine (default: $ZEQ_ROOT)\n"
    "  --help          this text\n";

constexpr const char* kEvents[] = {"query-suspend", "suspend", "resume", "end-session", "restart"};
constexpr uint32_t kRestart = 4;

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
        zeq::SetMachineRoot(argv[i + 1]);
        i += 2;
    }
    uint32_t event = 0;
    while (i + 1 == argc && event < std::size(kEvents) && std::strcmp(argv[i], kEvents[event]) != 0) {
        ++event;
    }
    if (i + 1 != argc || event == std::size(kEvents)) {
        if (i >= argc) {
            std::fprintf(stderr, "zeqpower: no event given\n");
        } else if (i + 1 < argc) {
            std::fprintf(stderr, "zeqpower: one event only\n");
        } else {
            std::fprintf(stderr, "zeqpower: unknown event or option '%s'\n", argv[i]);
        }
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::shared_ptr<zeq::win32::HostConnection> host = zeq::win32::HostConnection::Get();
    if (!host) {
        std::fprintf(stderr, "zeqpower: no system host serves the machine %s\n",
                     zeq::MachineRoot().c_str());
        return 1;
    }
    const zeq::win32::HostReply reply =
        host->Call(event == kRestart ? zeq::syshost::Request{zeq::syshost::Op::Restart, 0, 0, 0, 0, {}}
                                     : zeq::syshost::Request{zeq::syshost::Op::SystemEvent, 0, 0, event, 0, {}});
    if (reply.lost) {
        std::fprintf(stderr, "zeqpower: the system host went away before it answered\n");
        return 1;
    }
    if (reply.status == static_cast<uint32_t>(STATUS_ACCESS_DENIED) ||
        reply.status == static_cast<uint32_t>(STATUS_PRIVILEGE_NOT_HELD)) {
        std::fprintf(stderr, "zeqpower: access denied: only SYSTEM and Administrators may do this\n");
        return 1;
    }
    if (reply.status == static_cast<uint32_t>(STATUS_CANCELLED)) {
        std::printf("%s: refused by %u window%s\n", kEvents[event], reply.information,
                    reply.information == 1 ? "" : "s");
        return 1;
    }
    if (reply.status != static_cast<uint32_t>(STATUS_SUCCESS)) {
        std::fprintf(stderr, "zeqpower: the system host refused the request (status 0x%08x)\n", reply.status);
        return 1;
    }
    std::printf("%s: %s\n", kEvents[event], event == kRestart ? "asked" : "done");
    return 0;
}
