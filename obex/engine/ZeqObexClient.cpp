// The client side of ZeqObex.dll: sessions with remote servers. An object read is got as it is
// read (its first response when it is opened, then a packet whenever the reader has used up the
// one in hand), so the reader's pieces follow the link; an object written is gathered and put when
// it is closed.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "obex/engine/ObexClientSession.h"
#include "obex/engine/ZeqObex.h"
#include "obex/engine/ZeqObexState.h"
#include "platform/base/codepage.h"

namespace zeq::obex {
namespace {

constexpr int kResponseTimeoutMs = 60000;

struct Transfer {
    bool reading = false;
    std::string name;
    std::string type;
    std::vector<uint8_t> data;  // an object written, until it is put
};

struct Listing {
    std::vector<FolderListingEntry> entries;
    size_t next = 0;
};

struct ClientSession {
    explicit ClientSession(ZEQOBEX_SERVICE s) : service(s) {}
    const ZEQOBEX_SERVICE service;
    std::mutex lock;  // one request at a time
    std::atomic<int> fd{-1};
    std::atomic<bool> closedByRemote{false};  // ended by the stack's Disconnect From Profile Request
    std::unique_ptr<ObexClientSession> obex;
    std::map<DWORD, Transfer> transfers;
    std::map<DWORD, Listing> listings;
};

std::mutex g_zeqObexClientLock;
std::map<DWORD, std::shared_ptr<ClientSession>> g_sessions;

std::shared_ptr<ClientSession> Find(DWORD handle) {
    std::lock_guard lock(g_zeqObexClientLock);
    const auto it = g_sessions.find(handle);
    return it == g_sessions.end() ? nullptr : it->second;
}

std::string Utf8Of(LPCWSTR text) {
    return text ? Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

// Waits, on the connected session's stream, for the peer's hang-up (or the session's own
// CloseSession, which shuts the stream down); a request in progress reads the stream meanwhile.
void WatchForHangUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

// Connects the session's stream and OBEX, then reports once OpenSession has returned, unless the
// session was closed meanwhile. A connected session is watched until its stream ends: lost, the
// state callback tells so; ended by the remote's profile disconnect, the close callback. This
// thread owns the stream and closes it.
void Open(DWORD handle, std::shared_ptr<ClientSession> s, std::array<BYTE, 8> address,
          std::string text, std::string password, void (*opened)(DWORD, DWORD),
          std::shared_future<void> returned) {
    DWORD result = obex_dll_remote_close;
    int fd = -1;
    {
        std::lock_guard lock(s->lock);
        fd = s->fd = ConnectStream(s->service, address.data(), text.c_str(), result);
        if (s->fd >= 0) {
            s->obex = std::make_unique<ObexClientSession>(s->fd, kResponseTimeoutMs);
            result = s->service == ZEQOBEX_FTP ? s->obex->ConnectFileTransfer(password)
                                               : s->obex->ConnectPush();
        }
    }
    returned.wait();
    if (Find(handle))
        opened(handle, result);
    if (result == obex_dll_success) {
        WatchForHangUp(fd);
        if (Find(handle) && s->closedByRemote) {
            RegistrationOf(s->service).NotifyClose(handle);
        } else if (Find(handle)) {
            RegistrationOf(s->service).NotifyState(handle, obex_dll_remote_close);
        }
    }
    std::lock_guard lock(s->lock);
    s->obex.reset();
    s->fd = -1;
    if (fd >= 0)
        close(fd);
}

bool Matches(const std::string& pattern, const std::string& name) {
    if (pattern.empty() || pattern == "*" || pattern == "*.*")
        return true;
    return pattern == name;
}

void Fill(const FolderListingEntry& e, WIN32_FIND_DATAW* record) {
    std::memset(record, 0, sizeof *record);
    record->dwFileAttributes = e.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    record->ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(e.modified);
    record->ftLastWriteTime.dwHighDateTime =
        static_cast<DWORD>(static_cast<uint64_t>(e.modified) >> 32);
    record->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    record->nFileSizeLow = static_cast<DWORD>(e.size);
    const std::u16string name = Utf8ToUtf16(e.name);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), MAX_PATH - 1), record->cFileName);
}

