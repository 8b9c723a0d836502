// The service's clients: connections, roles, settings and the requests handed to the profiles,
// with clients in this process and in others (the machine's host carries the queues across).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "obex/ipc/ObexMessages.h"
#include "obex/ipc/ObexNames.h"
#include "obex/service/ObexClients.h"
#include "obex/service/ObexService.h"
#include "obex/service/ObexServiceSettings.h"
#include "obex/service/tests/service_machine.h"
#include "obex/service/tests/test_client.h"
#include "platform/base/byteorder.h"
#include "platform/base/tests/piped_process.h"
#include "platform/base/tests/test_user.h"
#include "platform/syshost/tests/wait_for.h"

namespace {

using obexservice::test::NextNote;
using zeq::syshost::test::WaitFor;

using obexservice::test::TestClient;

// Names the service queue after the running test, so the fixture, the in-process clients and the
// client programs of one test meet on the same queue, and no two tests here share one. It can be
// called only while a test runs, because gtest has no current test info outside of one.
std::string ClientQueueName() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("Global\\ObexClientsTest_") + test->name();
}

// A client profile that notes what reaches it.
class NotingProfile : public CObexServiceProfile {
public:
    bool IsDead() const override { return false; }
    // Each call becomes one short text, such as "owner 0" when the role has no holder, "event 8"
    // for a posted event, or "request 75 20" for request type 75 with a body of 20 bytes. The
    // tests compare these texts exactly, so their form must stay as it is.
    void SetOwnerProcess(DWORD processId) override { Note("owner " + std::to_string(processId)); }
    void PostEvent(DWORD kind) override { Note("event " + std::to_string(kind)); }
    void OnOwnerRequest(DWORD, DWORD type, const BYTE*, DWORD size) override {
        Note("request " + std::to_string(type) + " " + std::to_string(size));
    }
    // Returns a copy made under the lock, so a caller can walk the notes while another thread
    // appends to them.
    std::vector<std::string> Notes() {
        std::lock_guard lock(m_lock);
        return m_notes;
    }
    // Polls until the note is present. Notes are never removed, so one left by an earlier step of
    // the same test satisfies it too; neither order nor count is checked.
    bool Saw(const std::string& note) {
        return WaitFor([&] {
            const auto notes = Notes();
            return std::find(notes.begin(), notes.end(), note) != notes.end();
        });
    }

private:
    void Note(const std::string& note) {
        std::lock_guard lock(m_lock);
        m_notes.push_back(note);
    }
    std::mutex m_lock;
    std::vector<std::string> m_notes;
};

// The service as its clients see it: the client profiles run when told, and the settings are
// applied by counting.
class ClientsService : public CObexService {
public:
    // A kind that is missing from the map counts as a profile that is not running, which the
    // caller learns from false. The lookup uses find because operator[] would create the profile
    // and so start it. The lock is held during the call, and it is recursive so that a call coming
    // back here on the same thread does not block itself.
    bool WithProfile(DWORD kind, const std::function<void(CObexServiceProfile&)>& call) override {
        std::lock_guard lock(m_lock);
        auto found = profiles.find(kind);
        if (found == profiles.end()) {
            return false;
        }
        call(found->second);
        return true;
    }
    // Changes nothing and only counts, so a test can tell when, and how often, the settings would
    // have been applied.
    bool ApplySettings() override {
        ++applied;
        return true;
    }

    // Tests reach this map without m_lock, so entries must be in place before the first client
    // connects. Later uses of operator[] then only find existing entries, and a map entry keeps
    // its address.
    std::map<DWORD, NotingProfile> profiles;
    // Atomic because tests poll it while the service may be raising it.
    std::atomic<int> applied{0};

private:
    std::recursive_mutex m_lock;
};

class ObexClientsTest : public obexservice::test::ServiceMachineTest {
protected:
    // The settings are one object for the whole process, so they go back to their defaults here;
    // otherwise the values one test stores would show up in the next. This happens before the
    // clients object exists and can serve a request.
    void SetUp() override {
        ServiceMachineTest::SetUp();
        TheObexServiceSettings() = ObexServiceSettings();
        clients = std::make_unique<CClients>(&service, ClientQueueName().c_str());
    }
    // Ends the clients while the service they point to is still alive. A test may already have
    // reset the pointer itself, and a second reset does nothing.
    void TearDown() override { clients.reset(); }

