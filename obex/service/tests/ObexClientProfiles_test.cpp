// The File Transfer and Object Push client profiles against the scripted fake engine: offers and
// their answers, sessions that open, fail and end (one 68 or 46 each), listings in batches, the
// folder commands, gets and pulls through a temporary file, puts and pushes chunk by chunk, and
// the owner's cancel and close. Local files live in a folder of the test's own on drive C.
#include "obex/service/ObexFtpClientProfile.h"
#include "obex/service/ObexPushClientProfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "obex/engine/ObexErrors.h"
#include "obex/ipc/ObexMessages.h"
#include "obex/service/ObexEngine.h"
#include "obex/service/ObexClients.h"
#include "obex/service/ObexEngineCallbacks.h"
#include "obex/service/tests/fake_engine/fake_engine_script.h"
#include "obex/service/tests/service_machine.h"
#include "platform/base/machine.h"
#include "platform/base/tests/piped_process.h"
#include "platform/base/tests/test_user.h"
#include "platform/syshost/tests/wait_for.h"

namespace {

using obexservice::test::Calls;
using obexservice::test::LastText;
using obexservice::test::ReadSize;
using obexservice::test::Script;
using obexservice::test::ScriptAfter;
using zeq::syshost::test::WaitFor;

constexpr DWORD kOwner = 7;
constexpr DWORD kStranger = 8;
constexpr DWORD kOffer = 0x66;
constexpr DWORD kClientSession = 0x51;
constexpr BYTE kAddress[6] = {1, 2, 3, 4, 5, 6};

struct Note {
    DWORD client;
    DWORD type;
    std::vector<BYTE> body;
};

// A profile whose owner, impersonation and notifications the test holds.
template <class Profile>
class Scripted : public Profile {
public:
    explicit Scripted(CClients* clients = nullptr) : Profile(nullptr, clients) {}
    ~Scripted() override { this->Unlink(); }

    DWORD RoleOwner(DWORD) const override { return owner; }
    // With clients, the owner's token as the base takes it; else as the test says.
    bool ImpersonateOwner() override { return this->m_clients ? Profile::ImpersonateOwner() : impersonates; }
    bool RevertToService() override { return this->m_clients ? Profile::RevertToService() : true; }
    bool SendToClient(DWORD client, DWORD type, const CObexMsgBody* body) override {
        const std::vector<BYTE> message = BuildObexMessage(type, body);
        std::lock_guard lock(m_notesLock);
        m_notes.push_back(Note{client, type, std::vector<BYTE>(message.begin() + 4, message.end())});
        return true;
    }
    void Request(DWORD type, const CObexMsgBody* body = nullptr, DWORD client = kOwner) {
        const std::vector<BYTE> message = BuildObexMessage(type, body);
        this->OnOwnerRequest(client, type, message.size() > 4 ? message.data() + 4 : nullptr,
                             static_cast<DWORD>(message.size() - 4));
    }
    std::vector<Note> Notes() {
        std::lock_guard lock(m_notesLock);
        return m_notes;
    }
    // The types sent, progress left out.
    std::vector<DWORD> Types() {
        std::vector<DWORD> types;
        for (const Note& note : Notes()) {
            if (note.type != OBEXNOTE_PROGRESS) {
                types.push_back(note.type);
            }
        }
        return types;
    }
    size_t Count(DWORD type) {
        size_t n = 0;
        for (const Note& note : Notes()) {
            n += note.type == type;
        }
        return n;
    }
    bool WaitForNote(DWORD type, size_t count = 1) {
        return WaitFor([&] { return Count(type) >= count; });
    }
    // The last note of the type's result record.
    ObexResultRecord LastResult(DWORD type) {
        for (const auto notes = Notes(); const Note& note : std::vector<Note>(notes.rbegin(), notes.rend())) {
            if (note.type == type) {
                return ObexResultRecord(note.body.data(), static_cast<DWORD>(note.body.size()));
            }
        }
        return {};
    }
    void ForgetNotes() {
        std::lock_guard lock(m_notesLock);
        m_notes.clear();
    }

