#pragma once
// CPathStr: a Windows path (or a program path with command-line arguments behind " -") with
// its parts, command-line building, quoted values and file-system tests. The parts are cut at
// the first ':' (drive), the last '\' (directory and name) and the first " -" (arguments).
#include <memory>

#include "lib/classlib/Str.h"

class CPathStr : public CStr {
public:
    // Error code and detail of DoesFileExist on an empty path.
    static constexpr DWORD kErrorEmptyPath = 109;
    static constexpr DWORD kDetailEmptyPath = 1022;
    // Error details of failed opens (DoesFileExist) and directory tests (DoesDirExist); the
    // error code is then the Win32 error.
    static constexpr DWORD kDetailOpenFailed = 1023;
    static constexpr DWORD kDetailNoDirectory = 1024;
    // GetShortForm's shared buffer, terminating byte included.
    static constexpr int kShortFormSize = 255;

    explicit CPathStr(LPCSTR text = nullptr, int size = 255);
    ~CPathStr() override;
    using CStr::operator=;

    virtual LPSTR AppendElement(LPCSTR element);
    virtual LPSTR MakePath(LPCSTR element);
    // inPlace: the own text is cut to the part; else the part goes to the part's cached string,
    // whose buffer is returned. Null when the path has no such part.
    virtual LPSTR ExtractDrive(BOOL inPlace);
    virtual LPSTR ExtractPath(BOOL inPlace);
    virtual LPSTR ExtractName(BOOL inPlace);
    // The text behind the last '.' of the name (arguments left out), in the cached extension
    // string; null when the name has none.
    virtual LPSTR ExtractExtension();
    // With a target the part is copied there (emptied when there is no part) and its buffer
    // returned; without one the own text becomes the part. Null when there is no part.
    virtual LPSTR ExtractDriveEx(CStr* target);
    virtual LPSTR ExtractPathEx(CStr* target);
    virtual LPSTR ExtractNameEx(CStr* target);
    virtual LPSTR ExtractCmdEx(CStr* target);
    virtual LPSTR MakeCommandLine(LPCSTR arguments, BOOL quote);
    virtual LPSTR AddArgument(LPCSTR argument, BOOL quote);
    virtual LPSTR AddBackslash();
    virtual LPSTR ChangeExtension(LPCSTR extension);
    virtual LPSTR DoubleBackslashes();
    // Directory without drive and leading '\', name without arguments; every target optional.
    virtual BOOL SplitPath(CStr* drive, CStr* directory, CStr* name, CStr* arguments);
    // True when `part` occurs (any case); a quoted value right behind it goes to the buffer.
    virtual BOOL ReplacePart(LPCSTR part, LPSTR buffer, int size);
    virtual BOOL IsDir();
    virtual BOOL DoesDirExist();
    virtual BOOL Exists(DWORD disposition);
    virtual BOOL DoesFileExist(LPCSTR element, DWORD disposition);
    // The path for display within about maxLength bytes: head, "...", tail. A shortened result
    // lies in one buffer shared by all paths, valid until the next call.
    virtual LPSTR GetShortForm(int maxLength);
    virtual BOOL HasSubDirs();
    virtual BOOL IsNotEmptyDir();
    virtual BOOL IsDriveRoot();
    virtual DWORD GetLastError(DWORD* detailOut);
    virtual LPSTR AddTrailingChar(char ch);

private:
    static constexpr int kTraceLevel = 10;

    // The cached part string, created on first use.
    static CStr* Part(std::unique_ptr<CStr>& cache);
    // Copies [from, from + length) of the own text to the target, or makes it the own text;
    // null `from` (no such part) empties the target and gives null.
    LPSTR TakePart(CStr* target, LPCSTR from, int length);
    bool EndsWith(char ch) const;
    // Calls `qualifies` for each entry of the directory up to the first that qualifies.
    template <typename Qualifies>
    BOOL AnyEntry(Qualifies qualifies);

    std::unique_ptr<CStr> m_drive;
    std::unique_ptr<CStr> m_directory;
    std::unique_ptr<CStr> m_name;
    std::unique_ptr<CStr> m_extension;
};
