#include "platform/win32/machine_view.h"

#include <mutex>

#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/win32/ansi.h"

namespace zeq::win32 {
namespace {

// The settings are written when the machine is made; a process reads them once per machine
// root it works on.
struct ViewMachineView {
    std::string root;
    CodePage codePage = CodePage::Windows1252;
    std::string programFolder;
};

// Runs read on the view of the current machine, under the view's lock. The view outlives the
// process's static objects: a library unloaded while the process ends still reads it.
template <class Read>
auto ReadView(Read read) {
    static std::mutex& lock = *new std::mutex;
    static ViewMachineView& view = *new ViewMachineView;
    const std::string root = MachineRoot().string();
    std::lock_guard lk(lock);
    if (view.root != root || view.programFolder.empty()) {
        const MachineSettings settings = LoadMachineSettings();
        view.root = root;
        view.codePage = CodePageFromNumber(zeq::AnsiCodePage(settings)).value_or(CodePage::Windows1252);
        view.programFolder = settings.programFolder;
        while (view.programFolder.size() > 3 && view.programFolder.back() == '\\') {
            view.programFolder.pop_back();
        }
    }
    return read(view);
}

}  // namespace

CodePage AnsiCodePage() {
    return ReadView([](const ViewMachineView& v) { return v.codePage; });
}

std::string ProgramFolder() {
    return ReadView([](const ViewMachineView& v) { return v.programFolder; });
}

std::u16string AnsiToWide(std::string_view text) { return CodePageToUtf16(AnsiCodePage(), text); }

std::string WideToAnsi(std::u16string_view text) { return Utf16ToCodePage(AnsiCodePage(), text); }

std::string Utf8ToAnsi(std::string_view text) { return WideToAnsi(Utf8ToUtf16(text)); }

std::string AnsiToUtf8(std::string_view text) { return Utf16ToUtf8(AnsiToWide(text)); }

}  // namespace zeq::win32