    DWORD owner = kOwner;
    bool impersonates = true;

private:
    std::mutex m_notesLock;
    std::vector<Note> m_notes;
};

ObexStringRecord Text(const char* text) {
    ObexStringRecord record;
    record.m_string.NewString(text);
    return record;
}

ObexTwoStringRecord Texts(const std::string& first, const std::string& second) {
    ObexTwoStringRecord record;
    record.m_first.NewString(first.c_str());
    record.m_second.NewString(second.c_str());
    return record;
}

std::string Response(DWORD code) { return "response " + std::to_string(code); }

class ClientProfileTest : public obexservice::test::ServiceMachineTest {
protected:
    void SetUp() override {
        ServiceMachineTest::SetUp();
        setenv("ZEQ_DLL_PATH", FAKE_ENGINE_WHOLE, 1);
        ASSERT_TRUE(LoadObexEngine());
        obexservice::test::ResetEngine();
        Script("FTPOBEX_OpenSession", kClientSession);
        Script("PUSHOBEX_OpenSession", kClientSession);
        Script("FTPOBEX_CreateFileW", 0x77);
        Script("FTPOBEX_FindFirstFileW", 0x78);
        Script("PUSHOBEX_CreateObjectW", 0x79);
        name = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = zeq::MachineRoot() / "drive_c" / name;
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Windows(const std::string& file) const { return "C:\\" + name + "\\" + file; }
    void Write(const std::string& file, const std::string& data) const {
        std::ofstream(folder / file, std::ios::binary) << data;
    }
    std::string Read(const std::string& file) const {
        std::ifstream in(folder / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in the folder: a temporary file left behind shows here.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string name;
    std::filesystem::path folder;
};

// ---------------------------------------------------------------------------------------------
// File Transfer client

class FtpClient : public ClientProfileTest {
protected:
    void SetUp() override {
        ClientProfileTest::SetUp();
        profile = std::make_unique<Scripted<CObexFtpClientProfile>>();
    }
    void TearDown() override {
        profile.reset();
        ClientProfileTest::TearDown();
    }
    // Offer, password, session open: ready.
    void Open() {
        ASSERT_EQ(ObexCallbacks::FtpOffer(kAddress, "OBEX File Transfer", kOffer), static_cast<DWORD>(TRUE));
        ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_FTP_SESSION_STARTING));
        const ObexStringRecord password = Text("secret");
        profile->Request(OBEXREQ_FTP_PASSWORD, &password);
        ASSERT_TRUE(WaitFor([&] { return profile->GetState() == CObexFtpClientProfile::kOpening; }));
        EXPECT_EQ(LastText(), Response(0)) << "the offer accepted once the session opened";
        ObexCallbacks::FtpSessionOpen(kClientSession, 0);
        // The profile is ready before it tells its owner so: the owner waits for the 66.
        ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_FTP_SESSION_OPEN));
        ASSERT_EQ(profile->GetState(), CObexFtpClientProfile::kReady);
        ASSERT_EQ(profile->Count(OBEXNOTE_FTP_SESSION_OPEN), 1u);
        profile->ForgetNotes();
    }
    // Sends the request and waits for its 72.
    ObexResultRecord Run(DWORD type, const CObexMsgBody* body = nullptr) {
        const size_t before = profile->Count(OBEXNOTE_FTP_RESULT);
        profile->Request(type, body);
        EXPECT_TRUE(profile->WaitForNote(OBEXNOTE_FTP_RESULT, before + 1));
        EXPECT_TRUE(WaitFor([&] { return profile->GetState() == CObexFtpClientProfile::kReady; }));
        const ObexResultRecord result = profile->LastResult(OBEXNOTE_FTP_RESULT);
        EXPECT_EQ(result.m_requestType, type);
        return result;
    }
    // The entry counts of the 70 notifications, in order.
    std::vector<size_t> Batches() {
        std::vector<size_t> sizes;
        for (const Note& note : profile->Notes()) {
            if (note.type == OBEXNOTE_FOLDER_LISTING) {
                sizes.push_back(ObexFolderListing(note.body.data(), static_cast<DWORD>(note.body.size())).m_entries.size());
            }
        }
        return sizes;
    }

