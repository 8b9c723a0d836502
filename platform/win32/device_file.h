#pragma once
// An open device of the system host: each transfer is one request on the host connection. An
// overlapped handle's transfers always end through their OVERLAPPED (ERROR_IO_PENDING first).
#include <memory>
#include <span>

#include "platform/syshost/protocol.h"
#include "platform/win32/file_object.h"
#include "platform/win32/host_connection.h"

namespace zeq::win32 {

class DeviceFile final : public FileObject {
public:
    DeviceFile(std::shared_ptr<HostConnection> host, uint32_t handle, DWORD access, bool overlapped)
        : FileObject(access, overlapped), m_host(std::move(host)), m_handle(handle) {}
    // Closes the open (the driver sees CLEANUP and CLOSE); transfers still waiting end aborted.
    ~DeviceFile() override;

    DWORD Read(void* buffer, DWORD length, OVERLAPPED* overlapped, DWORD& transferred) override;
    DWORD Write(const void* buffer, DWORD length, OVERLAPPED* overlapped, DWORD& transferred) override;
    DWORD Control(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
                  OVERLAPPED* overlapped, DWORD& transferred);
    void CancelPending() override;

    // The connection and the host's handle of the open (device-event watches name it).
    const std::shared_ptr<HostConnection>& Host() const { return m_host; }
    uint32_t HostHandle() const { return m_handle; }

private:
    DWORD Transfer(syshost::Op op, DWORD code, std::span<const uint8_t> input, void* output,
                   DWORD outputLength, OVERLAPPED* overlapped, DWORD& transferred);

    const std::shared_ptr<HostConnection> m_host;
    const uint32_t m_handle;
};

// The default device opener of the Win32 core (file_object.h): opens the path at the system
// host of the machine; ERROR_FILE_NOT_FOUND when none serves it.
DWORD OpenHostDevice(LPCSTR path, DWORD desiredAccess, DWORD flagsAndAttributes,
                     std::shared_ptr<FileObject>& device);

}  // namespace zeq::win32
