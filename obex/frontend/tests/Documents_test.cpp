// The service connection and the status and Object Push documents against a scripted service end:
// what the service sends becomes the documents' state, and what they send back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "obex/frontend/Dialogs.h"
#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/PushDoc.h"
#include "obex/frontend/tests/dialog_driver.h"
#include "obex/frontend/tests/scripted_service.h"
#include "obex/ipc/ObexNames.h"
#include "platform/ui/scripted_ui.h"
#include "platform/win32/process.h"

namespace {

using obexfe::test::OpenDoc;
using obexfe::test::Pump;
using obexfe::test::Request;
using obexfe::test::ScriptedService;
using zeq::ui::ModalKind;
using zeq::ui::ScriptedUi;

// A document that notes the window messages its connection delivers.
class NotingDoc : public CZeqObexFrontendDoc {
public:
    LRESULT OnServiceMessage(UINT message, LPARAM lParam) override {
        notes.push_back({message, lParam != 0});
        if (message == WM_OBEX_CONNECTION && lParam) {
            names.push_back(reinterpret_cast<const ObexConnectionRecord*>(lParam)->m_name.GetString());
        }
        return 0;
    }
    std::vector<std::pair<UINT, bool>> notes;
    std::vector<std::string> names;
};

ObexConnectionRecord Connection(ObexConnectionKind kind, const char* name) {
    ObexConnectionRecord r;
    r.m_kind = kind;
    r.m_name.NewString(name);
    return r;
}

TEST(ServiceConnection, EveryNotificationBecomesItsWindowMessage) {
    ScriptedService service;
    OpenDoc<NotingDoc> doc;
    ASSERT_TRUE(Pump([&] { return doc.Client() != 0; }));
    ASSERT_TRUE(Pump([&] { return !doc->notes.empty(); }));
    EXPECT_EQ(doc->notes.front(), std::make_pair(UINT{WM_OBEX_CONNECTED}, false));
    doc->notes.clear();

    const ObexStatusRecord status;
    const ObexConnectionRecord push = Connection(OBEX_CONNECTION_PUSH_SERVER, "phone");
    const ObexConnectionRecord ftp = Connection(OBEX_CONNECTION_FTP_CLIENT, "laptop");
    const ObexConnectionRecord end = Connection(OBEX_CONNECTION_LOCAL, "");
    const ObexAddressNameRecord peer;
    const ObexProgressRecord progress;
    const ObexResultRecord result;
    const ObexFolderListing listing;
    const ObexBoolRecord flag(true);
    const ObexPushServerSettings pushSettings;
    const ObexFtpServerSettings ftpSettings;
    struct Case {
        DWORD type;
        const CObexMsgBody* body;
        UINT message;
        bool withBody;
    };
    const Case cases[] = {
        {OBEXNOTE_CHANGED, nullptr, WM_OBEX_CHANGED, false},
        {OBEXNOTE_STATUS, &status, WM_OBEX_STATUS, true},
        {OBEXNOTE_CONNECTION, &push, WM_OBEX_CONNECTION, true},
        {OBEXNOTE_CONNECTION, &ftp, WM_OBEX_CONNECTION, true},
        {OBEXNOTE_CONNECTION, &end, WM_OBEX_CONNECTION, false},
        {OBEXNOTE_CONFIG_LOCKED, nullptr, WM_OBEX_CONFIG_LOCKED, false},
        {OBEXNOTE_CONFIG_RELEASED, nullptr, WM_OBEX_CONFIG_RELEASED, false},
        {OBEXNOTE_PUSH_SERVER, &pushSettings, WM_OBEX_PUSH_SERVER, true},
        {OBEXNOTE_PUSH_CLIENT, &flag, WM_OBEX_PUSH_CLIENT, true},
        {OBEXNOTE_FTP_SERVER, &ftpSettings, WM_OBEX_FTP_SERVER, true},
        {OBEXNOTE_FTP_CLIENT, &flag, WM_OBEX_FTP_CLIENT, true},
        {OBEXNOTE_PUSH_CLIENT_GRANTED, nullptr, WM_OBEX_PUSH_GRANTED, false},
        {OBEXNOTE_PUSH_CLIENT_RELEASED, nullptr, WM_OBEX_PUSH_RELEASED, false},
        {OBEXNOTE_PUSH_SESSION_OPEN, &peer, WM_OBEX_PUSH_SESSION, true},
        {OBEXNOTE_PROGRESS, &progress, WM_OBEX_PROGRESS, true},
        {OBEXNOTE_PUSH_RESULT, &result, WM_OBEX_PUSH_RESULT, true},
        {OBEXNOTE_FTP_CLIENT_GRANTED, nullptr, WM_OBEX_FTP_GRANTED, false},
        {OBEXNOTE_FTP_CLIENT_RELEASED, nullptr, WM_OBEX_FTP_RELEASED, false},
        {OBEXNOTE_FTP_SESSION_STARTING, &peer, WM_OBEX_FTP_STARTING, true},
        {OBEXNOTE_FTP_SESSION_OPEN, nullptr, WM_OBEX_FTP_OPEN, false},
        {OBEXNOTE_FTP_SESSION_ENDED, &result, WM_OBEX_FTP_ENDED, true},
        {OBEXNOTE_FOLDER_LISTING, &listing, WM_OBEX_FOLDER_LISTING, true},
        {OBEXNOTE_FTP_RESULT, &result, WM_OBEX_FTP_RESULT, true},
        {OBEXNOTE_FTP_ABORTED, nullptr, WM_OBEX_FTP_ABORTED, false},
        {99, nullptr, 0, false},  // confirmed and dropped
    };
    std::vector<std::pair<UINT, bool>> expected;
    for (const Case& c : cases) {
        ASSERT_TRUE(service.Tell(doc.Client(), c.type, c.body));
        if (c.message != 0) {
            expected.emplace_back(c.message, c.withBody);
        }
    }
    ASSERT_TRUE(service.Tell(doc.Client(), OBEXNOTE_CHANGED));
    expected.emplace_back(WM_OBEX_CHANGED, false);
    ASSERT_TRUE(Pump([&] { return doc->notes.size() >= expected.size(); }));
    EXPECT_EQ(doc->notes, expected);
    EXPECT_EQ(doc->names, (std::vector<std::string>{"phone", "laptop"}));
}

TEST(ServiceConnection, TwoConnectionsHaveInboxesOfTheirOwn) {
    ScriptedService service;
    OpenDoc<NotingDoc> first, second;
    ASSERT_TRUE(Pump([&] { return first.Client() != 0 && second.Client() != 0; }));
    EXPECT_NE(first.Client(), second.Client());
    EXPECT_EQ(service.GetClientCount(), 2u);
}

TEST(StatusDocument, WaitsForTheServiceAndFollowsItsRestart) {
    OpenDoc<CZeqObexFrontendServerDoc> doc;  // no service yet: the request waits in its queue
    obexfe::test::PumpFor(300);
    EXPECT_EQ(doc.Client(), 0u);
    EXPECT_EQ(doc->m_states[0], -1);
    auto service = std::make_unique<ScriptedService>();
    EXPECT_EQ(service->NextType(), OBEXREQ_GET_STATUS);
    EXPECT_EQ(service->NextType(), OBEXREQ_GET_CONNECTIONS);
    ObexStatusRecord status;
    status.m_engineLoaded = true;
    status.m_pushServer = OBEX_PROFILE_ACTIVE;
    status.m_ftpServer = OBEX_PROFILE_IDLE;
    service->Tell(doc.Client(), OBEXNOTE_STATUS, &status);
    const ObexConnectionRecord one = Connection(OBEX_CONNECTION_PUSH_SERVER, "a");
    const ObexConnectionRecord end = Connection(OBEX_CONNECTION_LOCAL, "");
    service->Tell(doc.Client(), OBEXNOTE_CONNECTION, &one);
    service->Tell(doc.Client(), OBEXNOTE_CONNECTION, &end);
    ASSERT_TRUE(Pump([&] { return doc->m_states[0] == OBEX_PROFILE_ACTIVE && doc->m_connections.size() == 1; }));

    service.reset();  // the service stops: its clients are told, the document connects anew
    ASSERT_TRUE(Pump([&] { return doc->m_states[0] == -1 && doc->m_connections.empty(); }));
    service = std::make_unique<ScriptedService>();
    EXPECT_EQ(service->NextType(), OBEXREQ_GET_STATUS);
    EXPECT_EQ(service->NextType(), OBEXREQ_GET_CONNECTIONS);
    EXPECT_TRUE(service->Quiet());  // 0x401 came once
}

TEST(StatusDocument, SettingsAskTheLockOnceAndReturnIt) {
    ScriptedService service;
    OpenDoc<CZeqObexFrontendServerDoc> doc;
    EXPECT_EQ(service.NextType(), OBEXREQ_GET_STATUS);
    EXPECT_EQ(service.NextType(), OBEXREQ_GET_CONNECTIONS);
    EXPECT_TRUE(doc->OnSettings());
    EXPECT_FALSE(doc->OnSettings());  // F10 again before the answer
    EXPECT_EQ(service.NextType(), OBEXREQ_LOCK_CONFIG);
    EXPECT_TRUE(service.Quiet());
    service.Tell(doc.Client(), OBEXNOTE_CONFIG_LOCKED);
    for (DWORD type : {OBEXREQ_GET_PUSH_SERVER, OBEXREQ_GET_PUSH_CLIENT, OBEXREQ_GET_FTP_SERVER, OBEXREQ_GET_FTP_CLIENT}) {
        EXPECT_EQ(service.NextType(), type);
    }
    obexfe::test::SmallDialogDriver sheet;  // the settings sheet answered as the script says
    ScriptedUi ui;
    ui.Answer(ModalKind::Dialog, IDOK);
    ObexPushServerSettings push;
    push.m_inbox.NewString("C:\\Inbox");
    const ObexFtpServerSettings ftp;
    const ObexBoolRecord no(false);
    service.Tell(doc.Client(), OBEXNOTE_PUSH_SERVER, &push);
    service.Tell(doc.Client(), OBEXNOTE_PUSH_CLIENT, &no);
    service.Tell(doc.Client(), OBEXNOTE_FTP_SERVER, &ftp);
    service.Tell(doc.Client(), OBEXNOTE_FTP_CLIENT, &no);
    for (DWORD type : {OBEXREQ_SET_PUSH_SERVER, OBEXREQ_SET_FTP_SERVER, OBEXREQ_SET_PUSH_CLIENT,
                       OBEXREQ_SET_FTP_CLIENT, OBEXREQ_UNLOCK_CONFIG}) {
        const auto r = service.Next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type, type);
        if (type == OBEXREQ_SET_PUSH_SERVER) {
            EXPECT_EQ(ObexPushServerSettings(r->body.data(), static_cast<DWORD>(r->body.size())).m_inbox.GetString(),
                      "C:\\Inbox");
        }
    }
    ASSERT_EQ(ui.Calls().size(), 1u);
    EXPECT_EQ(ui.Calls()[0].text, "CConfigSheet");
}