    std::unique_ptr<Scripted<CObexFtpClientProfile>> profile;
};

TEST_F(FtpClient, OffersAreAnsweredByWhoCanTakeThem) {
    profile->owner = 0;
    ObexCallbacks::FtpOffer(kAddress, "OBEX File Transfer", kOffer);
    ASSERT_TRUE(WaitFor([&] { return Calls("FTPOBEX_SignalizeResponse") == 1; }));
    EXPECT_EQ(LastText(), Response(5)) << "nobody holds the role";
    EXPECT_TRUE(profile->Notes().empty());

    profile->owner = kOwner;
    ObexCallbacks::FtpOffer(kAddress, "OBEX File Transfer", kOffer);
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_FTP_SESSION_STARTING));
    const Note offer = profile->Notes()[0];
    EXPECT_EQ(offer.client, kOwner);
    const ObexAddressNameRecord record(offer.body.data(), static_cast<DWORD>(offer.body.size()));
    EXPECT_EQ(record.m_address, (ObexBdAddr{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(record.m_name.GetString(), "OBEX File Transfer");

    ObexCallbacks::FtpOffer(kAddress, "second", kOffer + 1);
    EXPECT_EQ(LastText(), Response(4)) << "one offer waits already: busy at once";
    const ObexStringRecord password = Text("x");
    profile->Request(OBEXREQ_FTP_PASSWORD, &password, kStranger);
    profile->PostEvent(kEventCancel);  // the owner's 63
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_FTP_SESSION_ENDED));
    EXPECT_EQ(LastText(), Response(3)) << "refused by the owner";
    EXPECT_EQ(Calls("FTPOBEX_OpenSession"), 0u) << "a stranger's password opens nothing";
    EXPECT_EQ(profile->GetState(), CObexFtpClientProfile::kIdle);

    // A session that cannot be opened: busy, and one 68 with the engine's reason.
    Script("FTPOBEX_OpenSession", 0);
    ObexCallbacks::FtpOffer(kAddress, "OBEX File Transfer", kOffer);
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_FTP_SESSION_STARTING, 2));
    profile->Request(OBEXREQ_FTP_PASSWORD, &password);
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_FTP_SESSION_ENDED, 2));
    EXPECT_EQ(LastText(), Response(4));
    EXPECT_EQ(profile->LastResult(OBEXNOTE_FTP_SESSION_ENDED).m_obexError, static_cast<DWORD>(obex_dll_invalid_param));
}

TEST_F(FtpClient, ASessionEndsWithExactlyOne68) {
    Open();
    ObexCallbacks::FtpOffer(kAddress, "OBEX File Transfer", kOffer + 1);
    EXPECT_EQ(LastText(), Response(4)) << "an offer during a session";
    EXPECT_FALSE(profile->OnFtpSessionOpen(kClientSession + 1, 0)) << "another session's";
    ObexCallbacks::FtpState(kClientSession, obex_dll_remote_close);
    ObexCallbacks::FtpClose(kClientSession);
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_FTP_SESSION_ENDED));
    ASSERT_TRUE(WaitFor([&] { return profile->GetState() == CObexFtpClientProfile::kIdle; }));
    const ObexResultRecord ended = profile->LastResult(OBEXNOTE_FTP_SESSION_ENDED);
    EXPECT_EQ(ended.m_obexError, static_cast<DWORD>(obex_dll_remote_close));
    EXPECT_FALSE(ended.m_text.GetString().empty());
    // The session's worker closes the engine's session on its own thread.
    EXPECT_TRUE(WaitFor([&] { return Calls("FTPOBEX_CloseSession") == 1u; })) << Calls("FTPOBEX_CloseSession");

    // The owner closes the next one; then the engine goes: the profile ends.
    Open();
    profile->PostEvent(kEventClose);
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_FTP_SESSION_ENDED));
    EXPECT_EQ(profile->LastResult(OBEXNOTE_FTP_SESSION_ENDED).m_obexError, 0u);
    ObexCallbacks::FtpState(0, 0x11009);
    ASSERT_TRUE(WaitFor([&] { return profile->IsDead(); }));
    EXPECT_EQ(profile->Count(OBEXNOTE_FTP_SESSION_ENDED), 1u);
}

