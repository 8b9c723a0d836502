// Loaded into btvirt by the tests that run it (btvirt.h): shims for two habits of btvirt that a
// loaded machine turns into lost frames and crashes.
//
// Wide send buffers: btvirt writes to its clients without blocking and drops what a client's
// socket cannot take at once; a stack that grants a whole RFCOMM window (100 frames of four
// 192-byte ACL packets) can be sent more than a socket's default send buffer holds while its
// process waits for a processor. Each client socket btvirt accepts gets a send buffer that holds
// such a window many times over.
//
// One event per wait: btvirt's main loop runs the callbacks of every event one epoll_wait gave,
// though a callback may remove another event's source and free what that event points to. An
// inquiry that runs its full length does so: its length timer's callback removes the timer of its
// result rounds, and when both expired before btvirt got a processor (one wait gives both) the
// loop then calls into the freed round timer and crashes. Given one event a wait, the loop never
// holds an event whose source went: epoll forgets a removed descriptor's pending events.
#include <dlfcn.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>

namespace {

constexpr int kSendBufferBytes = 4 << 20;  // bounded by net.core.wmem_max

int Widened(int client) {
    if (client >= 0) {
        setsockopt(client, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    }
    return client;
}

template <class Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int accept(int fd, sockaddr* address, socklen_t* length) {
    static const auto next = Next<int (*)(int, sockaddr*, socklen_t*)>("accept");
    return Widened(next(fd, address, length));
}

extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    static const auto next = Next<int (*)(int, sockaddr*, socklen_t*, int)>("accept4");
    return Widened(next(fd, address, length, flags));
}

extern "C" int epoll_wait(int epfd, epoll_event* events, int maxevents, int timeout) {
    static const auto next = Next<int (*)(int, epoll_event*, int, int)>("epoll_wait");
    return next(epfd, events, maxevents > 0 ? 1 : maxevents, timeout);
}

extern "C" int epoll_pwait(int epfd, epoll_event* events, int maxevents, int timeout, const sigset_t* mask) {
    static const auto next = Next<int (*)(int, epoll_event*, int, int, const sigset_t*)>("epoll_pwait");
    return next(epfd, events, maxevents > 0 ? 1 : maxevents, timeout, mask);
}
