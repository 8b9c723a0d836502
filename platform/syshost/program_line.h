#pragma once
// Programs the system host starts by a Windows command line read from the registry: a service's
// ImagePath, a Run value of the machine's logon.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zeq::syshost {

// The text of a string value's data (UTF-16LE) up to its first NUL.
std::u16string RegistryText(const std::vector<uint8_t>& data);

// A program's Linux executable and its arguments (the first: the executable) from a Windows
// command line whose first word is the program. An unquoted path may hold blanks
// ("C:\Program Files\..."): the longest part before a blank that names a program is taken
// (longest first, so a program planted at a shorter prefix never wins over the one meant).
// False when no program is found.
bool ProgramOf(std::u16string_view line, std::filesystem::path& program, std::vector<std::string>& args);

}  // namespace zeq::syshost
