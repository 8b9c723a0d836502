// ZeqObex: the OBEX frontend program (ZeqObex --help).
#include <cstdio>
#include <cstring>

#include "obex/frontend/FrontendApp.h"

namespace {

constexpr char kUsage[] =
    "usage: ZeqObex [-pushclient] [-ftpclient] [-visible]\n"
    "       ZeqObex -pushjob ADDRESS FILE...\n"
    "       ZeqObex -closeclient\n"
    "\n"
    "The OBEX frontend of the machine's OBEX service (ZeqObexService). Without a client flag it\n"
    "is the status program: the service's profiles and connections, and its settings.\n"
    "\n"
    "  -pushclient    drive the service's Object Push client (with -ftpclient, a second\n"
    "                 instance is started for the File Transfer client)\n"
    "  -ftpclient     drive the service's File Transfer client\n"
    "  -visible       a client shows its window at once (else when it has something to show)\n"
    "  -pushjob ADDRESS FILE...\n"
    "                 push the files to the device at ADDRESS (six hexadecimal bytes separated by\n"
    "                 ':', most significant first) through a running client of this user, which\n"
    "                 is started when none runs; the instance ends when the job is handed over,\n"
    "                 or with exit status 1 and the reason on standard error when no client took it\n"
    "                 within 30 seconds\n"
    "  -closeclient   close every client of this user that shows no dialog, and end\n"
    "  --help         this text\n"
    "\n"
    "Flags take '-' or '/' and any case. The machine is found by ZEQ_ROOT.\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "ZeqObex: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    CZeqObexFrontendApp app;
    return AfxWinMain(argc, argv);
}
