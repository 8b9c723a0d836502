// ZeqObex.dll loaded by name as the service loads it, its 32 entry points resolved; one instance
// is the client of its own servers over socket pairs: a push, a File Transfer session that lists,
// gets, changes folder and puts, and a password asked for by the server-connect answer; an
// openobex client pushes to and pulls from its Push server table; with the machine's TCP keys,
// sessions to a configured peer go over TCP to the engine's own listener, which tells the two
// servers apart by the CONNECT's Target, for obexftp too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "obex/engine/ZeqObex.h"
#include "obex/engine/tests/openobex_client.h"
#include "platform/base/codepage.h"
#include "platform/base/machine.h"
#include "platform/base/tests/piped_process.h"
#include "platform/win32/windows.h"

namespace {

const char* const kEntryPoints[32] = {"FTPOBEX_Register",
                                      "FTPOBEX_Release",
                                      "FTPOBEX_OpenSession",
                                      "FTPOBEX_CloseSession",
                                      "FTPOBEX_DeleteFileW",
                                      "FTPOBEX_CreateDirectoryW",
                                      "FTPOBEX_SetCurrentDirectoryW",
                                      "FTPOBEX_FindFirstFileW",
                                      "FTPOBEX_FindNextFileW",
                                      "FTPOBEX_FindClose",
                                      "FTPOBEX_CreateFileW",
                                      "FTPOBEX_ReadFile",
                                      "FTPOBEX_WriteFile",
                                      "FTPOBEX_CloseHandle",
                                      "FTPOBEX_CancelIo",
                                      "FTPOBEX_Listen",
                                      "FTPOBEX_ActivateClientService",
                                      "PUSHOBEX_Register",
                                      "PUSHOBEX_Release",
                                      "PUSHOBEX_OpenSession",
                                      "PUSHOBEX_CloseSession",
                                      "PUSHOBEX_CreateObjectW",
                                      "PUSHOBEX_WriteObject",
                                      "PUSHOBEX_ReadObject",
                                      "PUSHOBEX_CloseObject",
                                      "PUSHOBEX_CancelObject",
                                      "PUSHOBEX_Listen",
                                      "PUSHOBEX_ActivateClientService",
                                      "FTPOBEX_CloseServerSession",
                                      "PUSHOBEX_CloseServerSession",
                                      "FTPOBEX_SignalizeResponse",
                                      "PUSHOBEX_SignalizeResponse"};

const BYTE kPeer[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0};

// What the callbacks saw, guarded, with a wait for a condition on it.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::map<DWORD, DWORD> opened;  // session handle → result
    std::set<DWORD> closed;         // server sessions the remote ended
    std::map<DWORD, DWORD> states;  // session handle → the result its state callback gave
    DWORD serverSession = 0;        // the last remote client's
    std::string connectedName;
    BYTE connectedAddress[6] = {};
    DWORD connectAnswer = obex_dll_success;
    // The served objects and files by name ("docs\b.txt" in the sub-folder), and their types.
    std::map<std::string, std::string> objects;
    std::map<std::string, std::string> types;
    std::string folder;  // "" the root, else "docs"
    std::string writing;
    std::string reading;
    size_t readAt = 0;
    size_t listed = 0;

    template <typename Condition>
    bool WaitFor(Condition done) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60), done);
    }
    void Notify() { changed.notify_all(); }
};

Seen* g_seen = nullptr;