// Runs `op` on the session's connection; invalid handle without one.
template <typename Op>
DWORD OnSession(DWORD handle, Op op) {
    const auto s = Find(handle);
    if (!s)
        return obex_dll_invalid_handle;
    std::lock_guard lock(s->lock);
    if (!s->obex || !s->obex->Connected())
        return obex_dll_remote_close;
    return op(*s);
}

DWORD NewTransfer(ClientSession& s, Transfer t) {
    const DWORD h = NewHandle();
    s.transfers[h] = std::move(t);
    return h;
}

}  // namespace

void ClosedByProfileDisconnect(int fd) {
    std::lock_guard lock(g_zeqObexClientLock);
    for (const auto& [handle, s] : g_sessions) {
        if (s->fd == fd)
            s->closedByRemote = true;
    }
}

DWORD OpenClientSession(ZEQOBEX_SERVICE service, const BYTE* address, const char* text,
                        const char* password, void (*opened)(DWORD, DWORD), DWORD* error) {
    auto fail = [error](DWORD code) {
        if (error)
            *error = code;
        return DWORD{0};
    };
    if (!RegistrationOf(service).Registered())
        return fail(obex_dll_currently_not_allowed);
    if (address == nullptr || opened == nullptr)
        return fail(obex_dll_invalid_param);
    std::array<BYTE, 8> peer{};
    std::memcpy(peer.data(), address, 6);
    auto s = std::make_shared<ClientSession>(service);
    const DWORD handle = NewHandle();
    {
        std::lock_guard lock(g_zeqObexClientLock);
        g_sessions[handle] = s;
    }
    std::promise<void> returning;
    std::thread(Open, handle, s, peer, std::string(text ? text : ""),
                std::string(password ? password : ""), opened, returning.get_future().share())
        .detach();
    if (error)
        *error = obex_dll_success;
    returning.set_value();
    return handle;
}

DWORD CloseClientSession(DWORD handle) {
    std::shared_ptr<ClientSession> s;
    {
        std::lock_guard lock(g_zeqObexClientLock);
        const auto it = g_sessions.find(handle);
        if (it == g_sessions.end())
            return obex_dll_invalid_handle;
        s = it->second;
        g_sessions.erase(it);
    }
    std::lock_guard lock(s->lock);
    if (s->obex && s->obex->Connected())
        s->obex->Disconnect();
    if (s->fd >= 0)
        shutdown(s->fd, SHUT_RDWR);  // the session's thread ends and closes it
    return obex_dll_success;
}

DWORD ClientDelete(DWORD handle, LPCWSTR name) {
    return OnSession(handle, [&](ClientSession& s) { return s.obex->Delete(Utf8Of(name)); });
}

DWORD ClientCreateFolder(DWORD handle, LPCWSTR name) {
    return OnSession(handle, [&](ClientSession& s) { return s.obex->CreateFolder(Utf8Of(name)); });
}

DWORD ClientChangeFolder(DWORD handle, LPCWSTR name) {
    return OnSession(handle, [&](ClientSession& s) { return s.obex->ChangeFolder(Utf8Of(name)); });
}

DWORD ClientFindFirst(DWORD handle, WIN32_FIND_DATAW* record, DWORD* error) {
    DWORD find = 0;
    const DWORD r = OnSession(handle, [&](ClientSession& s) -> DWORD {
        if (!record)
            return obex_dll_invalid_param;
        Listing listing;
        std::vector<FolderListingEntry> all;
        if (const DWORD listed = s.obex->List(all); listed != obex_dll_success)
            return listed;
        const std::string pattern = Utf8Of(record->cFileName);
        std::copy_if(all.begin(), all.end(), std::back_inserter(listing.entries),
                     [&](const FolderListingEntry& e) { return Matches(pattern, e.name); });
        if (listing.entries.empty())
            return obex_dll_no_more_files;
        Fill(listing.entries[0], record);
        listing.next = 1;
        find = NewHandle();
        s.listings[find] = std::move(listing);
        return obex_dll_success;
    });
    if (error)
        *error = r;
    return find;
}