    // Naming a kind with operator[] is enough to create its profile in place. A test that leaves
    // this out sees both client profiles as not running.
    void RunClientProfiles() {
        service.profiles[kObexPushClient];
        service.profiles[kObexFtpClient];
    }

    // Declared before clients on purpose: members are destroyed in reverse order, so the service
    // outlives the object that holds its address.
    ClientsService service;
    std::unique_ptr<CClients> clients;
};

TEST_F(ObexClientsTest, TheConfigurationLockGoesToOneClientAtATime) {
    TestClient first(ClientQueueName());
    TestClient second(ClientQueueName());
    ASSERT_TRUE(first.ConnectAndWait());
    ASSERT_TRUE(second.ConnectAndWait());
    EXPECT_NE(first.GetClientId(), second.GetClientId());

    // The same request has two answers: CONFIG_LOCKED for the client that has the lock, also when
    // it asks again, and CONFIG_RELEASED for one that is refused.
    first.Request(OBEXREQ_LOCK_CONFIG);
    EXPECT_EQ(first.NextType(), OBEXNOTE_CONFIG_LOCKED);
    second.Request(OBEXREQ_LOCK_CONFIG);
    EXPECT_EQ(second.NextType(), OBEXNOTE_CONFIG_RELEASED) << "held by another";
    first.Request(OBEXREQ_LOCK_CONFIG);
    EXPECT_EQ(first.NextType(), OBEXNOTE_CONFIG_LOCKED) << "the holder asks again";
    EXPECT_TRUE(second.Unanswered(OBEXREQ_UNLOCK_CONFIG)) << "only the holder lets go";
    EXPECT_EQ(service.applied, 0);

    // Letting go gives the holder two notes in a fixed order, the release and then the change,
    // while the other client gets only the change. The settings are applied once for the whole
    // time the lock was held.
    first.Request(OBEXREQ_UNLOCK_CONFIG);
    EXPECT_EQ(first.NextType(), OBEXNOTE_CONFIG_RELEASED);
    EXPECT_EQ(first.NextType(), OBEXNOTE_CHANGED) << "the settings changed the profiles";
    EXPECT_EQ(second.NextType(), OBEXNOTE_CHANGED);
    EXPECT_EQ(service.applied, 1);

    second.Request(OBEXREQ_LOCK_CONFIG);
    EXPECT_EQ(second.NextType(), OBEXNOTE_CONFIG_LOCKED);
    second.Close();  // a holder that goes lets go too
    // Closing is handled on the service's side in its own time, so the test waits for the second
    // apply. The change note for the first client comes before the answer to its next request,
    // which is why it is read first below.
    EXPECT_TRUE(WaitFor([&] { return service.applied == 2; }));
    first.Request(OBEXREQ_LOCK_CONFIG);
    EXPECT_EQ(first.NextType(), OBEXNOTE_CHANGED);
    EXPECT_EQ(first.NextType(), OBEXNOTE_CONFIG_LOCKED);
}

