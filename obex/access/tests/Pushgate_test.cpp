// pushgate.dll against the service's clients in this process (the machine's host carries the
// queues): the settings read into the main client's records with texts cut to 254 characters,
// written back with what the records could not show kept, a text without its NUL refused, a
// configuration lock held by another client answered 0, a stopped service answered 0 at once, and
// a service that lives but does not answer given up after the reply's ten seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "lib/shared/cfgstore/Registry.h"
#include "obex/access/ObexAccess.h"
#include "obex/ipc/ObexMessages.h"
#include "obex/ipc/ObexNames.h"
#include "obex/service/ObexClients.h"
#include "obex/service/ObexService.h"
#include "obex/service/ObexServiceSettings.h"
#include "obex/service/tests/service_machine.h"
#include "obex/service/tests/test_client.h"
#include "platform/win32/dll.h"

namespace {

// The service as the library sees it: settings applied by counting.
class SettingsService : public CObexService {
public:
    bool ApplySettings() override {
        ++applied;
        return true;
    }
    std::atomic<int> applied{0};  // counted on the clients' receiving thread
};

class Pushgate : public obexservice::test::ServiceMachineTest {
protected:
    void SetUp() override {
        ServiceMachineTest::SetUp();
        ObexServiceSettings& settings = TheObexServiceSettings();
        settings = ObexServiceSettings();
        settings.pushClient = false;
        settings.pushServer = true;
        settings.pushServerUpload = kLongInbox;
        settings.pushObjects = {ObexPushObject::FromType("text/x-vcard", "C:\\card.vcf"),
                                ObexPushObject::FromType("image/jpeg", kLongPicture)};
        settings.ftpClient = true;
        settings.ftpServer = false;
        settings.ftpServerUseAuth = true;
        settings.ftpServerShare = "C:\\share";
        settings.ftpServerAuth = ScramblePassword("geheim");
        clients = MakeClients();
        setenv("ZEQ_DLL_PATH", PUSHGATE_DIR, 1);
        library = LoadLibraryA("pushgate.dll");
        ASSERT_NE(library, nullptr);
        init = Bind<decltype(&ObexInit)>("ObexInit");
        deinit = Bind<decltype(&ObexDeInit)>("ObexDeInit");
        get = Bind<decltype(&GetObexData)>("GetObexData");
        objects = Bind<decltype(&GetObexPushObjects)>("GetObexPushObjects");
        set = Bind<decltype(&SetObexData)>("SetObexData");
        ASSERT_TRUE(init && deinit && get && objects && set);
        ASSERT_EQ(init(), 1);
    }
    void TearDown() override {
        if (deinit) {
            deinit();
        }
        clients.reset();
    }
    virtual std::unique_ptr<CClients> MakeClients() { return std::make_unique<CClients>(&service); }
    template <class Function>
    Function Bind(const char* name) {
        return reinterpret_cast<Function>(GetProcAddress(library, name));
    }

    static inline const std::string kLongInbox = "C:\\" + std::string(297, 'i');
    static inline const std::string kLongPicture = "C:\\" + std::string(297, 'p');

