#pragma once
// CObexLogFile: the service's log of lines, each stamped with the local date and time
// ("16.12.2026\t07:05:09\t<text>", the machine's clock). The file is opened for each line and closed again, so that
// it can be read, moved or deleted while the service runs; without a path nothing is written.
#include <mutex>
#include <string>

#include "platform/mfc/file.h"

class CObexLogFile {
public:
    // False (ERROR_INVALID_PARAMETER) for a null path.
    bool SetFilePath(const char* path);
    // Opens the file for appending, created when missing. On success the error is cleared and
    // the path kept; on failure the path is cleared and the error's text (at most 255
    // characters) and cause are given.
    bool Open(const char* path, std::string& errorText, int& errorCause);
    // The stamped line, "\n" added when it has none.
    void WriteLine(const char* text);

private:
    static constexpr UINT kAppendFlags =
        CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::typeText;

    CStdioFile m_file;

    std::mutex m_lock;
    std::string m_path;
};