TEST_F(ObexClientsTest, RequestsWithoutTheirRoleAreIgnoredOrAnsweredWithAnEmptyResult) {
    // The profiles are running here, so silence comes from the missing role and not from a missing
    // profile. The loop at the end checks that nothing reached them.
    RunClientProfiles();
    TestClient client(ClientQueueName());
    ASSERT_TRUE(client.ConnectAndWait());
    // The element type is spelled out because the list mixes request constants with a plain
    // unsigned number, from which no single type could be deduced.
    for (const DWORD type : std::initializer_list<DWORD>{OBEXREQ_GET_PUSH_SERVER, OBEXREQ_SET_FTP_CLIENT, OBEXREQ_PUSH_OBJECT,
                             OBEXREQ_FTP_LIST, OBEXREQ_FTP_CLOSE, OBEXREQ_RELEASE_PUSH_CLIENT, 99u}) {
        EXPECT_TRUE(client.Unanswered(type)) << type;
    }
    // Unlike the requests above, pulling and pushing get a result even without the role. This one
    // carries error 0 and no text, the next one an error with its message.
    client.Request(OBEXREQ_PULL_OBJECT);
    auto result = client.Next();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->type, OBEXNOTE_PUSH_RESULT);
    const ObexResultRecord empty(result->body.data(), static_cast<DWORD>(result->body.size()));
    EXPECT_EQ(empty.m_obexError, 0u);
    EXPECT_EQ(empty.m_text.GetString(), "");

    client.Request(OBEXREQ_PUSH_JOB);
    result = client.Next();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->type, OBEXNOTE_PUSH_RESULT);
    const ObexResultRecord noEngine(result->body.data(), static_cast<DWORD>(result->body.size()));
    EXPECT_EQ(noEngine.m_obexError, 0x11009u);
    // Each umlaut is a single byte here, not UTF-8. A hex escape runs on for as long as hex digits
    // follow, and it ends correctly because t and g are not hex digits; a changed text must keep
    // that in mind or split the literal.
    EXPECT_EQ(noEngine.m_text.GetString(), "Das Bluetooth-Ger\xE4t ist nicht mehr verf\xFCgbar.");  // ANSI
    for (auto& [kind, profile] : service.profiles) {
        EXPECT_TRUE(profile.Notes().empty()) << kind;
    }
}

// RunClientProfiles is deliberately not called, so the client profile is reported as off because
// the service has no entry for it.
TEST_F(ObexClientsTest, StatusAndConnectionsWithoutEngineOrProfiles) {
    TestClient client(ClientQueueName());
    ASSERT_TRUE(client.ConnectAndWait());
    client.Request(OBEXREQ_GET_STATUS);
    auto status = client.Next();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->type, OBEXNOTE_STATUS);
    const ObexStatusRecord record(status->body.data(), static_cast<DWORD>(status->body.size()));
    EXPECT_FALSE(record.m_engineLoaded);
    EXPECT_EQ(record.m_pushServer, OBEX_PROFILE_OFF);
    EXPECT_EQ(record.m_ftpClient, OBEX_PROFILE_OFF);

    client.Request(OBEXREQ_GET_CONNECTIONS);
    auto local = client.Next();
    ASSERT_TRUE(local);
    ASSERT_EQ(local->type, OBEXNOTE_CONNECTION);
    const ObexConnectionRecord connection(local->body.data(), static_cast<DWORD>(local->body.size()));
    EXPECT_EQ(connection.m_kind, OBEX_CONNECTION_LOCAL);
    // A second connection record would still be waiting in the inbox and would show up here as an
    // answer to a request number that gets none.
    EXPECT_TRUE(client.Unanswered(OBEXREQ_LOCK_CONFIG + 100)) << "one record only";
}

