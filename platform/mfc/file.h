#pragma once
// CFile, CFileException and CStdioFile: files through the Win32 file calls, opened by the class
// library's mode flags. Text mode (CStdioFile) writes "\r\n" for each "\n".
#include <string>

#include "platform/win32/files.h"

class CFileException {
public:
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    // The cause of a Win32 error.
    static int OsErrorToException(LONG osError);
    // "<file>: <the system's text of the error>" (or of the cause without one), cut to fit
    // maxLength characters with the terminator; false when there is no room.
    BOOL GetErrorMessage(LPSTR text, UINT maxLength) const;

    int m_cause = none;
    LONG m_lOsError = 0;
    std::string m_strFileName;
};

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    static inline const HANDLE hFileNull = INVALID_HANDLE_VALUE;

    CFile() = default;
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // False with the error in `error` (when given); a file already open is refused.
    virtual BOOL Open(LPCSTR fileName, UINT openFlags, CFileException* error = nullptr);
    virtual void Close();
    // Bytes read or written; -1 (read) and false (write) on an error, with the thread's error.
    virtual UINT Read(void* buffer, UINT count);
    virtual BOOL Write(const void* buffer, UINT count);
    virtual ULONGLONG SeekToEnd();
    virtual ULONGLONG GetLength() const;

    bool IsOpen() const { return m_hFile != hFileNull; }
    const std::string& GetFilePath() const { return m_strFileName; }

    HANDLE m_hFile = hFileNull;

protected:
    std::string m_strFileName;
};

class CStdioFile : public CFile {
public:
    // Opens in text mode unless typeBinary is given.
    BOOL Open(LPCSTR fileName, UINT openFlags, CFileException* error = nullptr) override;
    // The text, each "\n" written as "\r\n" in text mode.
    virtual BOOL WriteString(LPCSTR text);

private:
    bool m_text = true;
};
