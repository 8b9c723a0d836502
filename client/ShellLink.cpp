/*
 * Builds the path of a shell shortcut from a folder and a reduced name, then lets the shell's COM
 * link object write the file. Save drives this: it fills the members, stops with an error at the
 * first folder or name it cannot use, and passes the result to WriteLink. SetArguments has to be
 * called before Save, and its text stays for later links. The folder lookup overwrites the same
 * folder member that Save uses. COM is initialised by the constructor for its own thread, so the
 * object belongs on the thread that saves.
 */
#include "client/ShellLink.h"

#include <cctype>

#include "platform/ui/objbase.h"
#include "platform/ui/shlobj.h"
#include "platform/win32/dll.h"
#include "platform/win32/handles.h"
#include "platform/win32/nls.h"

namespace {

constexpr char kExtension[] = ".lnk";
// The link path's characters, terminator included, as the link object takes them.
constexpr int kLinkPathChars = MAX_PATH;

// A link name comes from outside (a remote device's name): one file name within the folder, so
// separators, drive colons and control characters become '_'. Empty, "." and ".." name no file.
bool MakeFileName(LPCSTR name, CStr& out) {
    out = name != nullptr ? name : "";
    for (LPSTR p = out.GetBuffer(); *p != '\0'; ++p) {
        // As a signed char, a byte from 0x80 up would be negative, count as below 0x20 and be
        // replaced. "a/b:c" becomes "a_b_c".
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '/' || c == ':' || c < 0x20 || c == 0x7F) {
            *p = '_';
        }
    }
    return !(out.IsEmpty() || out == "." || out == "..");
}

}  // namespace

CShellLink::CShellLink() {
    CoInitialize(nullptr);
}

void CShellLink::SetArguments(LPCSTR arguments) {
    m_arguments = arguments;
}

HRESULT CShellLink::Save(LPCSTR target, LPCSTR linkName, int folderId, LPCSTR folder,
                         LPCSTR description, LPCSTR iconFile, int iconIndex) {
    if (target != nullptr && CStr(target).IsEqual("_this", FALSE)) {
        char self[MAX_PATH] = "";
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        m_target = self;
    } else {
        m_target = target;
    }
    m_description = description;
    m_iconFile = iconFile;
    // Without an icon file the link shows the target's own icon, at the given index.
    if (m_iconFile.IsEmpty()) {
        m_iconFile = m_target.GetBuffer();
    }
    m_iconIndex = iconIndex;
    m_workingDirectory.Clear();

    if (folderId == 0) {
        if (folder == nullptr || *folder == '\0') {
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        }
        m_folder = folder;
    } else if (!SetFolderFromCsidl(folderId)) {
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    if (!MakeFileName(linkName, m_name)) {
        return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    }
    m_linkPath = m_folder.GetBuffer();
    m_linkPath.AddTrailingChar('\\');
    // The name gives way so that the whole path with its extension fits the link object.
    const int room = kLinkPathChars - 1 - m_linkPath.GetLength() - (int{sizeof kExtension} - 1);
    // The room is what MAX_PATH (260) leaves after the terminator, the folder and ".lnk": a folder
    // of 9 characters with its backslash leaves 246.
    if (room < 1) {
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    // The name is cut before the extension is added, so ".lnk" always survives whole.
    if (m_name.GetLength() > room) {
        m_name.SetN(m_name.GetBuffer(), room);
    }
    m_linkPath += m_name;
    m_linkPath += kExtension;
    return WriteLink(m_target.GetBuffer(), m_linkPath.GetBuffer(), m_description.GetBuffer(),
                     m_arguments.GetBuffer(), m_workingDirectory.GetBuffer(),
                     m_iconFile.GetBuffer(), m_iconIndex);
}

BOOL CShellLink::SetFolderFromCsidl(int folderId) {
    LPITEMIDLIST list = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, folderId, &list))) {
        return FALSE;
    }
    char path[MAX_PATH] = "";
    const BOOL found = SHGetPathFromIDListA(list, path);
    IMalloc* allocator = nullptr;
    // The shell allocated the id list, and its own allocator must free it. This comes before the
    // test of `found`, so a failed conversion does not leak the list.
    if (SUCCEEDED(SHGetMalloc(&allocator))) {
        allocator->Free(list);
        allocator->Release();
    }
    if (!found) {
        return FALSE;
    }
    m_folder = path;
    m_folder.RemoveTrailing('\\', TRUE);
    m_folder += "\\";
    return TRUE;
}

BOOL CShellLink::GetSpecialFolder(int folderId, CStr* out) {
    if (!SetFolderFromCsidl(folderId)) {
        return FALSE;
    }
    // With a null `out` the call still sets m_folder and tells whether the folder exists.
    if (out != nullptr) {
        *out = m_folder;
    }
    return TRUE;
}

HRESULT CShellLink::WriteLink(LPCSTR target, LPCSTR linkPath, LPCSTR description,
                              LPCSTR arguments, LPCSTR workingDirectory, LPCSTR iconFile,
                              int iconIndex) {
    // A path the link object cannot take whole is refused, not cut to a name of another file.
    WCHAR widePath[kLinkPathChars];
    // The length -1 converts the terminator too, and the call returns 0 when the result does not
    // fit. Nothing has been created yet, so there is nothing to release.
    if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, linkPath, -1, widePath, kLinkPathChars) == 0) {
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    IShellLinkA* link = nullptr;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkA, reinterpret_cast<void**>(&link));
    if (FAILED(result)) {
        return result;
    }
    link->SetPath(target);
    link->SetDescription(description);
    link->SetArguments(arguments);
    link->SetWorkingDirectory(workingDirectory);
    link->SetShowCmd(SW_SHOW);
    link->SetIconLocation(iconFile, iconIndex);
    IPersistFile* file = nullptr;
    // The same object is asked for its file interface, since IShellLink holds the settings but
    // cannot store them.
    result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(result)) {
        result = file->Save(widePath, TRUE);
        file->Release();
    }
    link->Release();
    return result;
}
