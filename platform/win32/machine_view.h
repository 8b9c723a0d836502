#pragma once
// What the Win32 core takes from the machine's settings: the ANSI code page and the program
// folder. The one place that reads them.
#include <string>

#include "platform/base/codepage.h"

namespace zeq::win32 {

CodePage AnsiCodePage();
// The Windows path of the program folder, without a trailing backslash.
std::string ProgramFolder();

}  // namespace zeq::win32
