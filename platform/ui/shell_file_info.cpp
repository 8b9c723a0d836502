// SHGetFileInfoA: what the shell shows of a file, from its own icons by file type.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/shellapi.h"
#include "platform/win32/sysinfo.h"

namespace zeq::ui {
namespace {

// The numeric values leave this file: SHGetFileInfoA hands them out as iIcon (Folder 0, Document
// 1, up to Icon 4), so reordering the list or inserting into it changes the indexes callers
// receive.
enum class FileType { Folder, Document, Application, Shortcut, Icon };

// Searching for the dot together with the separators finds whichever comes last, so a dot in a
// folder name is not taken for an extension: "C:\a.b\readme" gives an empty text, "x.tar.gz" gives
// "GZ", and a trailing dot gives an empty text too.
std::string UpperExtension(const std::string& path) {
    const size_t dot = path.find_last_of(".\\/:");
    if (dot == std::string::npos || path[dot] != '.') {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    // The parameter is unsigned char because toupper is undefined for negative values, which plain
    // char can hold for letters beyond ASCII.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ext;
}

// The directory attribute is tested before the name, so a folder called "tools.exe" is still a
// Folder.
FileType TypeOf(const std::string& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return FileType::Folder;
    }
    const std::string ext = UpperExtension(path);
    return ext == "EXE"   ? FileType::Application
           : ext == "LNK" ? FileType::Shortcut
           : ext == "ICO" ? FileType::Icon
                          : FileType::Document;
}

// Only documents leave the switch and are named by their extension: "notes.txt" becomes "TXT
// File", and "README" becomes "File".
std::string TypeName(FileType type, const std::string& path) {
    switch (type) {
        case FileType::Folder:
            return "File Folder";
        case FileType::Application:
            return "Application";
        case FileType::Shortcut:
            return "Shortcut";
        case FileType::Icon:
            return "Icon";
        case FileType::Document:
            break;
    }
    const std::string ext = UpperExtension(path);
    return ext.empty() ? "File" : ext + " File";
}

// The colour of a pixel of the shell's picture of the type (x, y in 0..15), or -1 where the
// icon is transparent.
int64_t Pixel(FileType type, int x, int y) {
    const bool edge = x == 0 || x == 15 || y == 0 || y == 15;
    switch (type) {
        case FileType::Folder:  // a yellow folder with its tab
            // The tab covers columns 0 to 6 of rows 1 and 2; the rest of the top three rows is
            // transparent, and the body starts at row 3.
            if (y < 3) {
                return x < 7 && y > 0 ? 0xE0B040 : -1;
            }
            return edge ? 0x906010 : 0xF8D870;
        case FileType::Application:  // a window with a blue caption
            return edge ? 0x404040 : y < 4 ? 0x0000A0 : 0xFFFFFF;
        case FileType::Document:
        case FileType::Shortcut:
        case FileType::Icon:
            break;
    }
    if (x < 2 || x > 13) {
        return -1;
    }
    // A page; a shortcut carries the arrow of links in its lower left corner.
    if (type == FileType::Shortcut && x < 8 && y > 8) {
        // The arrow's box spans columns 2 to 7 and rows 9 to 15. Its border is tested first, so
        // the blue diagonal shows from (3, 10) to (6, 13).
        return (x == 2 || y == 15 || x == 7 || y == 9) ? 0x000000 : (x == y - 7 ? 0x0000FF : 0xFFFFFF);
    }
    return (x == 2 || x == 13 || y == 0 || y == 15) ? 0x808080 : (y % 3 == 0 && x > 3 && x < 12 ? 0xC0C0C0 : 0xFFFFFF);
}

// Scales the 16 x 16 picture to the size by picking the nearest pixel, and builds the colour and
// mask bitmaps CreateIcon needs. The caller owns the icon.
HICON ShellIcon(FileType type, int size) {
    std::vector<BYTE> colour(static_cast<size_t>(size) * size * 4, 0);
    // Mask rows are padded to whole 16-bit words: 2 bytes for 16 pixels, 4 for 32, and 4 for 17 as
    // well.
    const int rowBytes = (size + 15) / 16 * 2;
    std::vector<BYTE> mask(static_cast<size_t>(rowBytes) * size, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // x is below size, so the result stays in 0..15; at size 32, x = 31 maps to 15 and
            // each picture pixel fills a 2 x 2 block.
            const int64_t c = Pixel(type, x * 16 / size, y * 16 / size);
            BYTE* p = &colour[(static_cast<size_t>(y) * size + x) * 4];
            if (c < 0) {
                // A set mask bit keeps the screen's pixel, and the colour must stay 0 there. The
                // leftmost pixel is the top bit: x = 10 sets 0x20 in the row's second byte.
                mask[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
                continue;
            }
            p[0] = static_cast<BYTE>(c);  // BGRX
            p[1] = static_cast<BYTE>(c >> 8);
            p[2] = static_cast<BYTE>(c >> 16);
        }
    }
    return CreateIcon(nullptr, size, size, 1, 32, mask.data(), colour.data());
}

// An icon file that cannot be loaded falls back to the drawn picture. Either way the handle is a
// fresh one that the caller must destroy.
HICON IconOf(FileType type, const std::string& path, int size) {
    if (type == FileType::Icon) {
        if (HANDLE own = LoadImageA(nullptr, path.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE)) {
            return static_cast<HICON>(own);
        }
    }
    return ShellIcon(type, size);
}

// Cuts the text to fit and terminates it in every case. The size must be at least 1, since size -
// 1 would wrap around at 0.
void CopyText(const std::string& text, char* out, size_t size) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// The module whose icons the shell shows for documents, folders and shortcuts.
std::string ShellModule() {
    char folder[MAX_PATH] = "";
    GetSystemDirectoryA(folder, MAX_PATH);
    return std::string(folder) + "\\shell32.dll";
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

// The attributes parameter is ignored: the type comes from the file on disk, so the path has to
// exist. Fields of info whose flags are not given are left untouched.
DWORD_PTR WINAPI SHGetFileInfoA(LPCSTR path, DWORD, SHFILEINFOA* info, UINT infoSize, UINT flags) {
    if (!path) {
        return 0;
    }
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return 0;
    }
    const std::string file = path;
    const FileType type = TypeOf(file, attributes);
    // Answered before info is checked, so this query works with a null info; any other flags given
    // with it are ignored.
    if (flags & SHGFI_EXETYPE) {
        // "PE" with the Windows version 4.0 the programs are marked for.
        return type == FileType::Application ? MAKELONG(0x4550, 0x0400) : 0;
    }
    if (!info || infoSize < sizeof(SHFILEINFOA)) {
        return 0;
    }
    if (flags & SHGFI_ICON) {
        info->hIcon = IconOf(type, file, (flags & SHGFI_SMALLICON) ? 16 : 32);
        info->iIcon = static_cast<int>(type);
    }
    if (flags & SHGFI_TYPENAME) {
        CopyText(TypeName(type, file), info->szTypeName, sizeof info->szTypeName);
    }
    if (flags & SHGFI_DISPLAYNAME) {
        // Without a separator find_last_of returns npos, and adding 1 wraps it to 0, which keeps
        // the whole name.
        CopyText(file.substr(file.find_last_of("\\/:") + 1), info->szDisplayName, MAX_PATH);
    }
    if (flags & SHGFI_ATTRIBUTES) {
        info->dwAttributes = SFGAO_FILESYSTEM | (type == FileType::Folder ? SFGAO_FOLDER : 0) |
                             (type == FileType::Shortcut ? SFGAO_LINK : 0);
    }
    // This step reuses szDisplayName and iIcon, so it overrides what the display name and icon
    // steps above stored when their flags are given as well.
    if (flags & SHGFI_ICONLOCATION) {
        const bool own = type == FileType::Application || type == FileType::Icon;
        CopyText(own ? file : ShellModule(), info->szDisplayName, MAX_PATH);
        info->iIcon = own ? 0 : static_cast<int>(type);
    }
    return 1;
}
