// setuphelper: the install client. Installs, updates, stops, starts and removes the suite on the
// machine, from its INF files through the set-up DLL zeqadd32.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/machine.h"
#include "setup/InstallClient.h"

namespace {

const char kHelp[] =
    "usage: setuphelper [--root DIR] [-stop | -d1 | -d1p | -r | -d | -continue] [-f\"INF\"] [-NoPAN]\n"
    "                   [-reboot] [-w] [-clear.dex]\n"
    "\n"
    "The install client: stops the suite's running parts (the OBEX service and frontend, the PAN\n"
    "application, the main client and the stack service), installs or removes the suite through\n"
    "the set-up DLL zeqadd32 and starts the parts again, showing its progress in a small window.\n"
    "Its log is zeqsetuphelper.log in the Windows folder (C:\\WINDOWS).\n"
    "\n"
    "  --root DIR   the machine (default: $ZEQ_ROOT)\n"
    "  (none)       install or update the suite from setuphelper.inf beside the program; when\n"
    "               its PAN installer (InstPan) needs one, the machine restarts (SYSTEM and\n"
    "               Administrators only) and the install goes on with -continue afterwards\n"
    "  -stop        stop the running parts only\n"
    "  -d1, -d1p, -r\n"
    "               remove the suite: run from the installation folder, a copy of the program in\n"
    "               the Windows folder (setuphelper.dex) takes over and removes itself at the next\n"
    "               start of the machine\n"
    "  -d           remove the suite in this run\n"
    "  -continue    go on with an install after the machine restarted\n"
    "  -f\"INF\"      the INF to work from\n"
    "  -NoPAN       leave the PAN application alone\n"
    "  -reboot      ask for a restart when done\n"
    "  -w           with -d: show \"abbort\" and end\n"
    "  -clear.dex   no restart request after scheduling the removal of the copy\n"
    "  --help       this text\n"
    "Switches are found anywhere in the command line and compared without regard to case.\n"
    "Exit code: 1 when the work was done; 0 when zeqadd32 is missing or too old, after -w, or\n"
    "when -stop could not stop the parts (a main client that stays open is named in a message\n"
    "box); 2 for a wrong option.\n";

// The command line as the program would have received it on Windows: -f"path" keeps its quotes.
std::string CommandLineText(int first, int argc, char** argv) {
    std::string line;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg.starts_with("-f") || arg.starts_with("-F")) && arg.size() > 2 && arg[2] != '"') {
            arg = arg.substr(0, 2) + "\"" + arg.substr(2) + "\"";
        }
        line += (line.empty() ? "" : " ") + arg;
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[1], "--root") == 0) {
        zeq::SetMachineRoot(argv[2]);
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "setuphelper: unknown option '%s'\n", argv[i]);
            std::fputs(kHelp, stderr);
            return 2;
        }
    }
    const std::string line = CommandLineText(first, argc, argv);
    // One install client at a time; the second uninstall stage is started by the first and runs
    // beside it.
    HANDLE instance = nullptr;
    if (line.find("-d2") == std::string::npos) {
        instance = CreateSemaphoreA(nullptr, 0, 1, "Zeq setuphelper");
        if (instance != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
            CDebugFile log;
            log.PrintLine("Other instance already running -> close current instance.");
            std::fprintf(stderr, "setuphelper: another install client is running on this machine\n");
            CloseHandle(instance);
            return 1;
        }
    }
    int code = 0;
    {
        CInstallClient client(line);
        code = client.Run();
    }
    if (instance != nullptr) {
        ReleaseSemaphore(instance, 1, nullptr);
        CloseHandle(instance);
    }
    return code;
}