// Calls the entry point of that name in the loaded library, with the header's type.
#define CALL_IN(module, f, ...) \
    reinterpret_cast<decltype(&f)>(GetProcAddress(module, #f))(__VA_ARGS__)
#define CALL(f, ...) CALL_IN(m_module, f __VA_OPT__(, ) __VA_ARGS__)

std::string Text(LPCWSTR text) {
    return zeq::Utf16ToUtf8(std::u16string_view(text));
}

std::string PathOf(const std::string& name) {
    return g_seen->folder.empty() ? name : g_seen->folder + "\\" + name;
}

void OnState(DWORD handle, DWORD result) {
    std::lock_guard guard(g_seen->lock);
    g_seen->states[handle] = result;
    g_seen->Notify();
}
DWORD OnOffer(const BYTE*, const char*, DWORD) {
    return 0;
}
void OnClose(DWORD handle) {
    std::lock_guard guard(g_seen->lock);
    g_seen->closed.insert(handle);
    g_seen->Notify();
}
void OnOpened(DWORD handle, DWORD result) {
    std::lock_guard guard(g_seen->lock);
    g_seen->opened[handle] = result;
    g_seen->Notify();
}
DWORD OnServerConnect(DWORD session, const BYTE* address, LPCWSTR name) {
    std::lock_guard guard(g_seen->lock);
    g_seen->serverSession = session;
    std::copy_n(address, 6, g_seen->connectedAddress);
    g_seen->connectedName = Text(name);
    g_seen->folder.clear();
    return g_seen->connectAnswer;
}

// Opening an object or file: 2 writes a new one, 1 reads one that exists.
DWORD OpenServed(const std::string& path, DWORD access, DWORD* handle) {
    std::lock_guard guard(g_seen->lock);
    if (access == 2) {
        g_seen->writing = path;
        g_seen->objects[path].clear();
    } else if (!g_seen->objects.contains(path)) {
        return obex_operation_notfound;
    } else {
        g_seen->reading = path;
        g_seen->readAt = 0;
    }
    *handle = 7;
    return obex_dll_success;
}
DWORD ReadServed(DWORD, DWORD, BYTE* buffer, DWORD size, DWORD* count) {
    std::lock_guard guard(g_seen->lock);
    const std::string& data = g_seen->objects[g_seen->reading];
    *count = static_cast<DWORD>(std::min<size_t>(size, data.size() - g_seen->readAt));
    std::copy_n(data.data() + g_seen->readAt, *count, buffer);
    g_seen->readAt += *count;
    return *count ? obex_dll_success : obex_dll_eof;
}
DWORD WriteServed(DWORD, DWORD, const BYTE* data, DWORD size) {
    std::lock_guard guard(g_seen->lock);
    g_seen->objects[g_seen->writing].append(reinterpret_cast<const char*>(data), size);
    return obex_dll_success;
}
DWORD CloseServed(DWORD, DWORD) {
    g_seen->Notify();
    return obex_dll_success;
}

DWORD CreateObject(DWORD, LPCWSTR name, LPCWSTR type, DWORD access, DWORD, DWORD* object) {
    {
        std::lock_guard guard(g_seen->lock);
        g_seen->types[Text(name)] = Text(type);
    }
    return OpenServed(Text(name), access, object);
}

DWORD CreateFile(DWORD, LPCWSTR name, DWORD access, DWORD, DWORD* file) {
    return OpenServed(PathOf(Text(name)), access, file);
}
DWORD DeleteServed(DWORD, LPCWSTR name) {
    std::lock_guard guard(g_seen->lock);
    return g_seen->objects.erase(PathOf(Text(name))) ? obex_dll_success : obex_operation_notfound;
}
DWORD CreateFolder(DWORD, LPCWSTR) {
    return obex_operation_forbidden;
}
DWORD ChangeFolder(DWORD, LPCWSTR name) {
    std::lock_guard guard(g_seen->lock);
    const std::string to = Text(name);
    if (to == "docs" && g_seen->folder.empty()) {
        g_seen->folder = "docs";
    } else if (to == ".." || to == "\\") {
        g_seen->folder.clear();
    } else {
        return obex_operation_notfound;
    }
    return obex_dll_success;
}
// The root lists the folder "docs" and the file "a.txt"; the folder lists nothing.
DWORD FindNext(DWORD, DWORD, WIN32_FIND_DATAW* record) {
    std::lock_guard guard(g_seen->lock);
    if (!g_seen->folder.empty() || g_seen->listed == 2)
        return obex_dll_no_more_files;
    *record = {};
    const bool folder = g_seen->listed++ == 0;
    const std::u16string name = folder ? u"docs" : u"a.txt";
    std::copy(name.begin(), name.end(), record->cFileName);
    record->dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    record->nFileSizeLow = folder ? 0 : static_cast<DWORD>(g_seen->objects["a.txt"].size());
    return obex_dll_success;
}
DWORD FindFirst(DWORD session, WIN32_FIND_DATAW* record, DWORD* find) {
    {
        std::lock_guard guard(g_seen->lock);
        g_seen->listed = 0;
    }
    const DWORD r = FindNext(session, 0, record);
    *find = r == obex_dll_success ? 9 : 0;
    return r;
}
DWORD FindClose(DWORD, DWORD) {
    return obex_dll_success;
}

class ZeqObexLibrary : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("ZEQ_DLL_PATH", ZEQ_OBEX_DLL_DIR, 1);
        std::string folder = "/tmp/zeqobexlib.XXXXXX";
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        m_folder = folder;
        zeq::SetMachineRoot(m_folder);  // a machine without TCP keys unless the test writes them
        g_seen = &m_seen;
        m_module = LoadLibraryA("ZeqObex.dll");
        ASSERT_NE(m_module, nullptr);
        for (const char* name : kEntryPoints)
            EXPECT_NE(GetProcAddress(m_module, name), nullptr) << name;
    }
    void TearDown() override {
        // The library stays loaded, as the service keeps it; its registrations end.
        if (m_module) {
            DWORD error = 0;
            if (m_pushListen)
                CALL(PUSHOBEX_Listen, m_pushListen, nullptr, nullptr, &error);
            if (m_ftpListen)
                CALL(FTPOBEX_Listen, m_ftpListen, nullptr, nullptr, nullptr, &error);
            CALL(FTPOBEX_Release);
            CALL(PUSHOBEX_Release);
            CALL(ZeqObex_SetStreamTransport, nullptr, nullptr);
        }
        g_seen = nullptr;
        std::filesystem::remove_all(m_folder);
    }

    // The transport: a socket pair, one end served by the library's own server.
    static int Connect(void* context, ZEQOBEX_SERVICE service, const BYTE* address) {
        auto* self = static_cast<ZeqObexLibrary*>(context);
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return -1;
        BYTE peer[8] = {};
        std::copy_n(address, 6, peer);
        CALL_IN(self->m_module, ZeqObex_ServeStream, service, fds[1],
                static_cast<const BYTE*>(peer), "peer phone");
        return fds[0];
    }

    // Over socket pairs unless the machine's TCP keys give the transport.
    void StartEngine(const char* password = nullptr, bool overSocketPairs = true) {
        if (overSocketPairs) {
            ASSERT_EQ(CALL(ZeqObex_SetStreamTransport, &ZeqObexLibrary::Connect,
                           static_cast<void*>(this)),
                      0u);
        }
        ASSERT_EQ(CALL(PUSHOBEX_Register, DWORD{1}, &OnState, &OnOffer, &OnClose), 0u);
        ASSERT_EQ(CALL(FTPOBEX_Register, DWORD{1}, &OnState, &OnOffer, &OnClose), 0u);
        DWORD error = 1;
        const PUSHOBEX_SERVER_TABLE push{&CreateObject, &ReadServed, &WriteServed, &CloseServed,
                                         &CloseServed};
        m_pushListen = CALL(PUSHOBEX_Listen, DWORD{0}, &OnServerConnect, &push, &error);
        ASSERT_NE(m_pushListen, 0u);
        EXPECT_EQ(error, 0u);
        const FTPOBEX_SERVER_TABLE ftp{&DeleteServed, &CreateFolder, &ChangeFolder, &FindFirst,
                                       &FindNext,     &FindClose,    &CreateFile,   &ReadServed,
                                       &WriteServed,  &CloseServed,  &CloseServed};
        m_ftpListen = CALL(FTPOBEX_Listen, DWORD{0}, &OnServerConnect, &ftp, password, &error);
        ASSERT_NE(m_ftpListen, 0u);
    }

    // A session opened and its result once reported.
    DWORD Opened(DWORD session) {
        EXPECT_NE(session, 0u);
        EXPECT_TRUE(m_seen.WaitFor([&] { return m_seen.opened.contains(session); }));
        std::lock_guard guard(m_seen.lock);
        return m_seen.opened[session];
    }

    std::string ReadWhole(DWORD session, DWORD file) {
        std::string data;
        BYTE buffer[5];
        DWORD count = 0;
        DWORD r;
        while ((r = CALL(FTPOBEX_ReadFile, session, file, buffer, DWORD{sizeof buffer}, &count)) ==
               0) {
            data.append(reinterpret_cast<char*>(buffer), count);
        }
        EXPECT_EQ(r, obex_dll_eof);
        return data;
    }

    Seen m_seen;
    std::filesystem::path m_folder;
    HMODULE m_module = nullptr;
    DWORD m_pushListen = 0;
    DWORD m_ftpListen = 0;
};

