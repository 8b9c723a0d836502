// REGEDIT4 files come from people and other tools: the parser must take any bytes, and what it
// accepts must write back as a file it accepts again, with the same keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/regedit4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zeq::reg;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (unsigned codePage : {1252u, 1250u}) {
        RegFile file;
        std::string error;
        if (!ParseRegedit4(text, codePage, file, error)) {
            continue;
        }
        std::vector<std::string> lossy;
        const std::string written = WriteRegedit4(file, codePage, &lossy);
        RegFile again;
        if (!ParseRegedit4(written, codePage, again, error)) {
            std::abort();
        }
        if (lossy.empty() && !(again.keys == file.keys)) {
            std::abort();
        }
    }
    return 0;
}
