#pragma once
// The 26 callbacks the service hands the engine: the registration, session-open and
// server-connect callbacks of both services and the server tables' handlers. Each offers its
// event to the profiles in creation order and returns the taker's answer, or the default when no
// profile takes it: an unclaimed connect offer is answered "nobody" (5), a server connect is
// refused (3), a server request fails with 796 (no handle for find first, create file and create
// object). A state event of the engine as a whole (handle 0) goes to every profile, and with no
// profile at all asks the service for an idle check.
#include "obex/engine/ZeqObex.h"
#include "obex/service/ObexEngine.h"

namespace ObexCallbacks {

inline constexpr DWORD kOfferNobody = 5;
inline constexpr DWORD kServerConnectRefused = 3;  // obex_dll_reject
inline constexpr DWORD kServerRequestFailed = 796;

void PushState(DWORD handle, DWORD result);
DWORD PushOffer(const BYTE* address, const char* text, DWORD handle);
void PushClose(DWORD handle);
void PushSessionOpen(DWORD handle, DWORD result);
DWORD PushServerConnect(DWORD session, const BYTE* address, LPCWSTR name);
void FtpState(DWORD handle, DWORD result);
DWORD FtpOffer(const BYTE* address, const char* text, DWORD handle);
void FtpClose(DWORD handle);
void FtpSessionOpen(DWORD handle, DWORD result);
DWORD FtpServerConnect(DWORD session, const BYTE* address, LPCWSTR name);

// The server tables' handlers (the other sixteen callbacks).
const ObexFtpServerHandlers& FtpServerHandlers();
const ObexPushServerHandlers& PushServerHandlers();

}  // namespace ObexCallbacks
