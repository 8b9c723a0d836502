/*
 * Turns the fields of a shortcut into the bytes of a shell-link file, held in memory.
 * EncodeShellLink passes one Writer through the header, the link information, the strings and the
 * terminal block, in file order. Nothing is patched afterwards, so sizes and offsets are worked
 * out before the data they describe. The header's flags tell a reader which strings follow, so
 * FlagsOf and the loop that writes the strings must agree on which are empty.
 */
#include "platform/ui/shell_link_file.h"

namespace zeq::ui {
namespace {

constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Link flags.
constexpr uint32_t kHasLinkInfo = 0x02;
constexpr uint32_t kHasName = 0x04;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;
// Link information.
constexpr uint32_t kLinkInfoHeaderSize = 0x1C;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kVolumeIdSize = 0x11;  // four words and an empty label
constexpr uint32_t kDriveSerialNumber = 0x5A455143;

class Writer {
public:
    // Numbers are copied in the machine's own byte order, which matches the file's only on a
    // little-endian machine.
    void U16(uint16_t v) { Bytes(&v, 2); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    void Time(const FILETIME& t) {
        U32(t.dwLowDateTime);
        U32(t.dwHighDateTime);
    }
    void Bytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        m_out.insert(m_out.end(), p, p + size);
    }
    void CString(const std::string& text) { Bytes(text.c_str(), text.size() + 1); }
    // A string of the string data: its count of UTF-16 units, then the units.
    void Counted(const std::u16string& text) {
        // The count field is 16 bits wide, so a text must stay below 65536 units for count and
        // contents to agree.
        U16(static_cast<uint16_t>(text.size()));
        for (char16_t c : text) {
            U16(c);
        }
    }
    // Empties the writer by moving its buffer out, so it is the last call on it.
    std::vector<uint8_t> Take() { return std::move(m_out); }

private:
    std::vector<uint8_t> m_out;
};

uint32_t FlagsOf(const ShellLinkData& link) {
    // These two do not depend on the link: the link information is written even for an empty
    // target, and the strings are always UTF-16.
    uint32_t flags = kHasLinkInfo | kIsUnicode;
    flags |= link.description.empty() ? 0 : kHasName;
    flags |= link.workingDirectory.empty() ? 0 : kHasWorkingDir;
    flags |= link.arguments.empty() ? 0 : kHasArguments;
    flags |= link.iconLocation.empty() ? 0 : kHasIconLocation;
    return flags;
}

// The fields must add up to kHeaderSize: 4 + 16 + 4 + 4 for the size, class, flags and attributes,
// 24 for the times, 12 for the size, icon and show command, and 12 for the zeros make 76.
void WriteHeader(Writer& w, const ShellLinkData& link) {
    w.U32(kHeaderSize);
    w.Bytes(kLinkClsid, sizeof kLinkClsid);
    w.U32(FlagsOf(link));
    w.U32(link.targetAttributes);
    w.Time(link.created);
    w.Time(link.accessed);
    w.Time(link.written);
    w.U32(link.targetSize);
    w.U32(static_cast<uint32_t>(link.iconIndex));
    w.U32(link.showCommand);
    w.U16(0);  // no hot key
    w.U16(0);
    w.U32(0);
    w.U32(0);
}

// The link information: its header, the volume, the local base path and an empty suffix.
void WriteLinkInfo(Writer& w, const std::string& target) {
    // Offsets count from the start of the link information. For the 8-character target "C:\A.EXE"
    // the volume is at 28, the path at 45 and the suffix at 45 + 8 + 1 = 54, for a total of 55
    // bytes.
    const uint32_t volumeOffset = kLinkInfoHeaderSize;
    const uint32_t pathOffset = volumeOffset + kVolumeIdSize;
    const uint32_t suffixOffset = pathOffset + static_cast<uint32_t>(target.size()) + 1;
    w.U32(suffixOffset + 1);
    w.U32(kLinkInfoHeaderSize);
    w.U32(kVolumeIdAndLocalBasePath);
    w.U32(volumeOffset);
    w.U32(pathOffset);
    w.U32(0);  // no network link
    w.U32(suffixOffset);
    w.U32(kVolumeIdSize);
    w.U32(kDriveFixed);
    w.U32(kDriveSerialNumber);
    w.U32(0x10);  // the label follows the four words
    // Writes the label's single NUL, which brings the volume to the 17 bytes of kVolumeIdSize.
    w.CString({});
    w.CString(target);
    w.CString({});
}

}  // namespace

std::vector<uint8_t> EncodeShellLink(const ShellLinkData& link) {
    Writer w;
    WriteHeader(w, link);
    WriteLinkInfo(w, link.target);
    // The strings carry no tag of their own, so a reader relies on this fixed order and on the
    // flags.
    for (const std::u16string* text :
         {&link.description, &link.workingDirectory, &link.arguments, &link.iconLocation}) {
        if (!text->empty()) {
            w.Counted(*text);
        }
    }
    w.U32(0);  // the terminal block
    return w.Take();
}

}  // namespace zeq::ui
