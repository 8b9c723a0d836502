#pragma once
// What a file handle refers to: a file or directory on a drive, or a device that the system
// host serves. Transfers return ERROR_SUCCESS (done), ERROR_IO_PENDING (an overlapped transfer
// that ends through CompleteOverlapped) or an error.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/win32/files.h"
#include "platform/win32/handle_table.h"

namespace zeq::win32 {

class FileObject : public HandleObject {
public:
    FileObject(DWORD access, bool overlapped) : m_access(access), m_overlapped(overlapped) {}
    ~FileObject() override;

    virtual DWORD Read(void* buffer, DWORD length, OVERLAPPED* overlapped, DWORD& transferred) = 0;
    virtual DWORD Write(const void* buffer, DWORD length, OVERLAPPED* overlapped, DWORD& transferred) = 0;
    virtual DWORD Flush() { return ERROR_SUCCESS; }
    // Ends the overlapped transfers this object still has queued (ERROR_OPERATION_ABORTED).
    virtual void CancelPending() {}
    // A descriptor of the file for a mapping (the caller closes it), -1 when there is none.
    virtual int DuplicateDescriptor() { return -1; }

    DWORD Access() const { return m_access; }
    bool Overlapped() const { return m_overlapped; }
    // The event an overlapped transfer without its own event signals (the file handle itself
    // is waited on, on Windows).
    HANDLE CompletionEvent();

private:
    const DWORD m_access;
    const bool m_overlapped;
    std::mutex m_eventLock;
    HANDLE m_event = nullptr;
};

// The status words of an OVERLAPPED: a transfer starts pending (its event reset) and ends with
// its error and byte count (its event set).
void StartOverlapped(FileObject& file, OVERLAPPED* overlapped);
void CompleteOverlapped(FileObject& file, OVERLAPPED* overlapped, DWORD error, DWORD transferred);

// The seam for device paths ("\\.\name", "\\?\..."): by default the system host client opens
// them (device_file.h: ERROR_FILE_NOT_FOUND when no host serves the machine); tests may install
// an opener of their own (an empty one restores the default). Device opens never check share
// modes.
using DeviceOpener = std::function<DWORD(LPCSTR path, DWORD desiredAccess, DWORD flagsAndAttributes,
                                         std::shared_ptr<FileObject>& device)>;
void SetDeviceOpener(DeviceOpener opener);

}  // namespace zeq::win32
