#include "platform/win32/device_file.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/device_io.h"
#include "platform/win32/ntstatus_error.h"

namespace zeq::win32 {
namespace {

using syshost::Op;

// The caller's view of a reply: its error, the information field as the count, the data
// copied into the caller's buffer (never past it).
DWORD Deliver(const HostReply& reply, void* output, DWORD outputLength, DWORD& transferred) {
    if (reply.lost) {
        transferred = 0;
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    if (output != nullptr && !reply.data.empty()) {
        std::memcpy(output, reply.data.data(), std::min<size_t>(reply.data.size(), outputLength));
    }
    transferred = reply.information;
    return ErrorFromNtStatus(reply.status);
}

}  // namespace

DeviceFile::~DeviceFile() {
    m_host->Call(syshost::Request{Op::Close, 0, m_handle, 0, 0, {}});
    m_host->Abandon(this);
}

DWORD DeviceFile::Read(void* buffer, DWORD length, OVERLAPPED* overlapped, DWORD& transferred) {
    return Transfer(Op::Read, 0, {}, buffer, length, overlapped, transferred);
}

DWORD DeviceFile::Write(const void* buffer, DWORD length, OVERLAPPED* overlapped, DWORD& transferred) {
    return Transfer(Op::Write, 0, std::span(static_cast<const uint8_t*>(buffer), buffer ? length : 0),
                    nullptr, 0, overlapped, transferred);
}

DWORD DeviceFile::Control(DWORD code, const void* input, DWORD inputLength, void* output,
                          DWORD outputLength, OVERLAPPED* overlapped, DWORD& transferred) {
    return Transfer(Op::DeviceControl, code,
                    std::span(static_cast<const uint8_t*>(input), input ? inputLength : 0), output,
                    output ? outputLength : 0, overlapped, transferred);
}

void DeviceFile::CancelPending() { m_host->Call(syshost::Request{Op::Cancel, 0, m_handle, 0, 0, {}}); }

DWORD DeviceFile::Transfer(Op op, DWORD code, std::span<const uint8_t> input, void* output,
                           DWORD outputLength, OVERLAPPED* overlapped, DWORD& transferred) {
    transferred = 0;
    if (input.size() > syshost::kMaxTransfer || outputLength > syshost::kMaxTransfer) {
        return ERROR_INVALID_PARAMETER;
    }
    const syshost::Request request{op, 0, m_handle, code, op == Op::Write ? 0 : outputLength, input};
    if (overlapped == nullptr) {
        return Deliver(m_host->Call(request), output, outputLength, transferred);
    }
    StartOverlapped(*this, overlapped);
    m_host->Start(request, this, [this, overlapped, output, outputLength](HostReply&& reply) {
        DWORD count = 0;
        const DWORD error = Deliver(reply, output, outputLength, count);
        CompleteOverlapped(*this, overlapped, error, count);
    });
    return ERROR_IO_PENDING;
}

DWORD OpenHostDevice(LPCSTR path, DWORD desiredAccess, DWORD flagsAndAttributes,
                     std::shared_ptr<FileObject>& device) {
    const size_t length = std::strlen(path);
    if (length == 0 || length > syshost::kMaxPath) {
        return ERROR_INVALID_NAME;
    }
    std::shared_ptr<HostConnection> host = HostConnection::Get();
    if (!host) {
        return ERROR_FILE_NOT_FOUND;
    }
    const HostReply reply = host->Call(syshost::Request{
        Op::Open, 0, 0, desiredAccess, 0, std::span(reinterpret_cast<const uint8_t*>(path), length)});
    if (reply.lost) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (const DWORD error = ErrorFromNtStatus(reply.status); error != ERROR_SUCCESS) {
        return error;
    }
    device = std::make_shared<DeviceFile>(std::move(host), reply.information, desiredAccess,
                                          (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
    return ERROR_SUCCESS;
}

}  // namespace zeq::win32

using namespace zeq::win32;

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                            LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped) {
    auto file = LookupAs<FileObject>(device);
    if (!file) {
        return FALSE;
    }
    auto* object = dynamic_cast<DeviceFile*>(file.get());
    DWORD error = ERROR_INVALID_FUNCTION;
    DWORD transferred = 0;
    if (object != nullptr && object->Overlapped() && overlapped == nullptr) {
        error = ERROR_INVALID_PARAMETER;
    } else if (object != nullptr) {
        error = object->Control(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                                overlapped, transferred);
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = transferred;
    }
    if (error != ERROR_SUCCESS) {
        SetError(error);
        return FALSE;
    }
    return TRUE;
}