// F10 as soon as the connection has its client id, before its announcement was handled: the
// lock's answer still opens the settings (the lock was held and never given back before).
TEST(StatusDocument, SettingsAskedBeforeTheConnectionsAnnouncementAreNotForgotten) {
    ScriptedService service;
    OpenDoc<CZeqObexFrontendServerDoc> doc;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (doc.Client() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();  // the id comes on the connection's thread; no window message is run
    }
    ASSERT_NE(doc.Client(), 0u);
    ASSERT_TRUE(doc->OnSettings());
    std::vector<DWORD> asked;
    for (int i = 0; i < 3; ++i) {
        asked.push_back(service.NextType());
    }
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<DWORD>{OBEXREQ_GET_STATUS, OBEXREQ_GET_CONNECTIONS, OBEXREQ_LOCK_CONFIG}));
    service.Tell(doc.Client(), OBEXNOTE_CONFIG_LOCKED);
    EXPECT_EQ(service.NextType(), OBEXREQ_GET_PUSH_SERVER);
}

TEST(StatusDocument, ARefusedLockSaysSo) {
    ScriptedService service;
    OpenDoc<CZeqObexFrontendServerDoc> doc;
    EXPECT_EQ(service.NextType(), OBEXREQ_GET_STATUS);
    EXPECT_EQ(service.NextType(), OBEXREQ_GET_CONNECTIONS);
    ScriptedUi ui;
    ui.Answer(ModalKind::MessageBox, IDOK);
    EXPECT_TRUE(doc->OnSettings());
    EXPECT_EQ(service.NextType(), OBEXREQ_LOCK_CONFIG);
    service.Tell(doc.Client(), OBEXNOTE_CONFIG_RELEASED);
    ASSERT_TRUE(Pump([&] { return !ui.Calls().empty(); }));
    EXPECT_EQ(ui.Calls()[0].text, LoadText(IDS_CONFIG_BUSY));
    EXPECT_TRUE(doc->CanSettings());
}

