// ZeqObex.dll's entry points, its registrations and transport, and its export table.
#include <atomic>
#include <mutex>

#include "obex/engine/ZeqObex.h"
#include "obex/engine/ZeqObexStack.h"
#include "obex/engine/ZeqObexState.h"
#include "platform/win32/dll.h"

namespace zeq::obex {
namespace {

// Turns the exported C calls into calls on the engine's server, client and stack code, and keeps
// what these share: each service's callbacks and the chosen way to reach a peer. A service has to
// register before it can listen. ConnectStream picks the stream for an outgoing session, while the
// server threads and the stack report back through the Notify methods. When both services are
// released, the engine leaves the stack. g_lock guards the callbacks and the transport settings,
// and it is let go before a callback or a connect runs.
std::mutex g_lock;
// Indexed directly by the service's number, with no range check.
Registration g_registrations[3];
ZEQOBEX_STREAM_CONNECT g_connect = nullptr;  // set by ZeqObex_SetStreamTransport, or TCP's
void* g_connectContext = nullptr;
// Keeps a second Register from starting TCP again; ZeqObex_SetStreamTransport clears it, so the
// next Register decides anew.
bool g_tcpStarted = false;
bool g_streamTransport = false;  // g_connect was given: it carries every session
// Starts at 16 so that offer and session handles stay apart from listen handles, which are the
// service numbers themselves.
std::atomic<DWORD> g_nextHandle{16};  // below: the listen handles

}  // namespace

// All three callbacks are required, and a call that fails leaves the earlier ones in place. It
// runs under g_lock, which is not recursive, so nothing it calls may come back into a Registration
// method on the same thread.
DWORD Registration::Register(void (*state)(DWORD, DWORD),
                             DWORD (*offer)(const BYTE*, const char*, DWORD),
                             void (*close)(DWORD)) {
    if (state == nullptr || offer == nullptr || close == nullptr)
        return obex_dll_invalid_param;
    std::lock_guard lock(g_lock);
    // A transport given by the caller rules TCP out. StartTcpTransport may yield null, and then
    // only the stack can make the registration succeed.
    if (!g_tcpStarted && !g_streamTransport) {
        g_tcpStarted = true;
        g_connect = StartTcpTransport();
        g_connectContext = nullptr;
    }
    // StackTransportUp also starts the stack's device watch, so it stands first: with the operands
    // swapped, a working g_connect would skip that start and no stack device would be noticed.
    if (!StackTransportUp() && g_connect == nullptr)
        return obex_dll_currently_not_allowed;
    m_state = state;
    m_offer = offer;
    m_close = close;
    return obex_dll_success;
}

void Registration::Release() {
    std::lock_guard lock(g_lock);
    m_state = nullptr;
    m_offer = nullptr;
    m_close = nullptr;
}

// m_close can stand for all three callbacks because Register sets them together, none of them
// null, and Release clears them together.
bool Registration::Registered() const {
    std::lock_guard lock(g_lock);
    return m_close != nullptr;
}

// The pointer is copied under the lock and called after it, so the callback may itself register,
// release or open a session without deadlock. NotifyOffer and NotifyClose do the same.
void Registration::NotifyState(DWORD handle, DWORD result) const {
    void (*state)(DWORD, DWORD) = nullptr;
    {
        std::lock_guard lock(g_lock);
        state = m_state;
    }
    if (state)
        state(handle, result);
}

// Returns 0 when nothing is registered, the same as an offer nobody took; the stack then answers
// the offer with response 5.
DWORD Registration::NotifyOffer(const BYTE* address, const char* text, DWORD handle) const {
    DWORD (*offer)(const BYTE*, const char*, DWORD) = nullptr;
    {
        std::lock_guard lock(g_lock);
        offer = m_offer;
    }
    return offer ? offer(address, text, handle) : 0;
}

void Registration::NotifyClose(DWORD handle) const {
    void (*close)(DWORD) = nullptr;
    {
        std::lock_guard lock(g_lock);
        close = m_close;
    }
    if (close)
        close(handle);
}

Registration& RegistrationOf(ZEQOBEX_SERVICE service) {
    return g_registrations[service];
}

// The atomic counter needs no lock, so this can be called with the server's or the stack's lock
// held. The first handle is 16, the next 17.
DWORD NewHandle() {
    return g_nextHandle++;
}

// The stream transport given, else a TCP peer of the machine's settings, else the stack.
int ConnectStream(ZEQOBEX_SERVICE service, const BYTE* address, const char* text, DWORD& error) {
    // The settings are copied so that the connect runs without g_lock. A stack connect can wait up
    // to 60 seconds, and holding the lock that long would stall each callback and registration.
    ZEQOBEX_STREAM_CONNECT connect = nullptr;
    void* context = nullptr;
    bool only = false;
    {
        std::lock_guard lock(g_lock);
        connect = g_connect;
        context = g_connectContext;
        only = g_streamTransport;
    }
    // Preset for a stream transport that fails without a code of its own; StackConnect overwrites
    // it when it fails. On success the value stays, so callers must go by the descriptor.
    error = obex_dll_remote_close;
    const int fd = connect ? connect(context, service, address) : -1;
    // A failed connect falls through to the stack only when no transport was given, the address is
    // not a TCP peer and the stack holds a device.
    if (fd >= 0 || only || IsTcpPeer(address) || !StackTransportUp())
        return fd;
    return StackConnect(service, address, text, error);
}

// A released service stops listening: registered again, it listens anew. With both released the
// engine leaves the stack.
DWORD Release(ZEQOBEX_SERVICE service) {
    // Listening ends before the callbacks go, so no new session starts for a service that could
    // not be told of its close.
    StopListening(service);
    RegistrationOf(service).Release();
    StackActivateClient(service, false);
    // Stopping joins the stack's waiter thread, which may be inside NotifyState waiting for
    // g_lock. The lock must therefore not be held here; Registered has already let it go.
    if (!RegistrationOf(ZEQOBEX_PUSH).Registered() && !RegistrationOf(ZEQOBEX_FTP).Registered())
        StopStackTransport();
    return obex_dll_success;
}

}  // namespace zeq::obex