TEST_F(FtpClient, ListingsComeInBatchesOfTwentyWithTheParentBelowTheRoot) {
    Open();
    ScriptAfter("FTPOBEX_FindNextFileW", 44, obex_dll_no_more_files);  // 45 entries
    EXPECT_EQ(Run(OBEXREQ_FTP_LIST).m_obexError, 0u);
    EXPECT_EQ(Batches(), (std::vector<size_t>{20, 20, 5})) << "no \"..\" in the root";
    const Note first = profile->Notes()[0];
    const ObexFolderListing listing(first.body.data(), static_cast<DWORD>(first.body.size()));
    EXPECT_EQ(listing.m_entries[0].m_sizeLow, 1234u);

    const ObexStringRecord sub = Text("sub");
    EXPECT_EQ(Run(OBEXREQ_FTP_CHANGE_FOLDER, &sub).m_obexError, 0u);
    EXPECT_EQ(LastText(), "\\sub");
    profile->ForgetNotes();
    ScriptAfter("FTPOBEX_FindNextFileW", 0, obex_dll_no_more_files);
    Run(OBEXREQ_FTP_LIST);
    ASSERT_EQ(Batches(), (std::vector<size_t>{1, 1}));
    const Note parent = profile->Notes()[0];
    const ObexFolderListing up(parent.body.data(), static_cast<DWORD>(parent.body.size()));
    EXPECT_EQ(up.m_entries[0].m_name.GetString(), "..");
    EXPECT_EQ(up.m_entries[0].m_attributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

    // The listing fails: its result, not success.
    Script("FTPOBEX_FindFirstFileW", 0);
    EXPECT_EQ(Run(OBEXREQ_FTP_LIST).m_obexError, static_cast<DWORD>(obex_dll_invalid_param));
}

TEST_F(FtpClient, TheFolderCommandsTable) {
    Open();
    struct Case {
        DWORD request;
        const char* name;
        const char* engineEntry;  // null: the engine is not called
        DWORD engineResult;
        const char* sent;
        DWORD win32;
        DWORD obex;
    };
    const Case cases[] = {
        {OBEXREQ_FTP_CHANGE_FOLDER, "..", nullptr, 0, "", 3, 0},  // no folder above the root
        {OBEXREQ_FTP_CHANGE_FOLDER, "a", "FTPOBEX_SetCurrentDirectoryW", 0, "\\a", 0, 0},
        {OBEXREQ_FTP_CHANGE_FOLDER, "b", "FTPOBEX_SetCurrentDirectoryW", obex_operation_notfound, "\\a\\b", 0,
         obex_operation_notfound},
        {OBEXREQ_FTP_CHANGE_FOLDER, "\\c\\d", "FTPOBEX_SetCurrentDirectoryW", 0, "\\c\\d", 0, 0},
        {OBEXREQ_FTP_CHANGE_FOLDER, "..", "FTPOBEX_SetCurrentDirectoryW", 0, "\\c", 0, 0},
        {OBEXREQ_FTP_CREATE_FOLDER, "new", "FTPOBEX_CreateDirectoryW", 0, "new", 0, 0},
        {OBEXREQ_FTP_DELETE, "old.txt", "FTPOBEX_DeleteFileW", obex_operation_forbidden, "old.txt", 0,
         obex_operation_forbidden},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " for " + std::to_string(c.request));
        const DWORD before = c.engineEntry ? Calls(c.engineEntry) : 0;
        if (c.engineEntry) {
            Script(c.engineEntry, c.engineResult);
        }
        const ObexStringRecord text = Text(c.name);
        const ObexResultRecord result = Run(c.request, &text);
        EXPECT_EQ(result.m_win32Error, c.win32);
        EXPECT_EQ(result.m_obexError, c.obex);
        EXPECT_EQ(result.m_text.GetString().empty(), c.win32 == 0 && c.obex == 0);
        if (c.engineEntry) {
            EXPECT_EQ(Calls(c.engineEntry), before + 1);
            EXPECT_EQ(LastText(), c.sent);
        }
    }
    EXPECT_EQ(profile->Count(OBEXNOTE_FTP_RESULT), std::size(cases)) << "one 72 per request";
}