// The push document connected with the role granted.
class PushDocument : public testing::Test {
protected:
    void SetUp() override {
        const auto take = service.Next();
        ASSERT_TRUE(take);
        ASSERT_EQ(take->type, OBEXREQ_TAKE_PUSH_CLIENT);
        EXPECT_EQ(ObexDwordRecord(take->body.data(), 4).m_value, ::GetCurrentProcessId());
        service.Tell(doc.Client(), OBEXNOTE_PUSH_CLIENT_GRANTED);
        ASSERT_TRUE(Pump([&] { return doc->m_ready; }));
    }
    static CObexBtAddress Address(const char* text) {
        CObexBtAddress a;
        a.Parse(text);
        return a;
    }

    ScriptedService service;
    OpenDoc<CZeqObexFrontendPushDoc> doc;
    obexfe::test::SmallDialogDriver pages;  // answers the wizard's pages from a test's script
};

TEST_F(PushDocument, ARefusedRoleIsAskedForAgainUntilGranted) {
    service.Tell(doc.Client(), OBEXNOTE_PUSH_CLIENT_RELEASED);
    ASSERT_TRUE(Pump([&] { return !doc->m_ready; }));
    EXPECT_NE(doc->m_retryTimer, 0u);
    doc->OnTimer(1);
    EXPECT_EQ(service.NextType(), OBEXREQ_TAKE_PUSH_CLIENT);
    doc->OnTimer(1);
    EXPECT_EQ(service.NextType(), OBEXREQ_TAKE_PUSH_CLIENT);
    service.Tell(doc.Client(), OBEXNOTE_PUSH_CLIENT_GRANTED);
    ASSERT_TRUE(Pump([&] { return doc->m_ready; }));
    EXPECT_EQ(doc->m_retryTimer, 0u);
}

