#include "platform/mfc/file.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/messages.h"

namespace {

// The Win32 access, sharing and creation of the mode flags.
struct Disposition {
    DWORD access;
    DWORD share;
    DWORD creation;
};

Disposition DispositionOf(UINT flags) {
    Disposition d{};
    switch (flags & 3) {
    case CFile::modeRead: d.access = GENERIC_READ; break;
    case CFile::modeWrite: d.access = GENERIC_WRITE; break;
    default: d.access = GENERIC_READ | GENERIC_WRITE; break;
    }
    switch (flags & 0x70) {
    case CFile::shareDenyWrite: d.share = FILE_SHARE_READ; break;
    case CFile::shareDenyRead: d.share = FILE_SHARE_WRITE; break;
    case CFile::shareDenyNone: d.share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: d.share = 0; break;  // exclusive, or compatibility
    }
    if ((flags & CFile::modeCreate) == 0) {
        d.creation = OPEN_EXISTING;
    } else {
        d.creation = (flags & CFile::modeNoTruncate) != 0 ? OPEN_ALWAYS : CREATE_ALWAYS;
    }
    return d;
}

}  // namespace

int CFileException::OsErrorToException(LONG osError) {
    switch (osError) {
    case 0: return none;
    case 2: return fileNotFound;         // ERROR_FILE_NOT_FOUND
    case 3:                              // ERROR_PATH_NOT_FOUND
    case 123:                            // ERROR_INVALID_NAME
    case 161: return badPath;            // ERROR_BAD_PATHNAME
    case 4: return tooManyOpenFiles;     // ERROR_TOO_MANY_OPEN_FILES
    case 5: return accessDenied;         // ERROR_ACCESS_DENIED
    case 6: return invalidFile;          // ERROR_INVALID_HANDLE
    case 16: return removeCurrentDir;    // ERROR_CURRENT_DIRECTORY
    case 18: return directoryFull;       // ERROR_NO_MORE_FILES
    case 25:                             // ERROR_SEEK
    case 131: return badSeek;            // ERROR_NEGATIVE_SEEK
    case 32: return sharingViolation;    // ERROR_SHARING_VIOLATION
    case 33: return lockViolation;       // ERROR_LOCK_VIOLATION
    case 38: return endOfFile;           // ERROR_HANDLE_EOF
    case 39:                             // ERROR_HANDLE_DISK_FULL
    case 112: return diskFull;           // ERROR_DISK_FULL
    case 23:                             // ERROR_CRC
    case 29:                             // ERROR_WRITE_FAULT
    case 30: return hardIO;              // ERROR_READ_FAULT
    default: return genericException;
    }
}

BOOL CFileException::GetErrorMessage(LPSTR text, UINT maxLength) const {
    if (text == nullptr || maxLength == 0) {
        return FALSE;
    }
    char system[512] = {};
    const DWORD length = m_lOsError != 0
                             ? ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                                static_cast<DWORD>(m_lOsError), 0, system, sizeof system, nullptr)
                             : 0;
    std::string message = m_strFileName.empty() ? "" : m_strFileName + ": ";
    if (length != 0) {
        std::string why(system, length);
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) {
            why.pop_back();
        }
        message += why;
    } else {
        message += "file error " + std::to_string(m_cause);
    }
    std::snprintf(text, maxLength, "%s", message.c_str());
    return TRUE;
}

CFile::~CFile() {
    Close();
}

BOOL CFile::Open(LPCSTR fileName, UINT openFlags, CFileException* error) {
    if (IsOpen() || fileName == nullptr) {
        ::SetLastError(IsOpen() ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    } else {
        const Disposition d = DispositionOf(openFlags);
        m_hFile = ::CreateFileA(fileName, d.access, d.share, nullptr, d.creation, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (IsOpen()) {
            m_strFileName = fileName;
            return TRUE;
        }
    }
    if (error != nullptr) {
        error->m_lOsError = static_cast<LONG>(::GetLastError());
        error->m_cause = CFileException::OsErrorToException(error->m_lOsError);
        error->m_strFileName = fileName != nullptr ? fileName : "";
    }
    return FALSE;
}

void CFile::Close() {
    if (IsOpen()) {
        ::CloseHandle(m_hFile);
        m_hFile = hFileNull;
    }
    m_strFileName.clear();
}

UINT CFile::Read(void* buffer, UINT count) {
    DWORD read = 0;
    return ::ReadFile(m_hFile, buffer, count, &read, nullptr) ? read : static_cast<UINT>(-1);
}

BOOL CFile::Write(const void* buffer, UINT count) {
    DWORD written = 0;
    return ::WriteFile(m_hFile, buffer, count, &written, nullptr) && written == count;
}

ULONGLONG CFile::SeekToEnd() {
    LONG high = 0;
    const DWORD low = ::SetFilePointer(m_hFile, 0, &high, FILE_END);
    return (ULONGLONG{static_cast<DWORD>(high)} << 32) | low;
}

ULONGLONG CFile::GetLength() const {
    DWORD high = 0;
    const DWORD low = ::GetFileSize(m_hFile, &high);
    return (ULONGLONG{high} << 32) | low;
}

BOOL CStdioFile::Open(LPCSTR fileName, UINT openFlags, CFileException* error) {
    m_text = (openFlags & typeBinary) == 0;
    return CFile::Open(fileName, openFlags & ~(typeText | typeBinary), error);
}

BOOL CStdioFile::WriteString(LPCSTR text) {
    if (text == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!m_text) {
        return Write(text, static_cast<UINT>(std::strlen(text)));
    }
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\n') {
            out += '\r';
        }
        out += *c;
    }
    return Write(out.data(), static_cast<UINT>(out.size()));
}