TEST_F(ZeqObexLibrary, RegistersOnlyOnceATransportExists) {
    EXPECT_EQ(CALL(PUSHOBEX_Register, DWORD{1}, &OnState, &OnOffer, &OnClose),
              obex_dll_currently_not_allowed);
    EXPECT_EQ(CALL(FTPOBEX_Register, DWORD{1}, &OnState, &OnOffer, &OnClose),
              obex_dll_currently_not_allowed);
    DWORD error = 0;
    EXPECT_EQ(CALL(PUSHOBEX_OpenSession, kPeer, "", &OnOpened, &error), 0u);
    EXPECT_EQ(error, obex_dll_currently_not_allowed);
    StartEngine();
    // Released and registered again, the services listen anew.
    CALL(PUSHOBEX_Release);
    CALL(FTPOBEX_Release);
    StartEngine();
}

TEST_F(ZeqObexLibrary, PushesAnObjectToItsOwnServer) {
    StartEngine();
    DWORD error = 1;
    const DWORD session = CALL(PUSHOBEX_OpenSession, kPeer, "", &OnOpened, &error);
    ASSERT_EQ(Opened(session), 0u);
    EXPECT_EQ(m_seen.connectedName, "peer phone");
    EXPECT_TRUE(std::equal(kPeer, kPeer + 6, m_seen.connectedAddress));

    const std::string card = "BEGIN:VCARD\r\nFN:Zeq\r\nEND:VCARD\r\n";
    const DWORD object = CALL(PUSHOBEX_CreateObjectW, session, u"card.vcf", u"text/x-vcard",
                              DWORD{2}, static_cast<DWORD>(card.size()), &error);
    ASSERT_NE(object, 0u);
    EXPECT_EQ(CALL(PUSHOBEX_WriteObject, session, object,
                   reinterpret_cast<const BYTE*>(card.data()), static_cast<DWORD>(card.size())),
              0u);
    EXPECT_EQ(CALL(PUSHOBEX_CloseObject, session, object), 0u);
    EXPECT_EQ(CALL(PUSHOBEX_CloseSession, session), 0u);
    ASSERT_TRUE(m_seen.WaitFor([&] { return m_seen.closed.size() == 1; }));
    EXPECT_EQ(m_seen.objects["card.vcf"], card);
    EXPECT_EQ(m_seen.types["card.vcf"], "text/x-vcard");
}

