// Overlapped transfers: the status words of an OVERLAPPED, the completion event, and the
// results the caller collects.
#include <mutex>

#include "platform/win32/file_object.h"
#include "platform/win32/synch.h"

namespace zeq::win32 {
namespace {

constexpr ULONG_PTR kStatusPending = 0x103;  // STATUS_PENDING

ULONG_PTR LoadStatus(const OVERLAPPED* o) { return __atomic_load_n(&o->Internal, __ATOMIC_ACQUIRE); }

}  // namespace

FileObject::~FileObject() {
    if (m_event) {
        CloseHandle(m_event);
    }
}

HANDLE FileObject::CompletionEvent() {
    std::lock_guard lk(m_eventLock);
    if (!m_event) {
        m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    return m_event;
}

void StartOverlapped(FileObject& file, OVERLAPPED* overlapped) {
    overlapped->InternalHigh = 0;
    __atomic_store_n(&overlapped->Internal, kStatusPending, __ATOMIC_RELEASE);
    ResetEvent(overlapped->hEvent ? overlapped->hEvent : file.CompletionEvent());
}

// The status word holds the Win32 error of the transfer (0 on success); only the pending value
// is reserved.
void CompleteOverlapped(FileObject& file, OVERLAPPED* overlapped, DWORD error, DWORD transferred) {
    const HANDLE event = overlapped->hEvent ? overlapped->hEvent : file.CompletionEvent();
    overlapped->InternalHigh = transferred;
    __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(error), __ATOMIC_RELEASE);
    SetEvent(event);
}

}  // namespace zeq::win32

using namespace zeq::win32;

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
    auto object = LookupAs<FileObject>(file);
    if (!object || !overlapped) {
        return FALSE;
    }
    if (LoadStatus(overlapped) == kStatusPending) {
        if (!wait) {
            SetError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        const HANDLE event = overlapped->hEvent ? overlapped->hEvent : object->CompletionEvent();
        while (LoadStatus(overlapped) == kStatusPending) {
            if (WaitForSingleObject(event, INFINITE) == WAIT_FAILED) {
                return FALSE;
            }
        }
    }
    if (bytesTransferred) {
        *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    }
    const DWORD error = static_cast<DWORD>(LoadStatus(overlapped));
    if (error != ERROR_SUCCESS) {
        SetError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CancelIo(HANDLE file) {
    auto object = LookupAs<FileObject>(file);
    if (!object) {
        return FALSE;
    }
    object->CancelPending();
    return TRUE;
}
