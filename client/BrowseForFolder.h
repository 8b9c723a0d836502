#pragma once
// The shell's folder picker around a title, an initial and a root folder.
#include "platform/ui/windef.h"

// The chosen folder's path (a buffer the next call reuses), "" when the user cancelled, null
// without a title.
LPCSTR BrowseForFolder(HWND owner, LPCSTR title, LPCSTR initialFolder, LPCSTR rootFolder);