TEST_F(FtpClient, AGetTakesItsPathOnlyWhenCompleteAndReplacesTheOldFile) {
    Open();
    Write("copy.bin", "old contents");
    ReadSize(5120);
    ScriptAfter("FTPOBEX_ReadFile", 25, obex_dll_eof);
    const ObexTwoStringRecord names = Texts("remote.bin", Windows("copy.bin"));
    const ObexResultRecord result = Run(OBEXREQ_FTP_GET_FILE, &names);
    EXPECT_EQ(result.m_obexError, 0u);
    EXPECT_EQ(result.m_win32Error, 0u);
    EXPECT_EQ(std::filesystem::file_size(folder / "copy.bin"), 26u * 5120u);
    EXPECT_EQ(Files(), (std::vector<std::string>{"copy.bin"})) << "no temporary file left";
    const auto notes = profile->Notes();
    ASSERT_GE(notes.size(), 2u);
    const ObexProgressRecord last(notes[notes.size() - 2].body.data(), 8);
    EXPECT_EQ(notes[notes.size() - 2].type, static_cast<DWORD>(OBEXNOTE_PROGRESS)) << "a last progress before 72";
    EXPECT_EQ(last.m_done, 26u * 5120u);
}

TEST_F(FtpClient, AFailedOrCancelledGetLeavesTheOldFileAndNoTemporaryFile) {
    Open();
    Write("copy.bin", "old contents");
    const ObexTwoStringRecord names = Texts("remote.bin", Windows("copy.bin"));

    Script("FTPOBEX_ReadFile", obex_operation_notfound);  // the remote refuses
    ObexResultRecord result = Run(OBEXREQ_FTP_GET_FILE, &names);
    EXPECT_EQ(result.m_obexError, static_cast<DWORD>(obex_operation_notfound));

    profile->impersonates = false;
    result = Run(OBEXREQ_FTP_GET_FILE, &names);
    EXPECT_EQ(result.m_win32Error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "not as the owner: not at all";
    profile->impersonates = true;

    const ObexTwoStringRecord nowhere = Texts("remote.bin", Windows("missing\\copy.bin"));
    result = Run(OBEXREQ_FTP_GET_FILE, &nowhere);
    EXPECT_EQ(result.m_win32Error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_NE(result.m_text.GetString().find("copy.bin: "), std::string::npos) << result.m_text.GetString();

    // Cancelled while the data flow (an endless file).
    Script("FTPOBEX_ReadFile", 0);
    ReadSize(100);
    profile->Request(OBEXREQ_FTP_GET_FILE, &names);
    ASSERT_TRUE(WaitFor([&] { return Calls("FTPOBEX_ReadFile") > 100; }));
    profile->PostEvent(kEventCancel);
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_FTP_ABORTED));
    ASSERT_TRUE(WaitFor([&] { return profile->GetState() == CObexFtpClientProfile::kReady; }));
    ASSERT_TRUE(WaitFor([&] { return Calls("FTPOBEX_CancelIo") == 1; }));
    EXPECT_EQ(profile->Count(OBEXNOTE_FTP_RESULT), 3u) << "a cancelled get answers 63, not 72";
    EXPECT_EQ(Read("copy.bin"), "old contents");
    EXPECT_EQ(Files(), (std::vector<std::string>{"copy.bin"}));
}

