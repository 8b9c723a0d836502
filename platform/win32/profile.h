#pragma once
// Initialisation files with the Windows rules: sections and keys without regard to case, the
// first of duplicates wins, blanks around keys and values dropped, one pair of matching quotes
// around a value removed, lines beginning with ';' ignored. A file name without a folder lies in
// the Windows folder. Lists (section names, keys, a section's lines) are NUL-separated and end
// with a second NUL; a list cut to fit the buffer ends with two NULs and returns size - 2, a
// value cut to fit returns size - 1.
#include "platform/win32/handles.h"

DWORD WINAPI GetPrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returnedString,
                                      DWORD size, LPCSTR fileName);
UINT WINAPI GetPrivateProfileIntA(LPCSTR appName, LPCSTR keyName, INT defaultValue, LPCSTR fileName);
DWORD WINAPI GetPrivateProfileSectionA(LPCSTR appName, LPSTR returnedString, DWORD size, LPCSTR fileName);
DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR returnedBuffer, DWORD size, LPCSTR fileName);
// A null value deletes the key, a null key the whole section.
BOOL WINAPI WritePrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR string, LPCSTR fileName);

// The same on win.ini.
DWORD WINAPI GetProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returnedString,
                               DWORD size);
UINT WINAPI GetProfileIntA(LPCSTR appName, LPCSTR keyName, INT defaultValue);
BOOL WINAPI WriteProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR string);
