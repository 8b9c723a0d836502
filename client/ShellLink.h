#pragma once
// CShellLink: writes a shell shortcut (.lnk) through the shell's link object, into a folder given
// by path or by special-folder id.
#include "lib/classlib/BaseObject.h"
#include "lib/classlib/PathStr.h"
#include "platform/ui/windef.h"

class CShellLink : public CBaseObject {
public:
    // Initialises the component library; every text empty.
    CShellLink();

    void SetArguments(LPCSTR arguments);
    // Writes <folder>\<name>.lnk to `target` ("_this": this program). Folder id 0 takes
    // `folder`, else the special folder. The name is reduced to one file name (separators, drive
    // colons and control characters replaced; empty, "." and ".." refused) and shortened so the
    // path fits MAX_PATH. 0 when the folder or name is refused, else WriteLink's result.
    HRESULT Save(LPCSTR target, LPCSTR linkName, int folderId, LPCSTR folder, LPCSTR description,
                 LPCSTR iconFile, int iconIndex);
    // The special folder's path with one trailing '\' into `out`; 0 when it has none.
    BOOL GetSpecialFolder(int folderId, CStr* out);
    BOOL SetFolderFromCsidl(int folderId);
    HRESULT WriteLink(LPCSTR target, LPCSTR linkPath, LPCSTR description, LPCSTR arguments,
                      LPCSTR workingDirectory, LPCSTR iconFile, int iconIndex);

    LPCSTR GetLinkPath() const { return m_linkPath.GetBuffer(); }

private:
    CPathStr m_target{nullptr, MAX_PATH};
    CPathStr m_name{nullptr, MAX_PATH};
    CPathStr m_linkPath{nullptr, MAX_PATH};
    CPathStr m_description{nullptr, MAX_PATH};
    CPathStr m_iconFile{nullptr, MAX_PATH};
    CPathStr m_folder{nullptr, MAX_PATH};
    CPathStr m_workingDirectory{nullptr, MAX_PATH};
    CPathStr m_arguments{nullptr, MAX_PATH};
    int m_iconIndex = 0;
};