    SettingsService service;
    std::unique_ptr<CClients> clients;
    HMODULE library = nullptr;
    decltype(&ObexInit) init = nullptr;
    decltype(&ObexDeInit) deinit = nullptr;
    decltype(&GetObexData) get = nullptr;
    decltype(&GetObexPushObjects) objects = nullptr;
    decltype(&SetObexData) set = nullptr;
};

TEST_F(Pushgate, ReadsEverySettingWithTextsCutTo254) {
    pushgate::ObexData data;
    std::memset(&data, 0x55, sizeof data);
    ASSERT_EQ(get(&data), 1);
    EXPECT_EQ(data.pushClient, 0u);
    EXPECT_EQ(data.pushServer, 1u);
    EXPECT_EQ(std::string(data.pushServerUpload), kLongInbox.substr(0, 254));
    EXPECT_EQ(data.pushObjectCount, 2u);
    EXPECT_EQ(data.ftpClient, 1u);
    EXPECT_EQ(data.ftpServer, 0u);
    EXPECT_EQ(data.ftpServerUseAuth, 1u);
    EXPECT_STREQ(data.ftpServerShare, "C:\\share");
    EXPECT_STREQ(data.ftpServerAuth, "geheim") << "the password in clear text";
    EXPECT_EQ(data.reserved1 | data.reserved2, 0u);

    pushgate::ObexPushObject entries[2];
    EXPECT_EQ(objects(1, entries), 0) << "not the count read";
    ASSERT_EQ(objects(2, entries), 1);
    EXPECT_STREQ(entries[0].type, "text/x-vcard");
    EXPECT_STREQ(entries[0].path, "C:\\card.vcf");
    EXPECT_EQ(std::string(entries[1].path), kLongPicture.substr(0, 254));
    // The release is applied on the clients' thread, maybe after the call returned.
    EXPECT_TRUE(zeq::syshost::test::WaitFor([&] { return service.applied == 1; })) << "the lock was given back";
}

TEST_F(Pushgate, WritesEverySettingAndKeepsWhatTheRecordsCannotShow) {
    pushgate::ObexData data;
    ASSERT_EQ(get(&data), 1);
    data.pushClient = 1;
    data.ftpServer = 1;
    std::strcpy(data.ftpServerAuth, "neu");
    ASSERT_EQ(set(&data, nullptr), 1);
    const ObexServiceSettings& settings = TheObexServiceSettings();
    EXPECT_TRUE(settings.pushClient);
    EXPECT_TRUE(settings.ftpServer);
    EXPECT_EQ(settings.pushServerUpload, kLongInbox) << "a cut text handed back unchanged stands for the whole";
    ASSERT_EQ(settings.pushObjects.size(), 2u) << "without objects the list stays";
    EXPECT_EQ(settings.pushObjects[1].path, kLongPicture);
    EXPECT_EQ(UnscramblePassword(settings.ftpServerAuth), "neu");
    CRegistry registry(CRegistry::Build::ObexAccess);
    const char* localDir = registry.GetRegString(HKEY_CURRENT_USER, "SOFTWARE\\Zeq\\Zeq BT OBEX\\FtpClient", "LocalDir");
    ASSERT_NE(localDir, nullptr);
    EXPECT_STREQ(localDir, "C:\\share");

    // New objects replace the list; a changed path is taken as it is.
    pushgate::ObexPushObject one{};
    std::strcpy(one.type, "text/x-vcal");
    std::strcpy(one.path, "C:\\cal.vcs");
    data.pushObjectCount = 1;
    std::strcpy(data.pushServerUpload, "C:\\inbox");
    ASSERT_EQ(set(&data, &one), 1);
    ASSERT_EQ(settings.pushObjects.size(), 1u);
    EXPECT_EQ(settings.pushObjects[0].JoinedType(), "text/x-vcal");
    EXPECT_EQ(settings.pushServerUpload, "C:\\inbox");

    // A share that fills its field without a NUL: nothing changes, the lock is given back.
    std::memset(data.ftpServerShare, 'x', sizeof data.ftpServerShare);
    EXPECT_EQ(set(&data, &one), 0);
    EXPECT_EQ(settings.ftpServerShare, "C:\\share");
    ASSERT_EQ(get(&data), 1) << "the lock is free again";
}

TEST_F(Pushgate, ALockHeldByAnotherClientAnswersZero) {
    obexservice::test::TestClient other(kObexServiceQueueName);
    ASSERT_TRUE(other.ConnectAndWait());
    other.Request(OBEXREQ_LOCK_CONFIG);
    ASSERT_EQ(other.NextType(), static_cast<DWORD>(OBEXNOTE_CONFIG_LOCKED));
    pushgate::ObexData data{};
    EXPECT_EQ(get(&data), 0);
    std::strcpy(data.ftpServerShare, "C:\\elsewhere");
    EXPECT_EQ(set(&data, nullptr), 0);
    EXPECT_EQ(TheObexServiceSettings().ftpServerShare, "C:\\share");
    other.Request(OBEXREQ_GET_FTP_CLIENT);
    EXPECT_EQ(other.NextType(), static_cast<DWORD>(OBEXNOTE_FTP_CLIENT)) << "the other client still holds the lock";
    EXPECT_EQ(service.applied, 0);
}

// The service stopped: it tells the library's connection, so both calls give 0 at once rather
// than after the reply's ten seconds each.
TEST_F(Pushgate, AStoppedServiceGivesZeroAtOnce) {
    clients.reset();
    pushgate::ObexData data{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get(&data), 0);
    EXPECT_EQ(set(&data, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A service whose clients connect but whose answers never leave.
class SilentClients : public CClients {
public:
    using CClients::CClients;
    bool SendTyped(DWORD, DWORD, const CObexMsgBody*) override {
        ++unanswered;
        return true;
    }
    static inline std::atomic<int> unanswered{0};  // counted on the clients' receiving thread
};

class SilentPushgate : public Pushgate {
protected:
    std::unique_ptr<CClients> MakeClients() override { return std::make_unique<SilentClients>(&service); }
};

// The service lives and takes the requests but answers none: the call gives 0 once each reply it
// waits for (the lock's, then the release's) has had its ten seconds, not before.
TEST_F(SilentPushgate, ASilentServiceGivesZeroAfterTenSecondsPerReply) {
    pushgate::ObexData data{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get(&data), 0);
    // Counted in whole milliseconds of the tick count.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(20) - std::chrono::milliseconds(4));
}

// The service stops while the library waits for its reply: its goodbye ends the wait, so the call
// gives 0 then, not after the reply's ten seconds.
TEST_F(SilentPushgate, AServiceThatStopsDuringTheWaitGivesZeroAtOnce) {
    SilentClients::unanswered = 0;
    std::atomic<int> result{-1};
    std::thread caller([this, &result] {
        pushgate::ObexData data{};
        result = get(&data);
    });
    const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(9);
    while (SilentClients::unanswered == 0 && std::chrono::steady_clock::now() < asked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(SilentClients::unanswered, 0) << "the service never got the lock request";
    const auto stopped = std::chrono::steady_clock::now();
    clients.reset();
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(8));
}

}  // namespace