TEST_F(ObexClientsTest, TheLockHolderReadsAndChangesTheSettings) {
    TestClient client(ClientQueueName());
    ASSERT_TRUE(client.ConnectAndWait());
    client.Request(OBEXREQ_LOCK_CONFIG);
    ASSERT_EQ(client.NextType(), OBEXNOTE_CONFIG_LOCKED);

    ObexFtpServerSettings ftp;
    ftp.m_enabled = false;
    ftp.m_share.NewString("C:\\Shared");
    ftp.m_useAuth = true;
    ftp.m_password.NewString("geheim 42");
    ObexPushServerSettings push;
    push.m_enabled = true;
    push.m_inbox.NewString("C:\\Inbox");
    push.AddDefaultObject("text/x-vcard", "C:\\me.vcf");
    push.AddDefaultObject("plain", "C:\\note.txt");
    // A switch setting travels as a single bool record; this one turns the push client off.
    const ObexBoolRecord off(false);
    client.Request(OBEXREQ_SET_FTP_SERVER, &ftp);
    client.Request(OBEXREQ_SET_PUSH_SERVER, &push);
    client.Request(OBEXREQ_SET_PUSH_CLIENT, &off);
    // Since this is ignored, the FTP client setting keeps its default, which the loop at the end
    // reads back as true while the push client reads false.
    client.Request(OBEXREQ_SET_FTP_CLIENT);  // no body: ignored

    client.Request(OBEXREQ_GET_FTP_SERVER);
    auto answer = client.Next();
    ASSERT_TRUE(answer && answer->type == OBEXNOTE_FTP_SERVER);
    const ObexFtpServerSettings ftpBack(answer->body.data(), static_cast<DWORD>(answer->body.size()));
    EXPECT_FALSE(ftpBack.m_enabled);
    EXPECT_TRUE(ftpBack.m_useAuth);
    EXPECT_EQ(ftpBack.m_share.GetString(), "C:\\Shared");
    EXPECT_EQ(ftpBack.m_password.GetString(), "geheim 42") << "the holder reads it in clear";
    // The password is clear in the records going both ways, but the stored setting holds the
    // scrambled form. Comparing with ScramblePassword checks the store without writing that form
    // into the test.
    EXPECT_EQ(TheObexServiceSettings().ftpServerAuth, ScramblePassword("geheim 42"));

    client.Request(OBEXREQ_GET_PUSH_SERVER);
    answer = client.Next();
    ASSERT_TRUE(answer && answer->type == OBEXNOTE_PUSH_SERVER);
    const ObexPushServerSettings pushBack(answer->body.data(), static_cast<DWORD>(answer->body.size()));
    EXPECT_EQ(pushBack.m_inbox.GetString(), "C:\\Inbox");
    ASSERT_EQ(pushBack.m_defaultObjects.size(), 2u);
    EXPECT_EQ(pushBack.m_defaultObjects[0].First(), "text/x-vcard");
    EXPECT_EQ(pushBack.m_defaultObjects[1].First(), "plain");
    // The type is split for storage and joined again for the client: "text/x-vcard" is kept with
    // the minor type "x-vcard" and comes back whole. "plain", which has no slash, comes back
    // unchanged.
    EXPECT_EQ(TheObexServiceSettings().pushObjects[0].minorType, "x-vcard");

    for (const auto& [request, note, expected] : {std::tuple{OBEXREQ_GET_PUSH_CLIENT, OBEXNOTE_PUSH_CLIENT, false},
                                                  std::tuple{OBEXREQ_GET_FTP_CLIENT, OBEXNOTE_FTP_CLIENT, true}}) {
        client.Request(request);
        answer = client.Next();
        ASSERT_TRUE(answer && answer->type == note);
        EXPECT_EQ(ObexBoolRecord(answer->body.data(), static_cast<DWORD>(answer->body.size())).m_value, expected);
    }
    EXPECT_EQ(service.applied, 0) << "applied only when the lock is let go";
}

