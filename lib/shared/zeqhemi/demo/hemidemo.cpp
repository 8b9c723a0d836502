// hemidemo: shows the UI library's controls in a dialog on the headless screen and writes it as
// a PNG (the check-box list, two docked toolbars, a hot button with its tool tip).
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/shared/zeqhemi/demo/controls_demo.h"
#include "platform/win32/threads.h"

namespace {

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: hemidemo --output FILE.png\n"
                 "Shows the UI library's check-box list and two docked toolbars, one button hot with\n"
                 "its tool tip, on the headless screen, and writes the screen to FILE.png (mode 0600).\n"
                 "  --output FILE.png   where the picture goes\n"
                 "  --help              this text\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            Usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else {
            std::fprintf(stderr, "hemidemo: unknown argument %s\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    if (output.empty()) {
        std::fprintf(stderr, "hemidemo: --output FILE.png is missing\n");
        Usage(stderr);
        return 2;
    }
    const std::string failure = zeq::hemi::RunControlsDemo(output, [](DWORD ms) { Sleep(ms); });
    if (!failure.empty()) {
        std::fprintf(stderr, "hemidemo: %s\n", failure.c_str());
        return 1;
    }
    std::printf("%s\n", output.c_str());
    return 0;
}
