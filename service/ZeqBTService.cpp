// ZeqBTService: the stack service program. Started by the machine's service control manager it
// runs as the service "ZEQ BT Connection Service"; see kUsage for the switches.
#include <cstdio>
#include <cstring>

#include "service/BtService.h"

namespace {

constexpr const char* kUsage =
    "usage: ZeqBTService [-debug] [-close]\n"
    "The Bluetooth connection service: it registers with the stack on every local adapter, keeps\n"
    "one management connection per adapter, pairs with and checks remote devices, keeps link keys\n"
    "and profile defaults, and serves the main client over the client-service mailbox.\n"
    "Started by the machine's service control manager (as LocalSystem) it runs as the service\n"
    "\"ZEQ BT Connection Service\"; one instance runs at a time, a second one ends at once.\n"
    "  -debug   run the service in this process, without the service control manager\n"
    "  -close   ask the running instance to stop, and wait up to 5 s for it\n"
    "  --help   this text\n"
    "Switches may begin with '-' or '/' and are read in any letter case; others are ignored.\n"
    "The machine is the one $ZEQ_ROOT names.\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "ZeqBTService: unknown option '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    return BtServiceMain(argc, argv);
}