TEST_F(ObexClientsTest, ClientRolesGoToTheirOwnProcessAndComeBackWhenTheClientGoes) {
    RunClientProfiles();
    TestClient owner(ClientQueueName());
    TestClient other(ClientQueueName());
    ASSERT_TRUE(owner.ConnectAndWait());
    ASSERT_TRUE(other.ConnectAndWait());
    // Both clients live in the test's own process, so this one id is the true one for each of
    // them.
    const DWORD self = GetCurrentProcessId();
    const ObexDwordRecord ownPid(self);
    // The parent process is real and running, so the refusal below can only come from the id not
    // being the client's own.
    const ObexDwordRecord forgedPid(static_cast<DWORD>(getppid()));

    owner.Request(OBEXREQ_TAKE_PUSH_CLIENT, &forgedPid);
    EXPECT_EQ(owner.NextType(), OBEXNOTE_PUSH_CLIENT_RELEASED) << "a process id not the client's own";
    owner.Request(OBEXREQ_TAKE_PUSH_CLIENT, &ownPid);
    EXPECT_EQ(owner.NextType(), OBEXNOTE_PUSH_CLIENT_GRANTED);
    EXPECT_TRUE(service.profiles[kObexPushClient].Saw("owner " + std::to_string(self)));
    EXPECT_EQ(clients->GetOwnerProcess(kObexPushClient), self);
    // The process id is right for this client as well, yet it is refused: a role belongs to one
    // connection, not to a whole process.
    other.Request(OBEXREQ_TAKE_PUSH_CLIENT, &ownPid);
    EXPECT_EQ(other.NextType(), OBEXNOTE_PUSH_CLIENT_RELEASED) << "held by another";
    owner.Request(OBEXREQ_TAKE_FTP_CLIENT, &ownPid);
    EXPECT_EQ(owner.NextType(), OBEXNOTE_FTP_CLIENT_GRANTED);
    owner.Request(OBEXREQ_LOCK_CONFIG);
    EXPECT_EQ(owner.NextType(), OBEXNOTE_CONFIG_LOCKED);

    // The owner's requests reach the profiles.
    ObexTwoStringRecord names;
    names.m_first.NewString("a.txt");
    names.m_second.NewString("C:\\a.txt");
    // The request with a body reaches the profile as a request with its type and body size, while
    // the two without one arrive as events: 2 for the abort and 8 for closing the push.
    owner.Request(OBEXREQ_FTP_GET_FILE, &names);
    owner.Request(OBEXREQ_FTP_ABORT);
    owner.Request(OBEXREQ_CLOSE_PUSH);
    EXPECT_TRUE(service.profiles[kObexFtpClient].Saw("request 75 " + std::to_string(names.GetSize())));
    EXPECT_TRUE(service.profiles[kObexFtpClient].Saw("event 2"));
    EXPECT_TRUE(service.profiles[kObexPushClient].Saw("event 8"));

    owner.Close();  // holding all three roles
    EXPECT_TRUE(WaitFor([&] { return service.applied == 1; }));
    // Event 8 is checked only for the FTP profile, because the push profile already noted one from
    // OBEXREQ_CLOSE_PUSH and Saw could not tell the two apart.
    EXPECT_TRUE(service.profiles[kObexFtpClient].Saw("event 8"));
    EXPECT_TRUE(service.profiles[kObexFtpClient].Saw("owner 0"));
    EXPECT_TRUE(service.profiles[kObexPushClient].Saw("owner 0"));
    // Sent without a process id and still granted. The change note is read first because it was
    // caused by the owner going, before this request was made.
    other.Request(OBEXREQ_TAKE_FTP_CLIENT);
    EXPECT_EQ(other.NextType(), OBEXNOTE_CHANGED);
    EXPECT_EQ(other.NextType(), OBEXNOTE_FTP_CLIENT_GRANTED);
    other.Request(OBEXREQ_LOCK_CONFIG);
    EXPECT_EQ(other.NextType(), OBEXNOTE_CONFIG_LOCKED);
}

// Connect requests written straight into the service queue; a proper client connected after
// them shows that each was handled (the queue is read in order).
class RawConnects : public ObexClientsTest {
protected:
    // Opens the queue the service already made and writes a connect request naming any inbox,
    // without the checks a proper client would go through. The local queue hides the fixture's
    // member of the same name. A failed ASSERT here leaves only this helper, and the calling test
    // goes on.
    void WriteConnect(const std::string& inbox) {
        CIpcQueue service(ClientQueueName().c_str(), kObexServiceQueueSize, IpcQueueAccess::Service,
                          IpcQueueOpen::Existing);
        CIpcMessage request;
        ASSERT_TRUE(request.BuildConnect(inbox));
        ASSERT_TRUE(service.Write(request, 10000));
    }
    // Fills the clients' own name pattern with a chosen process id and tick. The casts match the
    // arguments to the format whatever the width of DWORD, and snprintf cuts a name off at 63
    // characters.
    static std::string InboxName(DWORD pid, DWORD tick) {
        char name[64];
        std::snprintf(name, sizeof name, kObexClientQueueFormat, static_cast<unsigned long>(pid),
                      static_cast<unsigned long>(tick));
        return name;
    }
};

