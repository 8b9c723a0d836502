// The server side of ZeqObex.dll: listening per service, and each remote client's stream served by
// an ObexServerSession whose handler calls the service's server table.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "obex/engine/ObexServerSession.h"
#include "obex/engine/ZeqObex.h"
#include "obex/engine/ZeqObexStack.h"
#include "obex/engine/ZeqObexState.h"
#include "platform/base/codepage.h"

namespace zeq::obex {
namespace {

// Accepts remote clients for each listening service and runs each on a detached thread of its own.
// Listen stores the service's callbacks, and ServeStream copies them, assigns a handle and starts
// Serve, which asks the connect callback and then lets an ObexServerSession drive a table handler.
// The handlers translate between OBEX requests and the service's C function table.
// g_zeqObexServerLock guards the listeners, the session map and the closedByUs flags, and no
// service callback runs while it is held.
constexpr int kRequestTimeoutMs = 60000;

// One listening service: its connect callback, table and password.
struct Listener {
    bool listening = false;
    DWORD (*connect)(DWORD, const BYTE*, LPCWSTR) = nullptr;
    // A copy of the caller's table, so the caller's own need not outlive Listen. Only the one for
    // the listener's service is filled.
    FTPOBEX_SERVER_TABLE ftp{};
    PUSHOBEX_SERVER_TABLE push{};
    std::string password;
};

// A remote client's server session: its stream, shut down by CloseServerSession.
struct ServerSession {
    int fd = -1;
    bool closedByUs = false;
};

// May be held while the stack's lock is taken, as Listen does through StackServe. The reverse must
// not happen, so the stack calls ServeStream only after letting its own lock go.
std::mutex g_zeqObexServerLock;
Listener g_listeners[3];
std::map<DWORD, std::shared_ptr<ServerSession>> g_zeqObexServerSessions;

// A listing entry of the table's find record.
FolderListingEntry EntryOf(const WIN32_FIND_DATAW& record) {
    FolderListingEntry e;
    // The search stops at MAX_PATH, so a name that fills the whole array without a terminator is
    // still read within bounds.
    const auto* end = std::find(record.cFileName, record.cFileName + MAX_PATH, u'\0');
    e.name = Utf16ToUtf8(
        std::u16string_view(record.cFileName, static_cast<size_t>(end - record.cFileName)));
    e.folder = (record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. With a high half
    // of 1 and a low half of 5 the size is 4294967301.
    e.size = uint64_t{record.nFileSizeHigh} << 32 | record.nFileSizeLow;
    e.modified = static_cast<int64_t>(uint64_t{record.ftLastWriteTime.dwHighDateTime} << 32 |
                                      record.ftLastWriteTime.dwLowDateTime);
    return e;
}

// A table's open: the handle it wrote is kept; none fails whatever the result.
uint32_t Opened(DWORD result, DWORD handle, DWORD& kept) {
    if (handle == 0)
        return result == obex_dll_success ? obex_internalservererror : result;
    kept = handle;
    return obex_dll_success;
}

// A table's read: its count, trusted no further than the room; the end (count 0) is a success.
uint32_t ReadOf(DWORD result, DWORD n, size_t room, size_t& count) {
    count = result == obex_dll_success ? std::min<size_t>(n, room) : 0;
    return result == obex_dll_eof ? obex_dll_success : result;
}

// The File Transfer table behind an ObexServerSession.
class FtpTableHandler final : public ObexServerHandler {
public:
    FtpTableHandler(DWORD session, const FTPOBEX_SERVER_TABLE& table)
        : m_session(session), m_t(table) {}

    uint32_t OpenRead(const std::string& name, const std::string&) override {
        // Access 1 reads and 2 writes. Only a write passes on the length the client announced. The
        // object's type is dropped, as the table has no place for it.
        return Open(name, 1, 0);
    }
    uint32_t Read(uint8_t* data, size_t room, size_t& count) override {
        DWORD n = 0;
        const DWORD r = m_t.ReadFile(m_session, m_file, data, static_cast<DWORD>(room), &n);
        return ReadOf(r, n, room, count);
    }
    uint32_t OpenWrite(const std::string& name, const std::string&, uint32_t length) override {
        return Open(name, 2, length);
    }
    uint32_t Write(const uint8_t* data, size_t count) override {
        return m_t.WriteFile(m_session, m_file, data, static_cast<DWORD>(count));
    }
    // An unfinished transfer is cancelled first and then closed as well, so the table's
    // CloseHandle is called either way and its result is the one reported. The push handler calls
    // just one of the two.
    uint32_t Close(bool complete) override {
        if (!complete)
            m_t.CancelIo(m_session, m_file);
        const DWORD r = m_t.CloseHandle(m_session, m_file);
        m_file = 0;
        return r;
    }
    uint32_t Delete(const std::string& name) override {
        return m_t.DeleteFile(m_session, Utf8ToUtf16(name).c_str());
    }
    uint32_t SetFolder(const std::string& name, bool parent, bool create) override {
        // The parent flag outweighs the name, and an empty name means the root.
        const std::u16string target = parent ? u".." : name.empty() ? u"\\" : Utf8ToUtf16(name);
        if (create && !parent && !name.empty()) {
            const DWORD made = m_t.CreateDirectory(m_session, target.c_str());
            // A forbidden create is not final, as the folder may already exist: the change of
            // folder that follows decides. Other failures end the request here.
            if (made != obex_dll_success && made != obex_operation_forbidden)
                return made;
        }
        const DWORD r = m_t.SetCurrentDirectory(m_session, target.c_str());
        // The depth follows successful changes only. Entering a and then b gives 2, going to the
        // parent gives 1, and an empty name gives 0. At the root a parent step stays at 0.
        if (r == obex_dll_success)
            m_depth = parent ? (m_depth > 0 ? m_depth - 1 : 0) : name.empty() ? 0 : m_depth + 1;
        return r;
    }
    uint32_t List(std::vector<FolderListingEntry>& entries, bool& atRoot) override {
        // The table does not tell where it stands, so the root is known from the depth counted in
        // SetFolder.
        atRoot = m_depth == 0;
        WIN32_FIND_DATAW record{};
        // The record goes in as well as out: it carries the search pattern, here everything, and
        // comes back as the first entry.
        record.cFileName[0] = u'*';
        DWORD find = 0;
        DWORD r = m_t.FindFirstFile(m_session, &record, &find);
        // Without a find handle there is nothing to close. An empty folder, reported as no more
        // files or as plain success, gives an empty listing.
        if (find == 0)
            return r == obex_dll_no_more_files || r == obex_dll_success ? obex_dll_success : r;
        for (; r == obex_dll_success; r = m_t.FindNextFile(m_session, find, &record))
            entries.push_back(EntryOf(record));
        // Reached after a failure midway too, so an opened search is always closed. Entries
        // gathered before the failure stay in the vector, but the error is returned.
        m_t.FindClose(m_session, find);
        return r == obex_dll_no_more_files ? obex_dll_success : r;
    }

private:
    uint32_t Open(const std::string& name, DWORD access, uint32_t length) {
        DWORD file = 0;
        const DWORD r = m_t.CreateFile(m_session, Utf8ToUtf16(name).c_str(), access, length, &file);
        return Opened(r, file, m_file);
    }

    const DWORD m_session;
    // The handler's own copy, so a session goes on with its table after the service stops
    // listening.
    const FTPOBEX_SERVER_TABLE m_t;
    DWORD m_file = 0;
    int m_depth = 0;
};

// The Object Push table behind an ObexServerSession; a push server has no folders.
class PushTableHandler final : public ObexServerHandler {
public:
    PushTableHandler(DWORD session, const PUSHOBEX_SERVER_TABLE& table)
        : m_session(session), m_t(table) {}

    uint32_t OpenRead(const std::string& name, const std::string& type) override {
        return Open(name, type, 1, 0);
    }
    uint32_t Read(uint8_t* data, size_t room, size_t& count) override {
        DWORD n = 0;
        const DWORD r = m_t.ReadObject(m_session, m_object, data, static_cast<DWORD>(room), &n);
        return ReadOf(r, n, room, count);
    }
    uint32_t OpenWrite(const std::string& name, const std::string& type, uint32_t length) override {
        return Open(name, type, 2, length);
    }
    uint32_t Write(const uint8_t* data, size_t count) override {
        return m_t.WriteObject(m_session, m_object, data, static_cast<DWORD>(count));
    }
    // A complete object is closed and an unfinished one cancelled, never both. The handle is
    // forgotten whatever the table answers.
    uint32_t Close(bool complete) override {
        const DWORD r =
            complete ? m_t.CloseObject(m_session, m_object) : m_t.CancelObject(m_session, m_object);
        m_object = 0;
        return r;
    }
    uint32_t Delete(const std::string&) override { return obex_operation_forbidden; }
    uint32_t SetFolder(const std::string&, bool, bool) override { return obex_operation_forbidden; }
    uint32_t List(std::vector<FolderListingEntry>&, bool&) override {
        return obex_operation_forbidden;
    }

private:
    uint32_t Open(const std::string& name, const std::string& type, DWORD access, uint32_t length) {
        DWORD object = 0;
        const DWORD r = m_t.CreateObject(m_session, Utf8ToUtf16(name).c_str(),
                                         Utf8ToUtf16(type).c_str(), access, length, &object);
        return Opened(r, object, m_object);
    }

    const DWORD m_session;
    const PUSHOBEX_SERVER_TABLE m_t;
    DWORD m_object = 0;
};

// Serves one remote client from its connect to its end; then the registration's close callback,
// unless the service closed the session itself.
void Serve(ZEQOBEX_SERVICE service, DWORD handle, std::shared_ptr<ServerSession> session,
           Listener listener, std::array<BYTE, 8> address, std::u16string name) {
    const DWORD answer = listener.connect(handle, address.data(), name.c_str());
    if (answer == obex_dll_success || answer == obex_operation_unauthorized) {
        const std::string password = answer == obex_operation_unauthorized ? listener.password : "";
        std::unique_ptr<ObexServerHandler> handler;
        if (service == ZEQOBEX_FTP) {
            handler = std::make_unique<FtpTableHandler>(handle, listener.ftp);
        } else {
            handler = std::make_unique<PushTableHandler>(handle, listener.push);
        }
        // Holds this thread until the session ends. The handler lives outside it and so outlasts
        // Run.
        ObexServerSession(session->fd, kRequestTimeoutMs, *handler, password).Run();
    }
    // The flag is copied under the lock and the callback called without it, as the callback may
    // call Listen or CloseServerSession, which take the same lock.
    bool closedByUs = false;
    {
        std::lock_guard lock(g_zeqObexServerLock);
        closedByUs = session->closedByUs;
    }
    if (!closedByUs)
        RegistrationOf(service).NotifyClose(handle);
    std::lock_guard lock(g_zeqObexServerLock);
    // Erased and closed under one lock: CloseServerSession can then never shut down a descriptor
    // number that has already been closed and given to something else.
    g_zeqObexServerSessions.erase(handle);
    close(session->fd);
}

}  // namespace

DWORD Listen(ZEQOBEX_SERVICE service, DWORD handle, DWORD (*connect)(DWORD, const BYTE*, LPCWSTR),
             const void* table, const char* password, DWORD* error) {
    // Reports the code if the caller wants it and yields 0, the handle that stands for failure.
    auto fail = [error](DWORD code) {
        if (error)
            *error = code;
        return DWORD{0};
    };
    // Asked before the lock below is taken, so that g_lock and the server lock are not nested.
    if (!RegistrationOf(service).Registered())
        return fail(obex_dll_currently_not_allowed);
    std::lock_guard lock(g_zeqObexServerLock);
    Listener& l = g_listeners[service];
    if (handle != 0) {
        // A nonzero handle must be this service's and in force. With a connect callback it changes
        // nothing and is simply returned.
        if (handle != service || !l.listening)
            return fail(obex_dll_invalid_handle);
        if (connect == nullptr) {
            l = Listener{};  // as StopListening, under the lock already held
            StackServe(service, false);
        }
        if (error)
            *error = obex_dll_success;
        return handle;
    }
    // One listen per service: a second start is refused until the first is stopped, and the stored
    // table stays.
    if (l.listening)
        return fail(obex_dll_currently_not_allowed);
    if (connect == nullptr || table == nullptr)
        return fail(obex_dll_invalid_param);
    l.connect = connect;
    if (service == ZEQOBEX_FTP) {
        l.ftp = *static_cast<const FTPOBEX_SERVER_TABLE*>(table);
    } else {
        l.push = *static_cast<const PUSHOBEX_SERVER_TABLE*>(table);
    }
    l.password = password ? password : "";
    l.listening = true;
    // The stack remembers this even with no device present, and announces the service when one
    // arrives.
    StackServe(service, true);
    if (error)
        *error = obex_dll_success;
    return service;  // one listen per service: its number is its handle
}

// Sessions already running keep their copies and go on; only new streams are turned away.
void StopListening(ZEQOBEX_SERVICE service) {
    std::lock_guard lock(g_zeqObexServerLock);
    g_listeners[service] = Listener{};
    StackServe(service, false);
}

DWORD CloseServerSession(DWORD handle) {
    std::lock_guard lock(g_zeqObexServerLock);
    const auto it = g_zeqObexServerSessions.find(handle);
    if (it == g_zeqObexServerSessions.end())
        return obex_dll_invalid_handle;
    // Shutdown ends the stream's reads and writes, and the serving thread then leaves and closes
    // the descriptor itself. The flag tells it to skip the close callback, since the service asked
    // for the end.
    it->second->closedByUs = true;
    shutdown(it->second->fd, SHUT_RDWR);
    return obex_dll_success;
}

DWORD ServeStream(ZEQOBEX_SERVICE service, int fd, const BYTE* address, const char* name) {
    // Six address bytes are copied into eight, the last two staying zero. Without an address all
    // are zero.
    std::array<BYTE, 8> peer{};
    if (address)
        std::memcpy(peer.data(), address, 6);
    std::lock_guard lock(g_zeqObexServerLock);
    const Listener& l = g_listeners[service];
    if (!l.listening) {
        // The descriptor belongs to the engine from the call on, so it is closed when nobody
        // listens.
        close(fd);
        return obex_dll_currently_not_allowed;
    }
    const DWORD handle = NewHandle();
    auto session = std::make_shared<ServerSession>();
    session->fd = fd;
    // Entered before the thread starts, so the connect callback can already close the session by
    // its handle.
    g_zeqObexServerSessions[handle] = session;
    std::thread(Serve, service, handle, session, l, peer, Utf8ToUtf16(name ? name : "")).detach();
    return obex_dll_success;
}

}  // namespace zeq::obex
