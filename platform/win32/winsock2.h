#pragma once
// The Windows Sockets calls the PAN application makes: start-up, the host name (the caller's
// UTS namespace's), and a TCP socket's connect told to a window (WSAAsyncSelect with FD_CONNECT).
// A SOCKET is the socket's descriptor: socket() and the address calls are the C library's;
// closesocket ends what WSAAsyncSelect watches before it closes the descriptor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/ui/windef.h"
#include "platform/win32/windows.h"

using SOCKET = UINT_PTR;
inline constexpr SOCKET INVALID_SOCKET = static_cast<SOCKET>(~0);

inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;

inline constexpr long FD_CONNECT = 0x10;
// A notification's lParam: the event in the low word, the error in the high word.
#define WSAGETSELECTEVENT(lParam) (static_cast<WORD>(static_cast<DWORD>(lParam) & 0xFFFF))
#define WSAGETSELECTERROR(lParam) (static_cast<WORD>(static_cast<DWORD>(lParam) >> 16))

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};
using LPWSADATA = WSADATA*;

extern "C" {

int WINAPI WSAStartup(WORD versionRequested, LPWSADATA data);
int WINAPI WSACleanup();
// The error of the calling thread's last socket call (errno) as a Windows Sockets code.
int WINAPI WSAGetLastError();
// Posts `message` (wParam the socket, lParam the event and its error) to `window` when a connect
// the socket started has ended; the socket becomes non-blocking. events 0 ends the watching. Only
// FD_CONNECT is told. 0, or SOCKET_ERROR.
int WINAPI WSAAsyncSelect(SOCKET socket, HWND window, UINT message, long events);
int WINAPI closesocket(SOCKET socket);

}  // extern "C"

// 0, or SOCKET_ERROR when the buffer is too small. C++ linkage: the C library has a function of
// this name with a size_t length, which a call with an int length does not reach.
int WINAPI gethostname(char* name, int length);
// The Windows form (a SOCKET and an int length; the C library's takes an int and a socklen_t):
// on a socket WSAAsyncSelect watches it answers SOCKET_ERROR with WSAEWOULDBLOCK and tells the
// outcome to the window, also when the connect ended at once.
int WINAPI connect(SOCKET socket, const sockaddr* name, int length);

inline constexpr int SOCKET_ERROR = -1;
