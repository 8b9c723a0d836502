#include "obex/service/ObexLogFile.h"

#include <cstdio>

#include "platform/win32/sysinfo.h"

bool CObexLogFile::SetFilePath(const char* path) {
    if (path == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard lock(m_lock);
    m_path = path;
    return true;
}

bool CObexLogFile::Open(const char* path, std::string& errorText, int& errorCause) {
    std::lock_guard lock(m_lock);
    CFileException error;
    if (m_file.Open(path, kAppendFlags, &error)) {
        errorText.clear();
        errorCause = CFileException::none;
        m_path = path;
        return true;
    }
    char text[256] = {};
    error.GetErrorMessage(text, sizeof text);
    errorText = text;
    errorCause = error.m_cause;
    m_path.clear();
    return false;
}

void CObexLogFile::WriteLine(const char* text) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char stamp[129] = {};
    std::snprintf(stamp, sizeof stamp, "%02u.%02u.%04u\t%02u:%02u:%02u\t", now.wDay, now.wMonth, now.wYear, now.wHour,
                  now.wMinute, now.wSecond);
    std::string line = std::string(stamp) + (text != nullptr ? text : "");
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    std::lock_guard lock(m_lock);
    if (!m_file.IsOpen() && (m_path.empty() || !m_file.Open(m_path.c_str(), kAppendFlags))) {
        return;
    }
    m_file.SeekToEnd();
    m_file.WriteString(line.c_str());
    m_file.Close();  // also after a failed write
}
