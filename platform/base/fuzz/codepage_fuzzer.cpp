// Fuzzes the text conversions with arbitrary bytes taken as code-page text, as UTF-8 and as
// UTF-16: nothing may fail or overrun, and every documented round trip must hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/codepage.h"

namespace {

void Require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void CodePageRoundTrip(zeq::CodePage cp, std::string_view bytes) {
    const std::u16string wide = zeq::CodePageToUtf16(cp, bytes);
    Require(wide.size() == bytes.size());
    const zeq::Conversion back = zeq::Utf16ToCodePage(cp, wide, {});
    Require(back.needed == bytes.size() && !back.lossy);
    Require(zeq::Utf16ToCodePage(cp, wide) == bytes);
}

void Utf8RoundTrip(std::string_view utf8, size_t cut) {
    const zeq::Conversion c = zeq::Utf8ToUtf16(utf8, {});
    const std::u16string wide = zeq::Utf8ToUtf16(utf8);
    Require(wide.size() == c.needed);
    // Converted UTF-16 is always well formed, so it goes to UTF-8 and back unchanged.
    const std::string again = zeq::Utf16ToUtf8(wide);
    Require(!zeq::Utf16ToUtf8(wide, {}).lossy);
    Require(zeq::Utf8ToUtf16(again) == wide);
    if (!c.lossy) {
        Require(again == utf8);
    }
    // A short buffer gets a prefix of whole characters and nothing beyond it.
    const size_t room = wide.empty() ? 0 : cut % (wide.size() + 1);
    std::u16string part(room + 1, u'\xABCD');
    const zeq::Conversion p = zeq::Utf8ToUtf16(utf8, std::span<char16_t>(part.data(), room));
    Require(p.needed == c.needed && p.lossy == c.lossy);
    Require(part[room] == u'\xABCD');
    size_t written = 0;
    while (written < room && part[written] == wide[written]) {
        ++written;
    }
    Require(written + 1 >= room);  // all of it, or all but the first half of a pair
}

void Utf16RoundTrip(std::u16string_view wide, zeq::CodePage cp) {
    const zeq::Conversion c = zeq::Utf16ToUtf8(wide, {});
    const std::string utf8 = zeq::Utf16ToUtf8(wide);
    Require(utf8.size() == c.needed);
    const zeq::Conversion back = zeq::Utf8ToUtf16(utf8, {});
    Require(!back.lossy);
    if (!c.lossy) {
        Require(zeq::Utf8ToUtf16(utf8) == wide);
    }
    const std::string narrow = zeq::Utf16ToCodePage(cp, wide);
    Require(narrow.size() == wide.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t mode = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const zeq::CodePage cp = mode & 1 ? zeq::CodePage::Windows1250 : zeq::CodePage::Windows1252;
    CodePageRoundTrip(cp, bytes);
    Utf8RoundTrip(bytes, mode >> 1);
    std::u16string wide(bytes.size() / 2, u'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    Utf16RoundTrip(wide, cp);
    return 0;
}
