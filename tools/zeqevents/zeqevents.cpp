// zeqevents [--root DIR] [--log system|application] [--source NAME] [--raw]
// Shows the events of a machine's system or application event log, oldest first, with their
// message texts (the insertion strings where the viewer knows no message table of the source).
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/kernel/eventlog.h"
#include "tools/zeqevents/render.h"

namespace {

constexpr const char* kUsage =
    "usage: zeqevents [--root DIR] [--log system|application] [--source NAME] [--raw]\n"
    "  --root DIR     the machine (default: $ZEQ_ROOT)\n"
    "  --log LOG      the system log (drivers; the default) or the application log (programs)\n"
    "  --source NAME  only the events of that source (a driver's service name, a program's source)\n"
    "  --raw          also the insertion strings and the binary data\n";

}  // namespace

int main(int argc, char** argv) {
    std::string source;
    std::string log = "system";
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            zeq::SetMachineRoot(argv[++i]);
        } else if (arg == "--log" && i + 1 < argc && (std::string(argv[i + 1]) == "system" ||
                                                       std::string(argv[i + 1]) == "application")) {
            log = argv[++i];
        } else if (arg == "--source" && i + 1 < argc) {
            source = argv[++i];
        } else if (arg == "--raw") {
            raw = true;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    std::vector<zeq::eventlog::EventRecord> records;
    std::string problem;
    const bool whole = zeq::eventlog::ReadEvents(
        log == "system" ? zeq::eventlog::SystemLogPath() : zeq::eventlog::ApplicationLogPath(), records, &problem);
    const unsigned short language =
        zeq::events::LanguageIdOf(zeq::LoadMachineSettings().language);
    const std::u16string wanted = zeq::Utf8ToUtf16(source);
    for (const zeq::eventlog::EventRecord& record : records) {
        if (wanted.empty() || record.source == wanted) {
            std::cout << zeq::events::Listing(record, language, raw);
        }
    }
    if (!whole) {
        std::cerr << "zeqevents: " << problem << "\n";
        return 1;
    }
    return 0;
}