// As another Linux user's client: a fetched file belongs to that user, and a folder the user
// cannot write refuses the get with the system's error, though the service could write there.
TEST_F(FtpClient, GetsWriteAsTheOwnersUser) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "acting as another Linux user needs root";
    }
    CObexService service;
    const std::string queue = std::string("Global\\FtpClientTest_") + name;
    CClients clients(&service, queue.c_str());
    zeq::test::PipedProcess client(ZEQOBEXCLIENT, {"--queue", queue}, user);
    client.Send("connect");
    ASSERT_TRUE(client.Line(30000).value_or("").starts_with("connected "));
    profile.reset();
    profile = std::make_unique<Scripted<CObexFtpClientProfile>>(&clients);
    profile->SetOwnerProcess(static_cast<DWORD>(client.Pid()));
    ASSERT_TRUE(profile->HasOwnerToken());
    Open();
    std::filesystem::create_directories(folder / "users");
    ASSERT_EQ(::chown((folder / "users").c_str(), user->first, user->second), 0);
    std::filesystem::create_directories(folder / "services");  // the service's own, 0755
    ReadSize(100);
    ScriptAfter("FTPOBEX_ReadFile", 2, obex_dll_eof);
    const ObexTwoStringRecord mine = Texts("remote.bin", Windows("users\\got.bin"));
    const ObexResultRecord got = Run(OBEXREQ_FTP_GET_FILE, &mine);
    EXPECT_EQ(got.m_obexError + got.m_win32Error, 0u) << got.m_text.GetString();
    struct stat info{};
    ASSERT_EQ(::stat((folder / "users" / "got.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user->first);
    EXPECT_EQ(info.st_size, 300);

    const ObexTwoStringRecord theirs = Texts("remote.bin", Windows("services\\got.bin"));
    const ObexResultRecord refused = Run(OBEXREQ_FTP_GET_FILE, &theirs);
    EXPECT_EQ(refused.m_win32Error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << refused.m_text.GetString();
    EXPECT_TRUE(std::filesystem::is_empty(folder / "services"));
    profile.reset();
}

TEST_F(FtpClient, ACancelledListingAnswers63Not72) {
    Open();
    Script("FTPOBEX_FindNextFileW", 0);  // endless
    profile->Request(OBEXREQ_FTP_LIST);
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_FOLDER_LISTING, 3));
    profile->PostEvent(kEventCancel);
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_FTP_ABORTED));
    ASSERT_TRUE(WaitFor([&] { return Calls("FTPOBEX_FindClose") == 1; }));
    EXPECT_EQ(profile->Count(OBEXNOTE_FTP_RESULT), 0u);
    EXPECT_EQ(profile->GetState(), CObexFtpClientProfile::kReady);
}