using namespace zeq::obex;

extern "C" {

// A null connect returns the engine to its own transports: g_connect stays null until the next
// Register starts TCP, and until then ConnectStream can use only the stack.
DWORD ZeqObex_SetStreamTransport(ZEQOBEX_STREAM_CONNECT connect, void* context) {
    std::lock_guard lock(g_lock);
    g_connect = connect;
    g_connectContext = context;
    g_streamTransport = connect != nullptr;
    g_tcpStarted = false;
    return obex_dll_success;
}

DWORD ZeqObex_ServeStream(ZEQOBEX_SERVICE service, int fd, const BYTE* address, const char* name) {
    // The service becomes an array index in ServeStream, so it is checked first. On this return
    // the descriptor is still the caller's; from ServeStream on, the engine closes it.
    if (service != ZEQOBEX_PUSH && service != ZEQOBEX_FTP)
        return obex_dll_invalid_param;
    return ServeStream(service, fd, address, name);
}

DWORD FTPOBEX_Register(DWORD, FTPOBEX_STATE_CALLBACK state, FTPOBEX_OFFER_CALLBACK offer,
                       FTPOBEX_CLOSE_CALLBACK close) {
    return RegistrationOf(ZEQOBEX_FTP).Register(state, offer, close);
}

DWORD FTPOBEX_Release() {
    return Release(ZEQOBEX_FTP);
}

// Handle 0 starts listening and returns the listen handle. That handle with a null connect stops
// it. A result of 0 means failure, with the reason in error.
DWORD FTPOBEX_Listen(DWORD handle, FTPOBEX_SERVER_CONNECT_CALLBACK connect,
                     const FTPOBEX_SERVER_TABLE* table, const char* password, DWORD* error) {
    return Listen(ZEQOBEX_FTP, handle, connect, table, password, error);
}

DWORD FTPOBEX_ActivateClientService(DWORD active) {
    return StackActivateClient(ZEQOBEX_FTP, active != 0);
}

// Valid responses are 0, 3, 4 and 5; 1, 2 or 6 gives an invalid parameter and leaves the offer
// open. An accepted answer removes the offer, so a second one finds an invalid handle.
DWORD FTPOBEX_SignalizeResponse(DWORD handle, DWORD response) {
    return StackSignalizeResponse(ZEQOBEX_FTP, handle, response);
}

// Both services' sessions are in one map under handles from one counter, so no service is passed.
DWORD FTPOBEX_CloseServerSession(DWORD session) {
    return CloseServerSession(session);
}

DWORD FTPOBEX_OpenSession(const BYTE* address, const char* text, const char* password,
                          FTPOBEX_SESSION_OPEN_CALLBACK opened, DWORD* error) {
    return OpenClientSession(ZEQOBEX_FTP, address, text, password, opened, error);
}

DWORD FTPOBEX_CloseSession(DWORD session) {
    return CloseClientSession(session);
}

DWORD FTPOBEX_DeleteFileW(DWORD session, LPCWSTR name) {
    return ClientDelete(session, name);
}

DWORD FTPOBEX_CreateDirectoryW(DWORD session, LPCWSTR name) {
    return ClientCreateFolder(session, name);
}

DWORD FTPOBEX_SetCurrentDirectoryW(DWORD session, LPCWSTR name) {
    return ClientChangeFolder(session, name);
}

DWORD FTPOBEX_FindFirstFileW(DWORD session, WIN32_FIND_DATAW* record, DWORD* error) {
    return ClientFindFirst(session, record, error);
}

DWORD FTPOBEX_FindNextFileW(DWORD session, DWORD find, WIN32_FIND_DATAW* record) {
    return ClientFindNext(session, find, record);
}

DWORD FTPOBEX_FindClose(DWORD session, DWORD find) {
    return ClientFindClose(session, find);
}

// A file is opened as an object without a type, through the same call as PUSHOBEX_CreateObjectW.
// The unnamed DWORD is ignored in both.
DWORD FTPOBEX_CreateFileW(DWORD session, LPCWSTR path, DWORD access, DWORD, DWORD* error) {
    return ClientOpenObject(session, path, nullptr, access, error);
}

DWORD FTPOBEX_ReadFile(DWORD session, DWORD file, BYTE* buffer, DWORD size, DWORD* count) {
    return ClientRead(session, file, buffer, size, count);
}

DWORD FTPOBEX_WriteFile(DWORD session, DWORD file, const BYTE* data, DWORD size) {
    return ClientWrite(session, file, data, size);
}

DWORD FTPOBEX_CloseHandle(DWORD session, DWORD file) {
    return ClientCloseObject(session, file, false);
}

// Differs from FTPOBEX_CloseHandle only in the flag, which marks the transfer as cancelled instead
// of finished.
DWORD FTPOBEX_CancelIo(DWORD session, DWORD file) {
    return ClientCloseObject(session, file, true);
}

DWORD PUSHOBEX_Register(DWORD, PUSHOBEX_STATE_CALLBACK state, PUSHOBEX_OFFER_CALLBACK offer,
                        PUSHOBEX_CLOSE_CALLBACK close) {
    return RegistrationOf(ZEQOBEX_PUSH).Register(state, offer, close);
}

DWORD PUSHOBEX_Release() {
    return Release(ZEQOBEX_PUSH);
}

// Object Push has no password here, so null is passed and Listen stores an empty one.
DWORD PUSHOBEX_Listen(DWORD handle, PUSHOBEX_SERVER_CONNECT_CALLBACK connect,
                      const PUSHOBEX_SERVER_TABLE* table, DWORD* error) {
    return Listen(ZEQOBEX_PUSH, handle, connect, table, nullptr, error);
}

DWORD PUSHOBEX_ActivateClientService(DWORD active) {
    return StackActivateClient(ZEQOBEX_PUSH, active != 0);
}

DWORD PUSHOBEX_SignalizeResponse(DWORD handle, DWORD response) {
    return StackSignalizeResponse(ZEQOBEX_PUSH, handle, response);
}

DWORD PUSHOBEX_CloseServerSession(DWORD session) {
    return CloseServerSession(session);
}

DWORD PUSHOBEX_OpenSession(const BYTE* address, const char* text,
                           PUSHOBEX_SESSION_OPEN_CALLBACK opened, DWORD* error) {
    return OpenClientSession(ZEQOBEX_PUSH, address, text, nullptr, opened, error);
}

DWORD PUSHOBEX_CloseSession(DWORD session) {
    return CloseClientSession(session);
}

DWORD PUSHOBEX_CreateObjectW(DWORD session, LPCWSTR name, LPCWSTR type, DWORD access, DWORD,
                             DWORD* error) {
    return ClientOpenObject(session, name, type, access, error);
}

DWORD PUSHOBEX_WriteObject(DWORD session, DWORD object, const BYTE* data, DWORD size) {
    return ClientWrite(session, object, data, size);
}

DWORD PUSHOBEX_ReadObject(DWORD session, DWORD object, BYTE* buffer, DWORD size, DWORD* count) {
    return ClientRead(session, object, buffer, size, count);
}

DWORD PUSHOBEX_CloseObject(DWORD session, DWORD object) {
    return ClientCloseObject(session, object, false);
}

DWORD PUSHOBEX_CancelObject(DWORD session, DWORD object) {
    return ClientCloseObject(session, object, true);
}

}  // extern "C"

// ZEQOBEX_ENTRY_POINTS applies the macro to its ordinal and name pairs; the three entries after it
// are added by hand as 32 to 34. Callers may bind by ordinal, so existing numbers must not move.
static const ZEQ_DLL_EXPORT kExports[] = {
#define ZEQOBEX_EXPORT_ENTRY(ordinal, name) ZEQ_EXPORT(ordinal, name),
    ZEQOBEX_ENTRY_POINTS(ZEQOBEX_EXPORT_ENTRY)
#undef ZEQOBEX_EXPORT_ENTRY
    ZEQ_EXPORT(32, PUSHOBEX_SignalizeResponse),
    ZEQ_EXPORT(33, ZeqObex_SetStreamTransport),
    ZEQ_EXPORT(34, ZeqObex_ServeStream),
};
ZEQ_DLL(nullptr, kExports)