TEST_F(PushDocument, ResultsReportAndTrimTheQueue) {
    struct Case {
        DWORD win32, obex;
        const char* text;
        std::string box;  // empty: none shown
        size_t left;      // of three queued, two of them for the failed device
    };
    const Case cases[] = {
        {2, 0, "", FormatSystemMessage(2), 3},
        {0, 0x10000 + 0x1101, "", LoadText(IDS_BT_ERROR), 0},
        {0, 0x10000 + 0x6403, "", LoadText(IDS_BT_ERROR), 0},
        {0, 0x10000 + 0x4711, "", LoadText(IDS_BT_ERROR), 1},
        {0, 518, "Abgelehnt", "Abgelehnt", 3},
        {0, 0, "", "", 3},
    };
    const CObexBtAddress failed = Address("00:11:22:33:44:55"), other = Address("66:77:88:99:AA:BB");
    for (const Case& c : cases) {
        ScriptedUi ui;
        ui.OnUnscripted([](const zeq::ui::ModalCall&) {});
        doc->m_busy = false;
        doc->m_peerAddress = failed;
        doc->m_queue = {{failed, "C:\\x.txt", 0}, {other, "C:\\y.txt", 0}, {failed, "C:\\z.txt", 0}};
        ObexResultRecord result;
        result.m_win32Error = c.win32;
        result.m_obexError = c.obex;
        result.m_text.NewString(c.text);
        service.Tell(doc.Client(), OBEXNOTE_PUSH_RESULT, &result);
        // The next queued object, if any is left, goes out at once.
        ASSERT_TRUE(Pump([&] {
            return ui.Calls().size() == (c.box.empty() ? 0u : 1u) && doc->m_busy == (c.left != 0) &&
                   (c.left != 0 || doc->m_queue.empty());
        })) << c.obex;
        EXPECT_EQ(doc->m_queue.size(), c.left ? c.left - 1 : 0) << c.obex;
        if (!c.box.empty()) {
            EXPECT_EQ(ui.Calls()[0].text, c.box);
        }
        service.Take();
    }
}

