// Fuzzes the pure path functions with arbitrary UTF-16 text: parsing a Windows path, the name
// check and the mapping back from Linux must never fail, and a parsed path must survive the
// trip to its Linux form and back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/machine.h"
#include "platform/base/paths.h"

namespace {

void Require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool Same(const zeq::WindowsPath& a, const zeq::WindowsPath& b) {
    return a.status == b.status && a.drive == b.drive && a.components == b.components;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeq::SetMachineRoot("/nonexistent/zeq-fuzz-machine");  // absolute; nothing is touched
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);

    const zeq::WindowsPath parsed = zeq::ParseWindowsPath(text);
    if (parsed.status == zeq::PathStatus::Ok) {
        Require(parsed.drive >= 'A' && parsed.drive <= 'Z');
        std::filesystem::path onLinux = zeq::DriveRoot(parsed.drive);
        for (const std::u16string& name : parsed.components) {
            Require(zeq::IsValidNameComponent(name));
            onLinux /= zeq::Utf16ToUtf8(name);
        }
        const std::u16string canonical = zeq::FormatWindowsPath(parsed);
        Require(Same(zeq::ParseWindowsPath(canonical), parsed));
        const std::optional<std::u16string> back = zeq::LinuxToWindowsPath(onLinux);
        Require(back && *back == canonical);
    } else {
        Require(parsed.components.empty());
    }

    // A checked name is exactly one component wherever it is put.
    if (zeq::IsValidNameComponent(text)) {
        const zeq::WindowsPath one = zeq::ParseWindowsPath(u"C:\\" + text);
        Require(one.status == zeq::PathStatus::Ok && one.components.size() == 1 &&
                one.components[0] == text);
    }

    // Arbitrary bytes as a Linux path under the root.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (raw.find('\0') == std::string::npos) {
        const std::optional<std::u16string> win =
            zeq::LinuxToWindowsPath(zeq::DriveRoot('C') / raw);
        if (win) {
            Require(zeq::ParseWindowsPath(*win).status == zeq::PathStatus::Ok);
        }
    }
    return 0;
}