TEST_F(ZeqObexLibrary, BrowsesGetsAndPutsOverFileTransfer) {
    m_seen.objects["a.txt"] = "the contents of a";
    StartEngine();
    DWORD error = 1;
    const DWORD session = CALL(FTPOBEX_OpenSession, kPeer, "", "", &OnOpened, &error);
    ASSERT_EQ(Opened(session), 0u);

    WIN32_FIND_DATAW record{};
    record.cFileName[0] = u'*';
    const DWORD find = CALL(FTPOBEX_FindFirstFileW, session, &record, &error);
    ASSERT_NE(find, 0u);
    EXPECT_EQ(std::u16string(record.cFileName), u"docs");
    EXPECT_EQ(record.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_EQ(CALL(FTPOBEX_FindNextFileW, session, find, &record), 0u);
    EXPECT_EQ(std::u16string(record.cFileName), u"a.txt");
    EXPECT_EQ(record.nFileSizeLow, 17u);
    EXPECT_EQ(CALL(FTPOBEX_FindNextFileW, session, find, &record), obex_dll_no_more_files);
    CALL(FTPOBEX_FindClose, session, find);

    const DWORD a = CALL(FTPOBEX_CreateFileW, session, u"a.txt", DWORD{1}, DWORD{0}, &error);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(ReadWhole(session, a), "the contents of a");
    CALL(FTPOBEX_CloseHandle, session, a);
    EXPECT_EQ(CALL(FTPOBEX_CreateFileW, session, u"missing", DWORD{1}, DWORD{0}, &error), 0u);
    EXPECT_EQ(error, obex_operation_notfound);

    ASSERT_EQ(CALL(FTPOBEX_SetCurrentDirectoryW, session, u"docs"), 0u);
    const DWORD b = CALL(FTPOBEX_CreateFileW, session, u"b.txt", DWORD{2}, DWORD{3}, &error);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(CALL(FTPOBEX_WriteFile, session, b, reinterpret_cast<const BYTE*>("bee"), DWORD{3}),
              0u);
    EXPECT_EQ(CALL(FTPOBEX_CloseHandle, session, b), 0u);
    EXPECT_EQ(CALL(FTPOBEX_DeleteFileW, session, u"a.txt"),
              obex_operation_notfound);  // not in docs
    ASSERT_EQ(CALL(FTPOBEX_SetCurrentDirectoryW, session, u".."), 0u);
    EXPECT_EQ(CALL(FTPOBEX_DeleteFileW, session, u"a.txt"), 0u);

    EXPECT_EQ(CALL(FTPOBEX_CloseSession, session), 0u);
    ASSERT_TRUE(m_seen.WaitFor([&] { return m_seen.closed.size() == 1; }));
    EXPECT_EQ(m_seen.objects["docs\\b.txt"], "bee");
    EXPECT_FALSE(m_seen.objects.contains("a.txt"));
    EXPECT_TRUE(m_seen.states.empty());  // a session the service closed is not reported lost
}

// The server's service closes the session: the client's state callback tells that its stream is
// gone, and its requests answer so; the server gets no close callback for its own close.
TEST_F(ZeqObexLibrary, ASessionWhoseServerHangsUpIsReportedLost) {
    StartEngine();
    DWORD error = 1;
    const DWORD session = CALL(FTPOBEX_OpenSession, kPeer, "", "", &OnOpened, &error);
    ASSERT_EQ(Opened(session), 0u);
    EXPECT_EQ(CALL(FTPOBEX_CloseServerSession, m_seen.serverSession), 0u);
    ASSERT_TRUE(m_seen.WaitFor([&] { return m_seen.states.contains(session); }));
    EXPECT_EQ(m_seen.states[session], obex_dll_remote_close);
    EXPECT_EQ(CALL(FTPOBEX_DeleteFileW, session, u"a.txt"), obex_dll_remote_close);
    EXPECT_EQ(CALL(FTPOBEX_CloseSession, session), 0u);
    EXPECT_TRUE(m_seen.closed.empty());
}

// A server-connect answered "unauthorized" makes the server challenge with the Listen password,
// which the client answers with its OpenSession password.
TEST_F(ZeqObexLibrary, ServerConnectAnswerAsksForTheListenPassword) {
    m_seen.connectAnswer = obex_operation_unauthorized;
    StartEngine("open sesame");
    DWORD error = 1;
    const DWORD right = CALL(FTPOBEX_OpenSession, kPeer, "", "open sesame", &OnOpened, &error);
    EXPECT_EQ(Opened(right), 0u);
    const DWORD wrong = CALL(FTPOBEX_OpenSession, kPeer, "", "guess", &OnOpened, &error);
    EXPECT_EQ(Opened(wrong), obex_operation_unauthorized);
    CALL(FTPOBEX_CloseSession, right);
    CALL(FTPOBEX_CloseSession, wrong);
    EXPECT_TRUE(m_seen.WaitFor([&] { return m_seen.closed.size() == 2; }));
}

TEST_F(ZeqObexLibrary, AnOpenObexClientPushesAndPullsThroughThePushTable) {
    m_seen.objects[""] = "the owner's card";  // what a pull without a name gets
    StartEngine();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_EQ(CALL(ZeqObex_ServeStream, ZEQOBEX_PUSH, fds[1], kPeer, "openobex"), 0u);
    zeq::obex::test::OpenObexClient client(fds[0]);
    ASSERT_EQ(client.Request(client.New(OBEX_CMD_CONNECT)), OBEX_RSP_SUCCESS);
    EXPECT_EQ(m_seen.connectedName, "openobex");

    const uint8_t name[] = {0, 'n', 0, '.', 0, 'v', 0, 'c', 0, 'f', 0, 0};
    static const char kType[] = "text/x-vcard";
    static const char kCard[] = "BEGIN:VCARD\r\nEND:VCARD\r\n";
    obex_object_t* put = client.New(OBEX_CMD_PUT);
    client.AddBytes(put, OBEX_HDR_NAME, name, sizeof name);
    client.AddBytes(put, OBEX_HDR_TYPE, kType, sizeof kType);
    client.AddBytes(put, OBEX_HDR_BODY, kCard, sizeof kCard - 1);
    ASSERT_EQ(client.Request(put), OBEX_RSP_SUCCESS);
    obex_object_t* get = client.New(OBEX_CMD_GET);
    client.AddBytes(get, OBEX_HDR_TYPE, kType, sizeof kType);
    ASSERT_EQ(client.Request(get), OBEX_RSP_SUCCESS);
    EXPECT_EQ(client.Body(), "the owner's card");
    ASSERT_EQ(client.Request(client.New(OBEX_CMD_DISCONNECT)), OBEX_RSP_SUCCESS);
    ASSERT_TRUE(m_seen.WaitFor([&] { return m_seen.closed.size() == 1; }));
    EXPECT_EQ(m_seen.objects["n.vcf"], kCard);
    EXPECT_EQ(m_seen.types["n.vcf"], kType);
    ::close(fds[0]);
}

// A loopback port free a moment ago.
std::string FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return std::to_string(ntohs(a.sin_port));
}

