#pragma once
// Inside ZeqObex.dll: the registrations, the transport and handles shared by the server side
// (ZeqObexServer.cpp) and the client side (ZeqObexClient.cpp).
#include <string>

#include "obex/engine/ZeqObex.h"

namespace zeq::obex {

// One service's registration: its callbacks while registered.
class Registration {
public:
    DWORD Register(void (*state)(DWORD, DWORD), DWORD (*offer)(const BYTE*, const char*, DWORD),
                   void (*close)(DWORD));
    void Release();
    bool Registered() const;
    void NotifyState(DWORD handle, DWORD result) const;
    // The offer callback's answer; 0 when not registered.
    DWORD NotifyOffer(const BYTE* address, const char* text, DWORD handle) const;
    void NotifyClose(DWORD handle) const;

private:
    void (*m_state)(DWORD, DWORD) = nullptr;
    DWORD (*m_offer)(const BYTE*, const char*, DWORD) = nullptr;
    void (*m_close)(DWORD) = nullptr;
};

Registration& RegistrationOf(ZEQOBEX_SERVICE service);

// A handle not given before (never 0).
DWORD NewHandle();

// The TCP transport of the machine's settings, started; null when they name none.
ZEQOBEX_STREAM_CONNECT StartTcpTransport();
// Whether the machine's settings send sessions to the device over TCP (and never over the stack).
bool IsTcpPeer(const BYTE* address);

// A stream to the device for the service (over TCP to a configured peer, else over the stack);
// -1 when none could be opened, with the reason in `error`: a TCP peer that cannot be reached is
// not looked for over the stack. `text` names the remote service.
int ConnectStream(ZEQOBEX_SERVICE service, const BYTE* address, const char* text, DWORD& error);

// Server side.
DWORD Listen(ZEQOBEX_SERVICE service, DWORD handle, DWORD (*connect)(DWORD, const BYTE*, LPCWSTR),
             const void* table, const char* password, DWORD* error);
DWORD CloseServerSession(DWORD handle);
void StopListening(ZEQOBEX_SERVICE service);
DWORD ServeStream(ZEQOBEX_SERVICE service, int fd, const BYTE* address, const char* name);

// The stream `fd` of a client session is about to end because the stack asked to disconnect the
// profile (called with the stack transport's lock held: takes only the client side's):
// its end is told by the close callback, not as a loss.
void ClosedByProfileDisconnect(int fd);

// Client side; objects are the Push objects and the File Transfer files alike.
DWORD OpenClientSession(ZEQOBEX_SERVICE service, const BYTE* address, const char* text,
                        const char* password, void (*opened)(DWORD, DWORD), DWORD* error);
DWORD CloseClientSession(DWORD handle);
DWORD ClientDelete(DWORD handle, LPCWSTR name);
DWORD ClientCreateFolder(DWORD handle, LPCWSTR name);
DWORD ClientChangeFolder(DWORD handle, LPCWSTR name);
DWORD ClientFindFirst(DWORD handle, WIN32_FIND_DATAW* record, DWORD* error);
DWORD ClientFindNext(DWORD handle, DWORD find, WIN32_FIND_DATAW* record);
DWORD ClientFindClose(DWORD handle, DWORD find);
DWORD ClientOpenObject(DWORD handle, LPCWSTR name, LPCWSTR type, DWORD access, DWORD* error);
DWORD ClientRead(DWORD handle, DWORD object, BYTE* buffer, DWORD size, DWORD* count);
DWORD ClientWrite(DWORD handle, DWORD object, const BYTE* data, DWORD size);
DWORD ClientCloseObject(DWORD handle, DWORD object, bool cancel);

}  // namespace zeq::obex