TEST_F(PushDocument, AJobIsTakenOverAndItsKnownTypesPushWithoutAsking) {
    const CObexBtAddress device = Address("0A:1B:2C:3D:4E:5F");
    const DWORD job = PushJobStore(device, "C:\\a.txt\nC:\\b c.jpg\n\nC:\\d.vcf");
    ASSERT_NE(job, 0u);
    EXPECT_EQ(doc->TakeOverJob(job), 1);
    const auto first = service.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, OBEXREQ_PUSH_JOB);
    const ObexPushJobRecord record(first->body.data(), static_cast<DWORD>(first->body.size()));
    EXPECT_EQ(CObexBtAddress(record.m_address).Format(), "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(record.m_path.GetString(), "C:\\a.txt");
    EXPECT_EQ(record.m_mimeType.GetString(), "text/plain");
    EXPECT_EQ(doc->m_queue.size(), 2u);  // one request at a time
    CObexBtAddress gone;
    std::string files;
    EXPECT_FALSE(PushJobLoad(job, gone, files));  // the job was deleted
    EXPECT_EQ(doc->TakeOverJob(job), 0);          // and cannot be taken again
    EXPECT_EQ(doc->TakeOverJob(0), 0);
}

TEST_F(PushDocument, UnknownTypesAreAskedCancelSkipsCancelAllEnds) {
    ScriptedUi ui;
    const CObexBtAddress device = Address("01:02:03:04:05:06");
    doc->m_queue = {{device, "C:\\first.xyz", 0}, {device, "C:\\README", 0}};
    ui.Answer(ModalKind::Dialog, IDCANCEL);
    ui.Answer(ModalKind::Dialog, IDOK, "application/octet-stream");
    doc->StartNextQueued();
    const auto pushed = service.Next();
    ASSERT_TRUE(pushed);
    const ObexPushJobRecord record(pushed->body.data(), static_cast<DWORD>(pushed->body.size()));
    EXPECT_EQ(record.m_path.GetString(), "C:\\README");
    EXPECT_EQ(record.m_mimeType.GetString(), "application/octet-stream");
    EXPECT_EQ(ui.Calls().size(), 2u);

    doc->m_busy = false;
    doc->m_queue = {{device, "C:\\a.xyz", 0}, {device, "C:\\b.xyz", 0}};
    ui.Answer(ModalKind::Dialog, IDCANCELALL);
    doc->StartNextQueued();
    EXPECT_TRUE(doc->m_queue.empty());
    EXPECT_TRUE(service.Quiet());
}

TEST_F(PushDocument, ASessionAnnouncedWhileAnotherAsksIsCancelled) {
    ASSERT_TRUE(CZeqObexFrontendDoc::BeginUserDialog());
    const ObexAddressNameRecord peer;
    service.Tell(doc.Client(), OBEXNOTE_PUSH_SESSION_OPEN, &peer);
    EXPECT_EQ(service.NextType(), OBEXREQ_CLOSE_PUSH);
    EXPECT_FALSE(doc->m_busy);
    CZeqObexFrontendDoc::EndUserDialog();
}

TEST_F(PushDocument, TheWizardSendsTheChosenFileAndQueuesTheRest) {
    ScriptedUi ui;
    ui.Answer(ModalKind::Dialog, IDOK, "send");
    ui.Answer(ModalKind::OpenFile, IDOK, "C:\\one.png\nC:\\two.txt");
    ObexAddressNameRecord peer;
    peer.m_address = {1, 2, 3, 4, 5, 6};
    service.Tell(doc.Client(), OBEXNOTE_PUSH_SESSION_OPEN, &peer);
    const auto sent = service.Next();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->type, OBEXREQ_PUSH_OBJECT);
    const ObexTwoStringRecord object(sent->body.data(), static_cast<DWORD>(sent->body.size()));
    EXPECT_EQ(object.m_first.GetString(), "image/png");
    EXPECT_EQ(object.m_second.GetString(), "C:\\one.png");
    ASSERT_EQ(doc->m_queue.size(), 1u);
    EXPECT_EQ(doc->m_queue.front().m_path, "C:\\two.txt");
    EXPECT_TRUE(doc->m_queue.front().m_address.IsEqual(CObexBtAddress(peer.m_address)));
}

}  // namespace