DWORD ClientFindNext(DWORD handle, DWORD find, WIN32_FIND_DATAW* record) {
    const auto s = Find(handle);
    if (!s)
        return obex_dll_invalid_handle;
    std::lock_guard lock(s->lock);
    const auto it = s->listings.find(find);
    if (it == s->listings.end() || !record)
        return obex_dll_invalid_handle;
    if (it->second.next >= it->second.entries.size())
        return obex_dll_no_more_files;
    Fill(it->second.entries[it->second.next++], record);
    return obex_dll_success;
}

DWORD ClientFindClose(DWORD handle, DWORD find) {
    const auto s = Find(handle);
    if (!s)
        return obex_dll_invalid_handle;
    std::lock_guard lock(s->lock);
    return s->listings.erase(find) ? obex_dll_success : obex_dll_invalid_handle;
}

DWORD ClientOpenObject(DWORD handle, LPCWSTR name, LPCWSTR type, DWORD access, DWORD* error) {
    DWORD object = 0;
    const DWORD r = OnSession(handle, [&](ClientSession& s) -> DWORD {
        Transfer t;
        t.name = Utf8Of(name);
        t.type = Utf8Of(type);
        if (access == 2) {
            object = NewTransfer(s, std::move(t));
            return obex_dll_success;
        }
        if (access != 1)
            return obex_dll_invalid_param;
        t.reading = true;
        const DWORD got = s.obex->StartGet(t.name, t.type);
        if (got == obex_dll_success)
            object = NewTransfer(s, std::move(t));
        return got;
    });
    if (error)
        *error = r;
    return object;
}

DWORD ClientRead(DWORD handle, DWORD object, BYTE* buffer, DWORD size, DWORD* count) {
    const auto s = Find(handle);
    if (!s)
        return obex_dll_invalid_handle;
    std::lock_guard lock(s->lock);
    const auto it = s->transfers.find(object);
    if (it == s->transfers.end() || !it->second.reading || !buffer || !count)
        return obex_dll_invalid_handle;
    *count = 0;
    if (!s->obex)
        return obex_dll_remote_close;
    size_t n = 0;
    const DWORD result = s->obex->ReadGet(buffer, size, n);
    *count = static_cast<DWORD>(n);
    return result;
}

DWORD ClientWrite(DWORD handle, DWORD object, const BYTE* data, DWORD size) {
    const auto s = Find(handle);
    if (!s)
        return obex_dll_invalid_handle;
    std::lock_guard lock(s->lock);
    const auto it = s->transfers.find(object);
    if (it == s->transfers.end() || it->second.reading || (!data && size))
        return obex_dll_invalid_handle;
    it->second.data.insert(it->second.data.end(), data, data + size);
    return obex_dll_success;
}

// Ends the object: a written one is put unless cancelled.
DWORD ClientCloseObject(DWORD handle, DWORD object, bool cancel) {
    return OnSession(handle, [&](ClientSession& s) -> DWORD {
        const auto it = s.transfers.find(object);
        if (it == s.transfers.end())
            return obex_dll_invalid_handle;
        Transfer t = std::move(it->second);
        s.transfers.erase(it);
        if (t.reading)
            s.obex->EndGet();  // an object not read to its end is aborted
        if (t.reading || cancel)
            return obex_dll_success;
        size_t sent = 0;
        return s.obex->Put(t.name, t.type, static_cast<uint32_t>(t.data.size()),
                           [&](uint8_t* out, size_t room, size_t& count) {
                               count = std::min(room, t.data.size() - sent);
                               std::copy_n(t.data.begin() + static_cast<ptrdiff_t>(sent), count,
                                           out);
                               sent += count;
                               return true;
                           });
    });
}

}  // namespace zeq::obex
