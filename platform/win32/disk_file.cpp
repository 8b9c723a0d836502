#include "platform/win32/disk_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/win32/win_paths.h"

namespace zeq::win32 {
namespace {

// Overlapped transfers of disk files run on one I/O thread of the process, in the order they
// were started, as a disk driver's queue would take them.
class IoQueue {
public:
    struct Request {
        std::shared_ptr<DiskFile> file;
        OVERLAPPED* overlapped;
        std::function<void(DWORD& error, DWORD& transferred)> transfer;
    };

    static IoQueue& Get() {
        static IoQueue* queue = new IoQueue;  // the thread lives until the process ends
        return *queue;
    }

    void Push(Request request) {
        std::lock_guard lk(m_lock);
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Run(); });
            m_thread.detach();
        }
        m_requests.push_back(std::move(request));
        m_wake.notify_one();
    }

    void Cancel(const DiskFile* file) {
        std::deque<Request> cancelled;
        {
            std::lock_guard lk(m_lock);
            for (auto it = m_requests.begin(); it != m_requests.end();) {
                if (it->file.get() == file) {
                    cancelled.push_back(std::move(*it));
                    it = m_requests.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (Request& r : cancelled) {
            CompleteOverlapped(*r.file, r.overlapped, ERROR_OPERATION_ABORTED, 0);
        }
    }

private:
    void Run() {
        std::unique_lock lk(m_lock);
        for (;;) {
            m_wake.wait(lk, [this] { return !m_requests.empty(); });
            Request r = std::move(m_requests.front());
            m_requests.pop_front();
            lk.unlock();
            DWORD error = ERROR_SUCCESS;
            DWORD transferred = 0;
            r.transfer(error, transferred);
            CompleteOverlapped(*r.file, r.overlapped, error, transferred);
            r = Request{};
            lk.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Request> m_requests;
    std::thread m_thread;
};

off_t OffsetOf(const OVERLAPPED* o) { return static_cast<off_t>((static_cast<uint64_t>(o->OffsetHigh) << 32) | o->Offset); }

// One transfer at the file position or, overlapped, at the OVERLAPPED's offset. A read at or
// past the end transfers 0 bytes (ERROR_HANDLE_EOF for an overlapped read).
DWORD Transfer(int fd, void* buffer, DWORD length, const OVERLAPPED* at, bool write, DWORD& transferred) {
    ssize_t n;
    do {
        if (write) {
            n = at ? ::pwrite(fd, buffer, length, OffsetOf(at)) : ::write(fd, buffer, length);
        } else {
            n = at ? ::pread(fd, buffer, length, OffsetOf(at)) : ::read(fd, buffer, length);
        }
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        transferred = 0;
        return ErrorFromErrno(errno);
    }
    transferred = static_cast<DWORD>(n);
    return (at && !write && n == 0 && length > 0) ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
}

}  // namespace

DiskFile::~DiskFile() { ::close(m_fd); }

DWORD DiskFile::Read(void* buffer, DWORD length, OVERLAPPED* overlapped, DWORD& transferred) {
    return Start(buffer, length, overlapped, false, transferred);
}

DWORD DiskFile::Write(const void* buffer, DWORD length, OVERLAPPED* overlapped, DWORD& transferred) {
    return Start(const_cast<void*>(buffer), length, overlapped, true, transferred);
}

DWORD DiskFile::Start(void* buffer, DWORD length, OVERLAPPED* overlapped, bool write, DWORD& transferred) {
    transferred = 0;
    if (m_directory || !(Access() & ((write ? GENERIC_WRITE : GENERIC_READ) | GENERIC_ALL))) {
        return ERROR_ACCESS_DENIED;
    }
    if (!Overlapped()) {
        return Transfer(m_fd, buffer, length, overlapped, write, transferred);
    }
    StartOverlapped(*this, overlapped);
    IoQueue::Get().Push({shared_from_this(), overlapped,
                         [fd = m_fd, buffer, length, overlapped, write](DWORD& e, DWORD& n) {
                             e = Transfer(fd, buffer, length, overlapped, write, n);
                         }});
    return ERROR_IO_PENDING;
}

DWORD DiskFile::Flush() { return ::fsync(m_fd) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno); }

void DiskFile::CancelPending() { IoQueue::Get().Cancel(this); }

int DiskFile::DuplicateDescriptor() { return ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0); }

}  // namespace zeq::win32
