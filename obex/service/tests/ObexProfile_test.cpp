// The profile bases: the engine callbacks' way to the profiles, a client profile's events, owner
// token, local file and progress, and the service's log file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "obex/ipc/ObexMessages.h"
#include "obex/service/ObexClientProfile.h"
#include "obex/service/ObexClients.h"
#include "obex/service/ObexEngineCallbacks.h"
#include "obex/service/ObexLogFile.h"
#include "obex/service/tests/service_machine.h"
#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/base/tests/piped_process.h"
#include "platform/base/tests/test_user.h"
#include "platform/syshost/tests/wait_for.h"

namespace {

using zeq::syshost::test::WaitFor;

// Takes the events its flag says, noting each that reaches it.
class TakingProfile : public CObexProfile {
public:
    TakingProfile(std::string name, bool takes) : CObexProfile(nullptr, nullptr), m_name(std::move(name)), m_takes(takes) {}
    bool IsDead() const override { return false; }
    bool OnPushState(DWORD handle, DWORD) override { return Note("state " + std::to_string(handle)); }
    bool OnFtpOffer(const BYTE*, const char* text, DWORD) override { return Note(std::string("offer ") + text); }
    bool OnFtpServerConnect(DWORD session, const BYTE*, LPCWSTR, DWORD& result) override {
        result = session + 100;
        return Note("connect");
    }
    bool OnPushCreateObject(DWORD, const char* name, const char*, DWORD, DWORD, DWORD* object, DWORD& result) override {
        *object = 9;
        result = 0;
        return Note(std::string("create ") + name);
    }

    static std::vector<std::string> notes;

private:
    bool Note(const std::string& what) {
        notes.push_back(m_name + " " + what);
        return m_takes;
    }
    std::string m_name;
    bool m_takes;
};
std::vector<std::string> TakingProfile::notes;

TEST(ObexProfileList, CallbacksReachTheFirstTakerInCreationOrderAndHandleZeroEveryone) {
    TakingProfile::notes.clear();
    auto first = std::make_unique<TakingProfile>("first", false);
    auto second = std::make_unique<TakingProfile>("second", true);
    auto third = std::make_unique<TakingProfile>("third", true);

    ObexCallbacks::PushState(7, 0);
    ObexCallbacks::PushState(0, 0);
    EXPECT_EQ(ObexCallbacks::FtpOffer(nullptr, "OBEX File Transfer", 3), static_cast<DWORD>(TRUE));
    EXPECT_EQ(ObexCallbacks::FtpServerConnect(5, nullptr, nullptr), 105u);
    DWORD object = 0;
    EXPECT_EQ(ObexCallbacks::PushServerHandlers().CreateObject(1, "x.vcf", "text/x-vcard", 2, 10, &object), 0u);
    EXPECT_EQ(object, 9u);
    EXPECT_EQ(TakingProfile::notes,
              (std::vector<std::string>{"first state 7", "second state 7", "first state 0", "second state 0",
                                        "third state 0", "first offer OBEX File Transfer",
                                        "second offer OBEX File Transfer", "first connect", "second connect",
                                        "first create x.vcf", "second create x.vcf"}));

    second->Unlink();
    third->Unlink();
    TakingProfile::notes.clear();
    // Nobody takes: the defaults.
    EXPECT_EQ(ObexCallbacks::FtpServerConnect(5, nullptr, nullptr), ObexCallbacks::kServerConnectRefused);
    EXPECT_EQ(ObexCallbacks::PushServerHandlers().CreateObject(1, "y", "", 2, 0, &object), 0u);
    EXPECT_EQ(ObexCallbacks::PushServerHandlers().WriteObject(1, 9, nullptr, 0), ObexCallbacks::kServerRequestFailed);
    EXPECT_EQ(ObexCallbacks::FtpServerHandlers().FindFirstFile(1, nullptr, nullptr), 0u);
    EXPECT_EQ(ObexCallbacks::FtpServerHandlers().ReadFile(1, 2, nullptr, 0, nullptr), ObexCallbacks::kServerRequestFailed);
    EXPECT_EQ(TakingProfile::notes, (std::vector<std::string>{"first connect", "first create y"}))
        << "unlinked profiles are not reached";
}

// A client profile whose state machine notes the events and checks that no two overlap.
class NotingClientProfile : public CObexClientProfile {
public:
    explicit NotingClientProfile(CClients* clients = nullptr) : CObexClientProfile(nullptr, clients) {}
    ~NotingClientProfile() override { Unlink(); }
    bool IsDead() const override { return false; }
    void DispatchEvent(const ProfileEvent& event) override {
        if (inside.exchange(true)) {
            overlapped = true;
        }
        std::this_thread::yield();
        {
            std::lock_guard lock(m_lock);
            kinds.push_back(event.kind);
        }
        inside = false;
    }
    bool SendToOwner(DWORD type, const CObexMsgBody* body) override {
        const auto* progress = dynamic_cast<const ObexProgressRecord*>(body);
        std::lock_guard lock(m_lock);
        sent.push_back(std::to_string(type) + (progress ? " " + std::to_string(progress->m_done) : ""));
        return true;
    }
    size_t Count() {
        std::lock_guard lock(m_lock);
        return kinds.size();
    }
    using CObexClientProfile::m_bytesDone;

