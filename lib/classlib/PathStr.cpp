#include "lib/classlib/PathStr.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32/windows.h"

namespace {

// No critical-error boxes while a path is probed; the old mode comes back at scope end.
class QuietErrors {
public:
    QuietErrors() : m_old(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
    ~QuietErrors() { SetErrorMode(m_old); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    UINT m_old;
};

DWORD Attributes(LPCSTR path) {
    QuietErrors quiet;
    return GetFileAttributesA(path);
}

bool IsDirectoryAttribute(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsDotEntry(LPCSTR name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

LPCSTR YesNo(BOOL value) {
    return value ? "Ja" : "Nein";
}

}  // namespace

CPathStr::CPathStr(LPCSTR text, int size) : CStr(text, size) {
    m_log->PrintLevelLine(kTraceLevel, "CPathStr Konstruktor");
}

CPathStr::~CPathStr() = default;

CStr* CPathStr::Part(std::unique_ptr<CStr>& cache) {
    if (!cache) {
        cache = std::make_unique<CStr>(nullptr, 255);
    }
    return cache.get();
}

LPSTR CPathStr::TakePart(CStr* target, LPCSTR from, int length) {
    if (from == nullptr) {
        if (target != nullptr) {
            target->Set("", 0);
        }
        return nullptr;
    }
    if (target != nullptr) {
        target->SetN(from, length);
        return target->GetBuffer();
    }
    // The part lies inside the own buffer: move it to the front.
    std::memmove(m_buffer.get(), from, static_cast<size_t>(length));
    m_buffer[length] = '\0';
    return GetBuffer();
}

bool CPathStr::EndsWith(char ch) const {
    const int length = GetLength();
    return length > 0 && m_buffer[length - 1] == ch;
}

LPSTR CPathStr::AppendElement(LPCSTR element) {
    if (element == nullptr) {
        return GetBuffer();
    }
    AddBackslash();
    return Add(element);
}

LPSTR CPathStr::MakePath(LPCSTR element) {
    m_log->PrintLevelLine(kTraceLevel, "CPathStr::MakePath");
    return AppendElement(element);
}

LPSTR CPathStr::ExtractDrive(BOOL inPlace) {
    return ExtractDriveEx(inPlace ? nullptr : Part(m_drive));
}

LPSTR CPathStr::ExtractPath(BOOL inPlace) {
    return ExtractPathEx(inPlace ? nullptr : Part(m_directory));
}

LPSTR CPathStr::ExtractName(BOOL inPlace) {
    return ExtractNameEx(inPlace ? nullptr : Part(m_name));
}

LPSTR CPathStr::ExtractExtension() {
    CStr* extension = Part(m_extension);
    extension->Set("", 0);
    CStr name(nullptr, 255);
    SplitPath(nullptr, nullptr, &name, nullptr);
    LPCSTR dot = std::strrchr(name.GetBuffer(), '.');
    if (dot == nullptr) {
        return nullptr;
    }
    extension->Set(dot + 1, 0);
    return extension->GetBuffer();
}

LPSTR CPathStr::ExtractDriveEx(CStr* target) {
    LPCSTR text = GetBuffer();
    LPCSTR colon = text != nullptr ? std::strchr(text, ':') : nullptr;
    return colon != nullptr ? TakePart(target, text, static_cast<int>(colon + 1 - text))
                            : TakePart(target, nullptr, 0);
}

LPSTR CPathStr::ExtractPathEx(CStr* target) {
    LPCSTR text = GetBuffer();
    LPCSTR slash = text != nullptr ? std::strrchr(text, '\\') : nullptr;
    return slash != nullptr ? TakePart(target, text, static_cast<int>(slash - text))
                            : TakePart(target, nullptr, 0);
}

LPSTR CPathStr::ExtractNameEx(CStr* target) {
    LPCSTR text = EndsWith('\\') ? nullptr : GetBuffer();
    LPCSTR slash = text != nullptr ? std::strrchr(text, '\\') : nullptr;
    LPCSTR name = slash != nullptr ? slash + 1 : text;
    return TakePart(target, name, name != nullptr ? static_cast<int>(std::strlen(name)) : 0);
}

LPSTR CPathStr::ExtractCmdEx(CStr* target) {
    LPCSTR text = GetBuffer();
    LPCSTR option = text != nullptr ? std::strstr(text, " -") : nullptr;
    LPCSTR arguments = option != nullptr ? option + 1 : nullptr;
    return TakePart(target, arguments,
                    arguments != nullptr ? static_cast<int>(std::strlen(arguments)) : 0);
}

LPSTR CPathStr::MakeCommandLine(LPCSTR arguments, BOOL quote) {
    if (arguments == nullptr) {
        return GetBuffer();
    }
    const std::string path = m_buffer ? m_buffer.get() : "";
    sprintf(quote ? "\"%s\" \"%s\"" : "\"%s\" %s", path.c_str(), arguments);
    return GetBuffer();
}

LPSTR CPathStr::AddArgument(LPCSTR argument, BOOL quote) {
    if (argument == nullptr) {
        return GetBuffer();
    }
    if (!EndsWith(' ')) {
        Add(" ");
    }
    return quote ? Addsprintf("\"%s\"", argument) : Add(argument);
}

LPSTR CPathStr::AddBackslash() {
    return EndsWith('\\') ? GetBuffer() : Add("\\");
}

LPSTR CPathStr::ChangeExtension(LPCSTR extension) {
    LPSTR dot = m_buffer && extension != nullptr ? std::strrchr(m_buffer.get(), '.') : nullptr;
    if (dot == nullptr) {
        return nullptr;
    }
    *dot = '\0';
    return Addsprintf(".%s", extension);
}

LPSTR CPathStr::DoubleBackslashes() {
    return ReplaceCase("\\", "\\\\", nullptr);
}

BOOL CPathStr::SplitPath(CStr* drive, CStr* directory, CStr* name, CStr* arguments) {
    m_log->PrintLevelLine(kTraceLevel, "CPathStr::SplitPath(0x%p,0x%p,0x%p,0x%p)",
                          static_cast<void*>(drive), static_cast<void*>(directory),
                          static_cast<void*>(name), static_cast<void*>(arguments));
    CStr scratchDrive(nullptr, 255);
    CStr scratchArguments(nullptr, 255);
    CStr* driveTarget = drive != nullptr ? drive : &scratchDrive;
    CStr* argumentsTarget = arguments != nullptr ? arguments : &scratchArguments;
    ExtractDriveEx(driveTarget);
    if (directory != nullptr) {
        ExtractPathEx(directory);
        if (driveTarget->GetLength() > 0) {
            directory->Remove(driveTarget->GetBuffer());
            directory->RemoveLeading('\\');
        }
    }
    ExtractCmdEx(argumentsTarget);
    if (name != nullptr) {
        ExtractNameEx(name);
        if (argumentsTarget->GetLength() > 0) {
            name->Remove(argumentsTarget->GetBuffer());
            name->RemoveTrailing(' ', FALSE);
        }
    }
    return TRUE;
}

BOOL CPathStr::ReplacePart(LPCSTR part, LPSTR buffer, int size) {
    LPCSTR found = part != nullptr && *part != '\0' ? FindIn(part, FALSE) : nullptr;
    if (found == nullptr) {
        return FALSE;
    }
    if (buffer == nullptr || size <= 0) {
        return TRUE;
    }
    std::memset(buffer, 0, static_cast<size_t>(size));
    LPCSTR behind = found + std::strlen(part);
    behind += std::strspn(behind, " \t\r\n");
    if (*behind != '"') {
        return TRUE;
    }
    LPCSTR value = behind + 1;
    const size_t length = std::strcspn(value, "\"");
    std::memcpy(buffer, value, std::min(length, static_cast<size_t>(size) - 1));
    return TRUE;
}

BOOL CPathStr::IsDir() {
    return GetLength() > 0 && IsDirectoryAttribute(Attributes(GetBuffer()));
}

// Tested through the file attributes: the process's current directory is shared by all its
// threads and stays as it is.
BOOL CPathStr::DoesDirExist() {
    if (IsEmpty()) {
        return FALSE;
    }
    Show(nullptr);
    const DWORD attributes = Attributes(GetBuffer());
    const BOOL exists = IsDirectoryAttribute(attributes);
    if (!exists) {
        m_errorDetail = kDetailNoDirectory;
        m_error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY;
    }
    m_log->PrintLevelLine(kTraceLevel, "DoesDirExist '%s'? %s", GetBuffer(), YesNo(exists));
    return exists;
}

BOOL CPathStr::Exists(DWORD disposition) {
    return DoesFileExist(nullptr, disposition);
}

BOOL CPathStr::DoesFileExist(LPCSTR element, DWORD disposition) {
    if (!m_buffer) {
        return FALSE;
    }
    CPathStr path(GetBuffer(), 255);
    if (element != nullptr) {
        path.MakePath(element);
    }
    m_error = 0;
    if (path.GetLength() == 0) {
        m_error = kErrorEmptyPath;
        m_errorDetail = kDetailEmptyPath;
        return FALSE;
    }
    if (path.IsDir()) {
        return FALSE;
    }
    BOOL exists = TRUE;
    {
        QuietErrors quiet;
        HANDLE file = CreateFileA(path.GetBuffer(), 0, 0, nullptr, disposition, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        } else {
            m_errorDetail = kDetailOpenFailed;
            m_error = ::GetLastError();
            // The file is there but cannot be used now.
            exists = m_error == ERROR_ACCESS_DENIED || m_error == ERROR_SHARING_VIOLATION ||
                     m_error == ERROR_LOCK_VIOLATION || m_error == ERROR_FILE_EXISTS;
        }
    }
    m_log->PrintLevelLine(kTraceLevel, "DoesFileExist (Mode=%lu)'%s'? %s",
                          static_cast<unsigned long>(disposition), path.GetBuffer(), YesNo(exists));
    return exists;
}

LPSTR CPathStr::GetShortForm(int maxLength) {
    static char shortForm[kShortFormSize];
    const int length = GetLength();
    maxLength = std::max(maxLength, 0);
    if (length <= maxLength) {
        return GetBuffer();
    }
    // Head, "..." and tail always fit the shared buffer.
    maxLength = std::min(maxLength, kShortFormSize - 1 - 3);
    LPSTR slash = std::strrchr(m_buffer.get(), '\\');
    LPSTR name = slash != nullptr ? slash + 1 : m_buffer.get();
    const int nameLength = static_cast<int>(std::strlen(name));
    int keep = maxLength / 2 + maxLength % 2;
    if (nameLength >= keep) {
        keep = nameLength;
    }
    if (keep > maxLength) {
        name[maxLength] = '\0';
        return name;
    }
    int head = maxLength - keep;
    if (head < 3 && keep > 3) {
        keep = maxLength - 3;
        head = 3;
    }
    std::memcpy(shortForm, m_buffer.get(), static_cast<size_t>(head));
    std::memcpy(shortForm + head, "...", 3);
    std::memcpy(shortForm + head + 3, m_buffer.get() + length - keep, static_cast<size_t>(keep));
    shortForm[head + 3 + keep] = '\0';
    return shortForm;
}

template <typename Qualifies>
BOOL CPathStr::AnyEntry(Qualifies qualifies) {
    if (GetLength() == 0 || !IsDir()) {
        return FALSE;
    }
    CPathStr pattern(GetBuffer(), 255);
    pattern.AppendElement("*");
    WIN32_FIND_DATAA entry{};
    QuietErrors quiet;
    HANDLE find = FindFirstFileA(pattern.GetBuffer(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    BOOL found = FALSE;
    do {
        found = !IsDotEntry(entry.cFileName) && qualifies(entry);
    } while (!found && FindNextFileA(find, &entry));
    FindClose(find);
    return found;
}

BOOL CPathStr::HasSubDirs() {
    return AnyEntry(
        [](const WIN32_FIND_DATAA& entry) { return IsDirectoryAttribute(entry.dwFileAttributes); });
}

BOOL CPathStr::IsNotEmptyDir() {
    return AnyEntry([](const WIN32_FIND_DATAA&) { return true; });
}

BOOL CPathStr::IsDriveRoot() {
    LPCSTR colon = GetLength() > 0 ? std::strchr(m_buffer.get(), ':') : nullptr;
    if (colon == nullptr) {
        return FALSE;
    }
    return colon[1] == '\0' || (colon[1] == '\\' && colon[2] == '\0');
}

DWORD CPathStr::GetLastError(DWORD* detailOut) {
    if (detailOut != nullptr) {
        *detailOut = m_errorDetail;
    }
    return m_error;
}

LPSTR CPathStr::AddTrailingChar(char ch) {
    if (!EndsWith(ch)) {
        const char text[2] = {ch, '\0'};
        Add(text);
    }
    Show(nullptr);
    return GetBuffer();
}
