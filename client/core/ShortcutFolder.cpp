// The client's folder in the user's Send To menu: a shortcut to the OBEX frontend's push job for
// each device of the current habitat that takes OBEX pushes, and one that starts a search.
#include <cctype>
#include <string>

#include "client/ShellLink.h"
#include "client/core/DataPool.h"
#include "platform/ui/shlobj.h"

namespace {

constexpr UiTextId kShortcutFolderProductText = 1;
constexpr UiTextId kShortcutFolderSearchText = 30;
constexpr UiTextId kObexFrontendText = 403;
constexpr DWORD kObexPushProfile = 13;
constexpr int kPushIcon = 15;
constexpr int kSearchIcon = 13;
constexpr char kPushDescription[] = "Obex Push Device";
constexpr char kSearchArguments[] = "-search6";
constexpr char kShellClassInfo[] = ".ShellClassInfo";

// The product name without blanks and tabs at either end.
std::string FolderName(std::string name) {
    const size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsLinkName(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".lnk") == 0;
}

// A new folder becomes a shell system folder with its desktop.ini.
void MarkShellFolder(const std::string& folder) {
    SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_SYSTEM);
    const std::string ini = folder + "\\desktop.ini";
    WritePrivateProfileStringA(kShellClassInfo, "ConfirmFileOp", "0", ini.c_str());
    WritePrivateProfileStringA(kShellClassInfo, "IconFile", "%ProgramFiles%\\zeqclient\\kestrix.exe", ini.c_str());
    WritePrivateProfileStringA(kShellClassInfo, "IconIndex", "0", ini.c_str());
    SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
}

// The shortcuts this folder made before: links that carry archive (a user protects one by
// taking its archive attribute away).
void DeleteOldLinks(const std::string& folder) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            (found.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE) != 0 && IsLinkName(found.cFileName)) {
            DeleteFileA((folder + "\\" + found.cFileName).c_str());
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

std::string ProgramFile() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

}  // namespace

BOOL CDataPool::CreateShortcutFolder() {
    auto text = [this](UiTextId id) -> std::string {
        const LPCSTR found = GetText(id);
        return found != nullptr ? found : "";
    };
    CShellLink link;
    CStr sendTo;
    if (!link.GetSpecialFolder(CSIDL_SENDTO, &sendTo)) {
        LogAt(1, "'%s' not created (%d)", "SendTo", static_cast<int>(GetLastError()));
        return FALSE;
    }
    const std::string name = FolderName(text(kShortcutFolderProductText));
    const std::string folder = std::string(sendTo.GetBuffer()) + name;
    if (!IsFolder(folder)) {
        if (!CreateDirectoryA(folder.c_str(), nullptr)) {
            LogAt(1, "'%s' not created (%d)", folder.c_str(), static_cast<int>(GetLastError()));
            return FALSE;
        }
        MarkShellFolder(folder);
    }
    DeleteOldLinks(folder);
    const std::string program = ProgramFile();
    const std::string programFolder = program.substr(0, program.find_last_of('\\') + 1);
    const std::string frontend = programFolder + text(kObexFrontendText);
    if (CHabitat* habitat = GetCurrentHabitat()) {
        for (int i = 0; i < habitat->DeviceCount(); ++i) {
            CApRecord* device = habitat->DeviceAt(i);
            if (device == nullptr || device->FindSlot(kObexPushProfile, nullptr) < 0) {
                continue;
            }
            // A device's name comes from the device: the link makes it one name in the folder.
            const std::string arguments = std::string("-pushjob ") + device->GetText(kRpAddress);
            link.SetArguments(arguments.c_str());
            link.Save(frontend.c_str(), device->GetText(kRpName), 0, folder.c_str(), kPushDescription,
                      program.c_str(), kPushIcon);
        }
    }
    link.SetArguments(kSearchArguments);
    const std::string searchName = text(kShortcutFolderSearchText) + "...";
    link.Save("_this", searchName.c_str(), 0, folder.c_str(), name.c_str(), program.c_str(), kSearchIcon);
    return TRUE;
}
