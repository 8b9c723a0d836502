#include "platform/win32/machine_view.h"

#include "platform/win32/ansi.h"

namespace zeq::win32 {

// Until the machine settings are read here every machine is Western European and keeps the
// default program folder.
CodePage AnsiCodePage() { return CodePage::Windows1252; }

std::string ProgramFolder() { return "C:\\Program Files\\zeqbt"; }

std::u16string AnsiToWide(std::string_view text) { return CodePageToUtf16(AnsiCodePage(), text); }

std::string WideToAnsi(std::u16string_view text) { return Utf16ToCodePage(AnsiCodePage(), text); }

std::string Utf8ToAnsi(std::string_view text) { return WideToAnsi(Utf8ToUtf16(text)); }

std::string AnsiToUtf8(std::string_view text) { return Utf16ToUtf8(AnsiToWide(text)); }

}  // namespace zeq::win32