TEST_F(ZeqObexLibrary, SessionsToAConfiguredPeerGoOverTcpToTheListener) {
    const std::string at = "127.0.0.1:" + FreePort();
    std::ofstream(m_folder / "machine.conf")
        << "obex_tcp_listen=" << at << "\nobex_tcp_peer=66:55:44:33:22:11 " << at << "\n";
    m_seen.objects["a.txt"] = "over tcp";
    StartEngine(nullptr, false);
    DWORD error = 1;

    const DWORD ftp = CALL(FTPOBEX_OpenSession, kPeer, "", "", &OnOpened, &error);
    ASSERT_EQ(Opened(ftp), 0u);
    EXPECT_EQ(m_seen.connectedName.rfind("127.0.0.1:", 0), 0u);
    const DWORD a = CALL(FTPOBEX_CreateFileW, ftp, u"a.txt", DWORD{1}, DWORD{0}, &error);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(ReadWhole(ftp, a), "over tcp");
    CALL(FTPOBEX_CloseHandle, ftp, a);
    CALL(FTPOBEX_CloseSession, ftp);

    const DWORD push = CALL(PUSHOBEX_OpenSession, kPeer, "", &OnOpened, &error);
    ASSERT_EQ(Opened(push), 0u);
    const DWORD object =
        CALL(PUSHOBEX_CreateObjectW, push, u"n.txt", u"text/plain", DWORD{2}, DWORD{4}, &error);
    ASSERT_NE(object, 0u);
    CALL(PUSHOBEX_WriteObject, push, object, reinterpret_cast<const BYTE*>("note"), DWORD{4});
    EXPECT_EQ(CALL(PUSHOBEX_CloseObject, push, object), 0u);
    CALL(PUSHOBEX_CloseSession, push);
    ASSERT_TRUE(m_seen.WaitFor([&] { return m_seen.closed.size() == 2; }));
    EXPECT_EQ(m_seen.types["n.txt"], "text/plain");  // the push server's table took it
    EXPECT_EQ(m_seen.objects["n.txt"], "note");

    const BYTE unknown[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    const DWORD none = CALL(PUSHOBEX_OpenSession, unknown, "", &OnOpened, &error);
    EXPECT_NE(Opened(none), 0u);
    CALL(PUSHOBEX_CloseSession, none);
}

// obexftp (port 650, so in a network namespace of the test's own: root) lists and gets from the
// File Transfer table through the TCP listener.
TEST_F(ZeqObexLibrary, ObexftpListsAndGetsOverTheTcpListener) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a network namespace of its own for port 650 needs root";
    }
    zeq::test::PipedProcess space(
        "/usr/bin/unshare", {"--net", "sh", "-c", "ip link set lo up && echo up && exec cat"});
    ASSERT_EQ(space.Line().value_or(""), "up");
    std::ofstream(m_folder / "machine.conf") << "obex_tcp_listen=127.0.0.1:650\n";
    m_seen.objects["a.txt"] = "served over tcp\n";
    // The listening socket belongs to the namespace of the thread that registers.
    std::thread([&] {
        const int ns = ::open(("/proc/" + std::to_string(space.Pid()) + "/ns/net").c_str(),
                              O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::setns(ns, CLONE_NEWNET), 0);
        ::close(ns);
        StartEngine(nullptr, false);
    }).join();
    ASSERT_NE(m_ftpListen, 0u);

    auto obexftp = [&](const std::string& arguments) {
        const std::string command = "cd '" + m_folder.string() + "' && nsenter -t " +
                                    std::to_string(space.Pid()) + " -n obexftp -n 127.0.0.1 " +
                                    arguments + " > obexftp.out 2>&1";
        std::system(command.c_str());
        std::ifstream in(m_folder / "obexftp.out");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string listing = obexftp("-l");
    EXPECT_NE(listing.find("<folder name=\"docs\"/>"), std::string::npos) << listing;
    EXPECT_NE(listing.find("<file name=\"a.txt\" size=\"16\"/>"), std::string::npos) << listing;
    const std::string got = obexftp("-g a.txt");
    EXPECT_EQ(got.find("failed"), std::string::npos) << got;
    std::ifstream in(m_folder / "a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "served over tcp\n");
}

}  // namespace

#undef CALL
#undef CALL_IN
