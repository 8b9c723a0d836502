#pragma once
// Where the client's ini file lies: beside its program file, with the same name and the
// extension ".ini". The text table and the data pool both take it from here.
#include <string>
#include <string_view>

namespace client {

// The program file's path with the extension of its file name replaced by ".ini" (added when
// the name has none); the folders of the path stay as they are, dots and all.
std::string IniPathOf(std::string_view programPath);

// The ini file of the running program (its module file name, as GetModuleFileNameA gives it).
std::string ClientIniPath();

}  // namespace client