    std::mutex m_lock;
    std::vector<DWORD> kinds;
    std::vector<std::string> sent;
    std::atomic<bool> inside{false};
    std::atomic<bool> overlapped{false};
};

TEST(ObexClientProfileEvents, EventsArriveInOrderOneAtATime) {
    NotingClientProfile profile;
    std::vector<std::thread> posters;
    for (DWORD t = 0; t < 4; ++t) {
        posters.emplace_back([&profile, t] {
            for (DWORD i = 0; i < 25; ++i) {
                profile.PostEvent(100 * (t + 1) + i);
                profile.ArmTimer(0);
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(WaitFor([&] { return profile.Count() == 200; }));
    EXPECT_FALSE(profile.overlapped);
    // Each poster's events in its own order; ticks (kind 1) in between.
    std::vector<DWORD> next = {100, 200, 300, 400};
    for (const DWORD kind : profile.kinds) {
        if (kind != CObexClientProfile::kTickEvent) {
            EXPECT_EQ(kind, next[kind / 100 - 1]++);
        }
    }
    profile.Unlink();
    profile.PostEvent(5);
    EXPECT_FALSE(profile.ArmTimer(0)) << "no timer queue after Unlink";
}

TEST(ObexClientProfileEvents, ProgressGoesOutOnceASecondUnlessForced) {
    zeq::ScopedVirtualClock clock;
    clock->AdvanceMs(5000);
    NotingClientProfile profile;
    profile.m_bytesDone = 10;
    profile.SendProgress(false);
    clock->AdvanceMs(500);
    profile.m_bytesDone = 20;
    profile.SendProgress(false);
    profile.SendProgress(true);
    clock->AdvanceMs(999);
    profile.SendProgress(false);
    clock->AdvanceMs(1);
    profile.m_bytesDone = 30;
    profile.SendProgress(false);
    EXPECT_EQ(profile.sent, (std::vector<std::string>{"47 10", "47 20", "47 30"}));
}

class ObexClientProfileFiles : public obexservice::test::ServiceMachineTest {
protected:
    void SetUp() override {
        ServiceMachineTest::SetUp();
        folder = zeq::MachineRoot() / "drive_c" / testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        windowsFolder = std::string("C:\\") + testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::string windowsFolder;
};

TEST_F(ObexClientProfileFiles, CloseLocalFileKeepsOrDeletesByHowItWasOpened) {
    NotingClientProfile profile;
    const std::string written = windowsFolder + "\\written.txt";
    const std::string kept = windowsFolder + "\\kept.txt";
    std::ofstream(folder / "kept.txt") << "data";

    ASSERT_TRUE(profile.OpenLocalFile(written.c_str(), CFile::modeCreate | CFile::modeWrite, nullptr));
    profile.CloseLocalFile(false, nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder / "written.txt")) << "a failed transfer leaves no file";

    ASSERT_TRUE(profile.OpenLocalFile(kept.c_str(), CFile::modeRead, nullptr));
    profile.CloseLocalFile(false, nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder / "kept.txt")) << "a file only read is not ours to delete";

    FILETIME time{};
    time.dwHighDateTime = 0x01C00000;  // 1998
    ASSERT_TRUE(profile.OpenLocalFile(written.c_str(), CFile::modeCreate | CFile::modeWrite, nullptr));
    profile.CloseLocalFile(true, &time);
    ASSERT_TRUE(std::filesystem::exists(folder / "written.txt"));
    struct stat info{};
    ASSERT_EQ(::stat((folder / "written.txt").c_str(), &info), 0);
    const int64_t seconds = static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) / 10'000'000) - 11'644'473'600;
    EXPECT_EQ(info.st_mtime, seconds);

    CFileException error;
    EXPECT_FALSE(profile.OpenLocalFile((windowsFolder + "\\missing\\x").c_str(), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::badPath);
}

// The owner token comes from a connected client's process, and a file written while wearing it
// belongs to that process's user.
TEST_F(ObexClientProfileFiles, TheOwnersTokenWritesAsTheOwner) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "acting as another Linux user needs root";
    }
    CObexService service;
    const std::string queue = std::string("Global\\ObexProfileTest_") + testing::UnitTest::GetInstance()->current_test_info()->name();
    CClients clients(&service, queue.c_str());
    zeq::test::PipedProcess client(ZEQOBEXCLIENT, {"--queue", queue}, user);
    client.Send("connect");
    ASSERT_TRUE(client.Line(30000).value_or("").starts_with("connected "));
    const DWORD pid = static_cast<DWORD>(client.Pid());

    NotingClientProfile profile(&clients);
    profile.SetOwnerProcess(static_cast<DWORD>(getppid()));
    EXPECT_FALSE(profile.HasOwnerToken()) << "not a client's process";
    profile.SetOwnerProcess(pid);
    ASSERT_TRUE(profile.HasOwnerToken());
    profile.SetOwnerProcess(pid);
    EXPECT_EQ(profile.GetOwnerProcess(), pid) << "the same process keeps its token";

    const std::string path = windowsFolder + "\\mine.txt";
    ASSERT_TRUE(profile.ImpersonateOwner());
    const bool opened = profile.OpenLocalFile(path.c_str(), CFile::modeCreate | CFile::modeWrite, nullptr);
    EXPECT_TRUE(profile.RevertToService());
    ASSERT_TRUE(opened);
    profile.CloseLocalFile(true, nullptr);
    struct stat info{};
    ASSERT_EQ(::stat((folder / "mine.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user->first);

    profile.SetOwnerProcess(0);
    EXPECT_FALSE(profile.HasOwnerToken());
    EXPECT_FALSE(profile.ImpersonateOwner());
}

TEST_F(ObexClientProfileFiles, TheLogFileStampsEachLineAndKeepsNoHandle) {
    CObexLogFile log;
    log.WriteLine("nowhere");  // no path: nothing
    EXPECT_FALSE(log.SetFilePath(nullptr));
    const std::string path = windowsFolder + "\\service.log";
    std::string why;
    int cause = -1;
    ASSERT_TRUE(log.Open(path.c_str(), why, cause));
    EXPECT_EQ(why, "");
    EXPECT_EQ(cause, CFileException::none);
    log.WriteLine("first");
    std::filesystem::rename(folder / "service.log", folder / "moved.log");  // not held open
    log.WriteLine("second\n");
    std::ifstream moved(folder / "moved.log", std::ios::binary);
    std::stringstream text;
    text << moved.rdbuf();
    EXPECT_TRUE(std::regex_match(text.str(), std::regex(R"(\d\d\.\d\d\.\d{4}\t\d\d:\d\d:\d\d\tfirst\r\n)")))
        << text.str();
    std::ifstream again(folder / "service.log", std::ios::binary);
    std::stringstream second;
    second << again.rdbuf();
    EXPECT_TRUE(second.str().ends_with("\tsecond\r\n")) << second.str();

    EXPECT_FALSE(log.Open((windowsFolder + "\\no\\such.log").c_str(), why, cause));
    EXPECT_EQ(cause, CFileException::badPath);
    EXPECT_NE(why.find("such.log"), std::string::npos) << why;
}

}  // namespace
