// infreg: the registry an install of INF sections writes, as REGEDIT4 text, without a machine.
// scripts/setup-machine imports it into a machine that does not run yet, so the machines the
// tests and the demo make hold what the install client writes, read from the same INF.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "setup/zeqadd32/InfInstaller.h"
#include "setup/zeqadd32/RegistryRecord.h"

namespace {

const char kHelp[] =
    "usage: infreg INF SECTION...\n"
    "\n"
    "Prints on standard output, as REGEDIT4 text, what installing the sections of the INF writes\n"
    "to the registry, in the order the set-up DLL zeqadd32 writes it: the sections they need\n"
    "(Needs, from the INFs Include names), their AddReg and DelReg lines, and the services of\n"
    "their .Services sections with the keys the service control manager makes for them (Type,\n"
    "Start, ErrorControl, ImagePath, DisplayName and, for a program's service, ObjectName\n"
    "LocalSystem) and their AddReg lines. Files are neither copied nor deleted, and no machine is\n"
    "touched: `zeqreg --root DIR import -` writes the text into a machine.\n"
    "\n"
    "  INF          the INF file (a Linux path; Include names lie beside it)\n"
    "  SECTION      an install section, as [DefaultInstall]; several run in order\n"
    "  --help       this text\n"
    "Exit codes: 0 printed; 1 a section failed (the reason on standard error, nothing printed);\n"
    "2 a usage error.\n";

int Usage(const char* why) {
    std::fprintf(stderr, "infreg: %s\n%s", why, kHelp);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (argv[i][0] == '-') {
            return Usage((std::string("no option ") + argv[i]).c_str());
        }
        words.emplace_back(argv[i]);
    }
    if (words.size() < 2) {
        return Usage("wants an INF and at least one section");
    }
    zeq::setup::LogTo(stderr);
    zeq::setup::RegistryRecord record;
    const auto installer = zeq::setup::InfInstaller::Open(words.front(), {}, record);
    if (!installer) {
        std::fprintf(stderr, "infreg: %s cannot be read\n", words.front().c_str());
        return 1;
    }
    for (size_t i = 1; i < words.size(); ++i) {
        if (!installer->Install(words[i])) {
            std::fprintf(stderr, "infreg: [%s] of %s failed\n", words[i].c_str(), words.front().c_str());
            return 1;
        }
    }
    const std::string text = record.Text();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