TEST_F(RawConnects, OnlyTheInboxOfALiveProcessOfItsMakerIsTaken) {
    // The child exits at once through _exit, so it runs none of the test program's exit handlers.
    // It serves only to provide a process id that was real.
    const pid_t ended = fork();
    if (ended == 0) {
        _exit(0);
    }
    ASSERT_GT(ended, 0);
    // Until it is waited for, an ended child still occupies its process id, so this wait is needed
    // before the id counts as gone.
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const DWORD self = GetCurrentProcessId();
    struct Case {
        const char* why;
        std::string name;
        // When false, the connect request names an inbox that does not exist, and the service must
        // not create it.
        bool made;  // the test makes the inbox first
    };
    const Case cases[] = {
        {"not the clients' pattern", "Global\\SomeQueue", true},
        {"the pattern in lower case", "Global\\ZeqObexFrontend_IPC_" + std::to_string(self) + "_a", true},
        {"a process id that ended", InboxName(static_cast<DWORD>(ended), 1), true},
        {"an inbox nobody made", InboxName(self, 2), false},
        {"process id 0", InboxName(0, 3), true},
    };
    // Keeps the inboxes open until their message counts are read below. Each sits behind a
    // pointer, so growing the vector does not move a queue.
    std::vector<std::unique_ptr<CIpcQueue>> inboxes;
    for (const Case& c : cases) {
        if (c.made) {
            inboxes.push_back(std::make_unique<CIpcQueue>(c.name.c_str(), kObexClientQueueSize, IpcQueueAccess::Inbox));
        }
        WriteConnect(c.name);
    }
    TestClient proper(ClientQueueName());
    ASSERT_TRUE(proper.ConnectAndWait());
    // Five requests were refused, so the proper client is the only one counted.
    EXPECT_EQ(clients->GetClientCount(), 1u);
    for (const auto& inbox : inboxes) {
        EXPECT_EQ(inbox->GetCount(), 0u) << "no answer";
    }
    // Looks for the mapping behind the one inbox the test did not make. Finding none shows that
    // the service opens an inbox but does not create one when the name is missing.
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, (InboxName(self, 2) + "#map").c_str()), nullptr)
        << "the service makes no inbox";
}

TEST_F(RawConnects, AnInboxHeldByAClientIsNotTakenTwice) {
    TestClient first(ClientQueueName());
    ASSERT_TRUE(first.ConnectAndWait());
    CIpcQueue inbox(InboxName(GetCurrentProcessId(), 77).c_str(), kObexClientQueueSize, IpcQueueAccess::Inbox);
    WriteConnect(InboxName(GetCurrentProcessId(), 77));
    WriteConnect(InboxName(GetCurrentProcessId(), 77));
    TestClient barrier(ClientQueueName());
    ASSERT_TRUE(barrier.ConnectAndWait());
    // Nothing reads this inbox, so every answer would still be in it: the first request was
    // answered and the repeated one was not. The count of three below is the first client, this
    // inbox once, and the barrier.
    EXPECT_EQ(inbox.GetCount(), 1u) << "one answer";
    EXPECT_EQ(clients->GetClientCount(), 3u);
}

TEST_F(RawConnects, MessagesUnderAnotherIdAreDroppedAndCounted) {
    TestClient client(ClientQueueName());
    ASSERT_TRUE(client.ConnectAndWait());
    const DWORD id = client.GetClientId();
    CIpcQueue serviceQueue(ClientQueueName().c_str(), kObexServiceQueueSize,
                           IpcQueueAccess::Service, IpcQueueOpen::Existing);
    // The body of a request is its type in four little-endian bytes, here with nothing after it.
    BYTE lock[4];
    zeq::WriteLe32(lock, OBEXREQ_LOCK_CONFIG);
    DWORD written = 0;
    // Covers the ids next to the real one and the lowest values. With id 7 the guesses are 8, 6, 1
    // and 0, giving 8 messages; with id 1 they are 2, 0 and 0, since the real id is skipped,
    // giving 6. Hence the counter instead of a fixed number.
    for (const DWORD guess : {id + 1, id - 1, 1u, 0u}) {
        if (guess == id) {
            continue;
        }
        written += 2;
        CIpcMessage data;
        ASSERT_TRUE(data.BuildData(guess, 5, lock, sizeof lock));
        ASSERT_TRUE(serviceQueue.Write(data, 10000));
        CIpcMessage disconnect;
        ASSERT_TRUE(disconnect.BuildDisconnect(guess, 0));
        ASSERT_TRUE(serviceQueue.Write(disconnect, 10000));
    }
    // This goes into the queue behind the forged messages, so they are dealt with before it, and
    // the silence also shows that none of them brought this client an answer.
    EXPECT_TRUE(client.Unanswered(OBEXREQ_GET_CONNECTIONS + 1000));
    EXPECT_EQ(clients->GetUnknownIdCount(), written);
    client.Request(OBEXREQ_LOCK_CONFIG);
    EXPECT_EQ(client.NextType(), OBEXNOTE_CONFIG_LOCKED) << "nobody took the lock in its name";
}

