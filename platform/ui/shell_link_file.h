#pragma once
// Shortcut files in the shell-link binary format: a 76-byte header (class 00021401-0000-0000-
// C000-000000000046, flags, the target's attributes, times and size, icon index, show command),
// link information naming the target by its local path on a fixed volume, then the strings
// (description, working folder, arguments, icon location) as counted UTF-16 texts, and the
// terminal block of the extra data. All numbers are little-endian.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/files.h"

namespace zeq::ui {

struct ShellLinkData {
    std::string target;  // the target's Windows path, ANSI (the link information holds it so)
    std::u16string description;
    std::u16string workingDirectory;
    std::u16string arguments;
    std::u16string iconLocation;
    int32_t iconIndex = 0;
    uint32_t showCommand = 1;  // SW_SHOWNORMAL
    // What the target was when the link was written (all 0 when it did not exist).
    uint32_t targetAttributes = 0;
    FILETIME created{};
    FILETIME accessed{};
    FILETIME written{};
    uint32_t targetSize = 0;
};

std::vector<uint8_t> EncodeShellLink(const ShellLinkData& link);

}  // namespace zeq::ui