TEST_F(FtpClient, PutsGoInChunksAndReportTheirFailures) {
    Open();
    Write("up.bin", std::string(12345, 'u'));
    Write("empty.txt", "");
    struct Case {
        const char* local;
        DWORD writeResult;
        DWORD writes;
        DWORD win32;
        DWORD obex;
    };
    const Case cases[] = {
        {"up.bin", 0, 3, 0, 0},
        {"empty.txt", 0, 0, 0, 0},
        {"absent.txt", 0, 0, ERROR_FILE_NOT_FOUND, 0},
        {"up.bin", obex_operation_databasefull, 1, 0, obex_operation_databasefull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        Script("FTPOBEX_WriteFile", c.writeResult);
        const DWORD before = Calls("FTPOBEX_WriteFile");
        const ObexTwoStringRecord names = Texts(std::string("remote-") + c.local, Windows(c.local));
        const ObexResultRecord result = Run(OBEXREQ_FTP_PUT_FILE, &names);
        EXPECT_EQ(result.m_win32Error, c.win32);
        EXPECT_EQ(result.m_obexError, c.obex);
        EXPECT_EQ(Calls("FTPOBEX_WriteFile") - before, c.writes);
    }
    EXPECT_EQ(Read("up.bin"), std::string(12345, 'u')) << "a file sent is only read";
}

// ---------------------------------------------------------------------------------------------
// Object Push client

class PushClient : public ClientProfileTest {
protected:
    void SetUp() override {
        ClientProfileTest::SetUp();
        profile = std::make_unique<Scripted<CObexPushClientProfile>>();
    }
    void TearDown() override {
        profile.reset();
        ClientProfileTest::TearDown();
    }
    ObexPushJobRecord Job(const std::string& local, const char* type = "text/plain") const {
        ObexPushJobRecord job;
        job.m_address = ObexBdAddr{1, 2, 3, 4, 5, 6};
        job.m_mimeType.NewString(type);
        job.m_path.NewString(Windows(local).c_str());
        return job;
    }
    // Waits for the session's open and reports it; then for the one 46.
    ObexResultRecord Session(DWORD client = kOwner) {
        EXPECT_TRUE(WaitFor([&] { return profile->GetState() == CObexPushClientProfile::kOpening; }));
        ObexCallbacks::PushSessionOpen(kClientSession, 0);
        EXPECT_TRUE(profile->WaitForNote(OBEXNOTE_PUSH_RESULT));
        EXPECT_TRUE(WaitFor([&] { return profile->GetState() == CObexPushClientProfile::kIdle; }));
        EXPECT_EQ(profile->Count(OBEXNOTE_PUSH_RESULT), 1u);
        const ObexResultRecord result = profile->LastResult(OBEXNOTE_PUSH_RESULT);
        EXPECT_EQ(profile->Notes().back().client, client);
        profile->ForgetNotes();
        return result;
    }

    std::unique_ptr<Scripted<CObexPushClientProfile>> profile;
};

TEST_F(PushClient, PushJobsSendTheFileAsAnObjectOfItsName) {
    Write("b c.jpg", std::string(12345, 'p'));
    Write("empty.vcf", "");
    struct Case {
        const char* local;
        DWORD writes;
        const char* object;
    };
    const Case cases[] = {{"b c.jpg", 3, "b c.jpg|image/jpeg"}, {"empty.vcf", 0, "empty.vcf|text/x-vcard"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        const DWORD before = Calls("PUSHOBEX_WriteObject");
        const std::string type = std::string(c.object).substr(std::string(c.object).find('|') + 1);
        const ObexPushJobRecord job = Job(c.local, type.c_str());
        profile->Request(OBEXREQ_PUSH_JOB, &job);
        const ObexResultRecord result = Session();
        EXPECT_EQ(result.m_obexError, 0u);
        EXPECT_EQ(result.m_win32Error, 0u);
        EXPECT_EQ(Calls("PUSHOBEX_WriteObject") - before, c.writes);
        EXPECT_EQ(LastText(), c.object);
    }
    EXPECT_EQ(Calls("PUSHOBEX_CloseObject"), 2u);
    EXPECT_EQ(Calls("PUSHOBEX_CloseSession"), 2u) << "one object per session";
    EXPECT_EQ(Calls("PUSHOBEX_SignalizeResponse"), 0u) << "a job answers no offer";
}

TEST_F(PushClient, RefusedRequestsGetAnEmptyResult) {
    Write("a.txt", "a");
    const ObexPushJobRecord job = Job("a.txt");
    profile->Request(OBEXREQ_PUSH_JOB, &job, kStranger);  // not the role's holder
    const ObexTwoStringRecord push = Texts("text/plain", Windows("a.txt"));
    profile->Request(OBEXREQ_PUSH_OBJECT, &push);  // no offer waits
    profile->Request(OBEXREQ_PUSH_JOB, &job);
    profile->Request(OBEXREQ_PUSH_JOB, &job);  // the first one is being taken
    ASSERT_TRUE(WaitFor([&] { return profile->GetState() == CObexPushClientProfile::kOpening; }));
    profile->Request(OBEXREQ_PUSH_JOB, &job);  // a session is open
    const auto notes = profile->Notes();
    ASSERT_EQ(notes.size(), 4u);
    const DWORD clients[] = {kStranger, kOwner, kOwner, kOwner};
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].type, static_cast<DWORD>(OBEXNOTE_PUSH_RESULT));
        EXPECT_EQ(notes[i].client, clients[i]);
        const ObexResultRecord empty(notes[i].body.data(), static_cast<DWORD>(notes[i].body.size()));
        EXPECT_EQ(empty.m_obexError + empty.m_win32Error, 0u);
    }
    profile->ForgetNotes();
    EXPECT_EQ(Session().m_obexError, 0u);
    EXPECT_EQ(Calls("PUSHOBEX_OpenSession"), 1u);
}