// Clients in other processes: the test client program.
class ProgramClients : public RawConnects {
protected:
    // Starts the client program, as another user if one is given, and returns once it reports its
    // connection. EXPECT is used because an ASSERT cannot stand in a function that returns a
    // value.
    std::unique_ptr<zeq::test::PipedProcess> StartClient(std::optional<std::pair<uid_t, gid_t>> as = std::nullopt) {
        auto client = std::make_unique<zeq::test::PipedProcess>(
            ZEQOBEXCLIENT, std::vector<std::string>{"--queue", ClientQueueName()}, as);
        client->Send("connect");
        const auto line = client->Line(30000);
        EXPECT_TRUE(line && line->starts_with("connected ")) << line.value_or("(nothing)");
        return client;
    }
};

TEST_F(ProgramClients, AKilledClientsRolesAreReleased) {
    RunClientProfiles();
    auto client = StartClient();
    // The program takes request numbers instead of names, and @pid puts its own process id in the
    // body, as the owner note below confirms.
    client->Send("send 41 @pid");
    EXPECT_EQ(NextNote(*client), "recv 41 -");
    EXPECT_TRUE(service.profiles[kObexPushClient].Saw("owner " + std::to_string(client->Pid())));
    ::kill(client->Pid(), SIGKILL);
    client.reset();
    // A killed process cannot say goodbye, so the service has to notice its end by itself, and the
    // test waits for that.
    EXPECT_TRUE(WaitFor([&] { return clients->GetClientCount() == 0; }));
    // No push was closed in this test, so here event 8 can only come from the release of the role.
    EXPECT_TRUE(service.profiles[kObexPushClient].Saw("event 8"));
    EXPECT_TRUE(service.profiles[kObexPushClient].Saw("owner 0"));
    EXPECT_EQ(clients->GetOwnerProcess(kObexPushClient), 0u);
}

TEST_F(ProgramClients, AnotherUserIsServedButGetsNoConfigurationLock) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "acting as another Linux user needs root";
    }
    auto client = StartClient(user);
    // No other client is connected and the lock is free, so the refusal comes from the user and
    // not from another holder.
    client->Send("send 21");
    EXPECT_EQ(NextNote(*client), "recv 22 -");
    client->Send("send 61 @pid");
    EXPECT_EQ(NextNote(*client), "recv 61 -");
    client->Send("send 2");
    EXPECT_TRUE(NextNote(*client).starts_with("recv 3 00"));
    client->Send("disconnect");
    EXPECT_EQ(NextNote(*client), "disconnected");
    EXPECT_TRUE(WaitFor([&] { return clients->GetClientCount() == 0; }));
}

// An inbox this process made, named for another user's running process: the maker is not that
// process's user.
TEST_F(ProgramClients, AnInboxNamedForAnotherUsersProcessIsNotTaken) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "acting as another Linux user needs root";
    }
    auto other = StartClient(user);
    // The name has the right pattern and its process is running, so only the maker of the inbox is
    // wrong. The tick sets it apart from the inbox that process made for itself.
    const std::string name = InboxName(static_cast<DWORD>(other->Pid()), 9);
    CIpcQueue inbox(name.c_str(), kObexClientQueueSize, IpcQueueAccess::Inbox);
    WriteConnect(name);
    TestClient barrier(ClientQueueName());
    ASSERT_TRUE(barrier.ConnectAndWait());
    EXPECT_EQ(inbox.GetCount(), 0u) << "no answer";
    EXPECT_EQ(clients->GetClientCount(), 2u) << "the other user's own client and the barrier";
}

TEST_F(ProgramClients, EveryClientHearsOfTheServiceStopping) {
    auto a = StartClient();
    auto b = StartClient();
    // Destroys the clients object while both programs are connected. Neither was told to
    // disconnect, so the line each prints comes from the service's own notice.
    clients.reset();
    EXPECT_EQ(NextNote(*a), "disconnected");
    EXPECT_EQ(NextNote(*b), "disconnected");
}

}  // namespace
