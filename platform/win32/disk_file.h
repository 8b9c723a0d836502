#pragma once
// A file or directory on one of the machine's drives, behind a file handle.
#include <filesystem>

#include "platform/win32/file_object.h"

namespace zeq::win32 {

class DiskFile final : public FileObject, public std::enable_shared_from_this<DiskFile> {
public:
    DiskFile(int fd, DWORD access, bool overlapped, bool directory)
        : FileObject(access, overlapped), m_fd(fd), m_directory(directory) {}
    ~DiskFile() override;

    DWORD Read(void* buffer, DWORD length, OVERLAPPED* overlapped, DWORD& transferred) override;
    DWORD Write(const void* buffer, DWORD length, OVERLAPPED* overlapped, DWORD& transferred) override;
    DWORD Flush() override;
    void CancelPending() override;
    int DuplicateDescriptor() override;

    int Fd() const { return m_fd; }
    bool Directory() const { return m_directory; }

private:
    // A transfer at once (a synchronous handle) or queued to the I/O thread (overlapped).
    DWORD Start(void* buffer, DWORD length, OVERLAPPED* overlapped, bool write, DWORD& transferred);

    const int m_fd;
    const bool m_directory;
};

}  // namespace zeq::win32