TEST_F(PushClient, AnOfferedPullWritesTheObjectOnlyWhenComplete) {
    Write("card.vcf", "old card");
    ObexCallbacks::PushOffer(kAddress, "OBEX Object Push", kOffer);
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_PUSH_SESSION_OPEN));
    const ObexTwoStringRecord pull = Texts("text/x-vcard", Windows("card.vcf"));
    profile->Request(OBEXREQ_PULL_OBJECT, &pull);
    ReadSize(100);
    ScriptAfter("PUSHOBEX_ReadObject", 2, obex_dll_eof);
    profile->ForgetNotes();
    EXPECT_EQ(Session().m_obexError, 0u);
    EXPECT_EQ(LastText(), "|text/x-vcard") << "a pull names only the type";
    EXPECT_EQ(std::filesystem::file_size(folder / "card.vcf"), 300u);
    EXPECT_EQ(Files(), (std::vector<std::string>{"card.vcf"}));

    // The remote device refuses: the old file stays, nothing else is left.
    Write("card.vcf", "old card");
    ObexCallbacks::PushOffer(kAddress, "OBEX Object Push", kOffer);
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_PUSH_SESSION_OPEN));
    Script("PUSHOBEX_ReadObject", obex_operation_notfound);
    profile->Request(OBEXREQ_PULL_OBJECT, &pull);
    profile->ForgetNotes();
    EXPECT_EQ(Session().m_obexError, static_cast<DWORD>(obex_operation_notfound));
    EXPECT_EQ(Read("card.vcf"), "old card");
    EXPECT_EQ(Files(), (std::vector<std::string>{"card.vcf"}));
}

TEST_F(PushClient, ClosingDuringAPushGivesOneResult) {
    Write("big.bin", std::string(1 << 20, 'b'));
    const ObexPushJobRecord job = Job("big.bin", "application/octet-stream");
    profile->Request(OBEXREQ_PUSH_JOB, &job);
    ASSERT_TRUE(WaitFor([&] { return profile->GetState() == CObexPushClientProfile::kOpening; }));
    ObexCallbacks::PushSessionOpen(kClientSession, 0);
    ASSERT_TRUE(WaitFor([&] { return Calls("PUSHOBEX_CreateObjectW") == 1; }));
    profile->PostEvent(kEventClose);  // the owner's 48
    ASSERT_TRUE(profile->WaitForNote(OBEXNOTE_PUSH_RESULT));
    ASSERT_TRUE(WaitFor([&] { return profile->GetState() == CObexPushClientProfile::kIdle; }));
    EXPECT_FALSE(profile->OnPushClose(kClientSession)) << "the session is gone";
    EXPECT_FALSE(profile->OnPushState(kClientSession, obex_dll_remote_close));
    EXPECT_EQ(profile->Count(OBEXNOTE_PUSH_RESULT), 1u);
    EXPECT_EQ(Read("big.bin").size(), size_t{1} << 20);
}

TEST_F(PushClient, AMissingFileOrNoImpersonationEndsTheSessionWithItsError) {
    struct Case {
        bool impersonates;
        const char* local;
        DWORD win32;
    };
    const Case cases[] = {{true, "absent.txt", ERROR_FILE_NOT_FOUND}, {false, "absent.txt", ERROR_ACCESS_DENIED}};
    for (const Case& c : cases) {
        profile->impersonates = c.impersonates;
        const ObexPushJobRecord job = Job(c.local);
        profile->Request(OBEXREQ_PUSH_JOB, &job);
        const ObexResultRecord result = Session();
        EXPECT_EQ(result.m_win32Error, c.win32);
        EXPECT_FALSE(result.m_text.GetString().empty());
    }
    EXPECT_EQ(Calls("PUSHOBEX_CreateObjectW"), 0u);
}

}  // namespace
