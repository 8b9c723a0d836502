#include "platform/syshost/program_line.h"

#include <optional>

#include "platform/base/byteorder.h"
#include "platform/base/codepage.h"
#include "platform/base/paths.h"
#include "platform/base/programs.h"

namespace zeq::syshost {
namespace {

std::optional<std::filesystem::path> FindProgram(const std::string& program) {
    const MappedPath mapped = MapWindowsPath(Utf8ToUtf16(program));
    return FindProgramFile(mapped.status == PathStatus::Ok ? mapped.path : std::filesystem::path(), program);
}

}  // namespace

std::u16string RegistryText(const std::vector<uint8_t>& data) {
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(ReadLe16(&data[i]));
        if (c == u'\0') {
            break;
        }
        text += c;
    }
    return text;
}

bool ProgramOf(std::u16string_view line16, std::filesystem::path& program, std::vector<std::string>& args) {
    const std::string line = Utf16ToUtf8(line16);
    std::optional<std::filesystem::path> found;
    if (line.starts_with('"')) {
        args = SplitCommandLine(line);
        found = args.empty() ? std::nullopt : FindProgram(args.front());
    } else {
        for (size_t end = line.size(); end != std::string::npos && end > 0 && !found;
             end = line.find_last_of(" \t", end - 1)) {
            found = FindProgram(line.substr(0, end));
            if (found) {
                args = SplitCommandLine(line.substr(end));
                args.insert(args.begin(), line.substr(0, end));
            }
        }
    }
    if (!found) {
        return false;
    }
    program = *found;
    args.front() = program.string();
    return true;
}

}  // namespace zeq::syshost
