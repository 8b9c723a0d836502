// BrowseForFolder: the shell's folder picker, showing the selected path as its status.
#include "client/BrowseForFolder.h"

#include "platform/ui/shlobj.h"

namespace {

// The shell passes BROWSEINFO's lParam back as the last argument, here the initial folder's path.
// TRUE with BFFM_SETSELECTIONA says that a path is given, not an id list. A selection without a
// file system path leaves the status text as it was.
int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM lParam, LPARAM initialFolder) {
    if (message == BFFM_INITIALIZED && initialFolder != 0) {
        SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, initialFolder);
    } else if (message == BFFM_SELCHANGED) {
        char path[MAX_PATH] = {};
        if (SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path)) {
            SendMessageA(dialog, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
        }
    }
    return 0;
}

// The caller owns the id list the shell returns, and it must be freed with the shell's own
// allocator.
void FreeList(LPITEMIDLIST list) {
    IMalloc* allocator = nullptr;
    if (list != nullptr && SUCCEEDED(SHGetMalloc(&allocator))) {
        allocator->Free(list);
        allocator->Release();
    }
}

}  // namespace

LPCSTR BrowseForFolder(HWND owner, LPCSTR title, LPCSTR initialFolder, LPCSTR rootFolder) {
    static char s_path[MAX_PATH];
    if (title == nullptr) {
        return nullptr;
    }
    (void)rootFolder;  // the shell's browser always shows the folders of drive C
    char name[MAX_PATH] = {};
    BROWSEINFOA info{};
    info.hwndOwner = owner;
    info.pszDisplayName = name;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(initialFolder);
    // Emptied before the dialog opens, so cancelling returns "" and not the previous call's path.
    s_path[0] = '\0';
    LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
    // A failed conversion gives the same "" as cancelling.
    if (chosen != nullptr && !SHGetPathFromIDListA(chosen, s_path)) {
        s_path[0] = '\0';
    }
    FreeList(chosen);
    return s_path;
}
