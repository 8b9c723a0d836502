/*
 * Derives the ini file's path from the running program's module path.
 */
#include "client/IniPath.h"

#include "platform/win32/windows.h"

namespace client {

std::string IniPathOf(std::string_view programPath) {
    const size_t nameStart = programPath.find_last_of("\\/:") + 1;  // npos + 1 is 0
    const size_t dot = programPath.rfind('.');
    // A dot counts only inside the file name: in "C:\app.d\tool" the dot is at 6 and the name
    // starts at 9, so the result is "C:\app.d\tool.ini".
    const size_t stem = dot != std::string_view::npos && dot >= nameStart ? dot : programPath.size();
    return std::string(programPath.substr(0, stem)) + ".ini";
}

std::string ClientIniPath() {
    char module[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    return IniPathOf(std::string_view(module, length));
}

}  // namespace client
