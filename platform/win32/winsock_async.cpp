// WSAAsyncSelect for FD_CONNECT: a watched socket's connect (through the Windows form of
// connect) always answers WSAEWOULDBLOCK; one watcher thread a process waits (epoll) for the
// connects to end and posts each socket's message to its window, and a connect that ended at
// once (a refused loopback port, say) is posted at once.
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ui/winuser.h"
#include "platform/win32/winsock2.h"

namespace {

struct Watch {
    HWND window;
    UINT message;
};

int WsaCode(int error) {
    switch (error) {
        case 0: return 0;
        case EINPROGRESS: case EAGAIN: case EALREADY: return WSAEWOULDBLOCK;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ENETUNREACH: return WSAENETUNREACH;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        case ECONNRESET: return WSAECONNRESET;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case EBADF: case ENOTSOCK: return WSAENOTSOCK;
        default: return WSAEINVAL;
    }
}

class ConnectWatcher {
public:
    static ConnectWatcher& Instance() {
        static ConnectWatcher* watcher = new ConnectWatcher;  // its thread outlives every caller
        return *watcher;
    }

    bool Watch(int fd, HWND window, UINT message) {
        std::lock_guard lock(m_lock);
        if (m_epoll < 0) {
            return false;
        }
        m_watches[fd] = {window, message};
        return true;
    }

    // After the socket's connect began: false when fd is not watched.
    bool Started(int fd, int result, int error) {
        std::unique_lock lock(m_lock);
        const auto it = m_watches.find(fd);
        if (it == m_watches.end()) {
            return false;
        }
        if (result != 0 && error == EINPROGRESS) {
            epoll_event interest{};
            interest.events = EPOLLOUT | EPOLLONESHOT;
            interest.data.fd = fd;
            if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &interest) == 0 ||
                (errno == EEXIST && epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &interest) == 0)) {
                return true;
            }
            error = errno;
        }
        const ::Watch watch = it->second;
        m_watches.erase(it);
        lock.unlock();
        Post(fd, watch, result == 0 ? 0 : error);
        return true;
    }

    void Forget(int fd) {
        std::lock_guard lock(m_lock);
        if (m_watches.erase(fd) != 0) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        }
    }

private:
    ConnectWatcher() : m_epoll(epoll_create1(EPOLL_CLOEXEC)) {
        if (m_epoll >= 0) {
            std::thread(&ConnectWatcher::Run, this).detach();
        }
    }

    void Run() {
        epoll_event events[16];
        for (;;) {
            const int n = epoll_wait(m_epoll, events, 16, -1);
            for (int i = 0; i < n; ++i) {
                Tell(events[i].data.fd);
            }
        }
    }

    // The connect of fd has ended (one shot): its window is told, and the socket is no longer
    // watched for it.
    void Tell(int fd) {
        ::Watch watch{};
        {
            std::lock_guard lock(m_lock);
            const auto it = m_watches.find(fd);
            if (it == m_watches.end()) {
                return;
            }
            watch = it->second;
            m_watches.erase(it);
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        }
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        Post(fd, watch, error);
    }

    static void Post(int fd, const ::Watch& watch, int error) {
        const DWORD lParam = FD_CONNECT | static_cast<DWORD>(WsaCode(error)) << 16;
        PostMessageA(watch.window, watch.message, static_cast<WPARAM>(fd), static_cast<LPARAM>(lParam));
    }

    std::mutex m_lock;
    const int m_epoll;
    std::map<int, ::Watch> m_watches;
};

}  // namespace

extern "C" {

int WINAPI WSAGetLastError() { return WsaCode(errno); }

int WINAPI WSAAsyncSelect(SOCKET socket, HWND window, UINT message, long events) {
    const int fd = static_cast<int>(socket);
    if ((events & ~FD_CONNECT) != 0 || (events != 0 && window == nullptr)) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return SOCKET_ERROR;
    }
    if (events == 0) {
        ConnectWatcher::Instance().Forget(fd);
        return 0;
    }
    return ConnectWatcher::Instance().Watch(fd, window, message) ? 0 : SOCKET_ERROR;
}

int WINAPI closesocket(SOCKET socket) {
    const int fd = static_cast<int>(socket);
    ConnectWatcher::Instance().Forget(fd);
    return close(fd) == 0 ? 0 : SOCKET_ERROR;
}

}  // extern "C"

int WINAPI connect(SOCKET socket, const sockaddr* name, int length) {
    const int fd = static_cast<int>(socket);
    const int result = ::connect(fd, name, static_cast<socklen_t>(length));
    const int error = errno;
    if (ConnectWatcher::Instance().Started(fd, result, error)) {
        errno = EINPROGRESS;  // told to the window
        return SOCKET_ERROR;
    }
    errno = error;
    return result;
}
