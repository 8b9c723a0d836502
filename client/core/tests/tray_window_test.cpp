// The tray window against a service end on the headless screen: the start-up it drives, its
// menu for the pool's states, the exit passes, the install client's hand-shake, other
// programs' requests, status balloons and power events; and the program itself, a second start
// handing the first its file. Each case runs in a process of its own (ctest), since the data pool
// is the process's one.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/ErrorText.h"
#include "client/core/ClientApp.h"
#include "client/core/DataPool.h"
#include "client/core/PoolMessages.h"
#include "client/core/PushgateDll.h"
#include "client/core/StackSelectDll.h"
#include "client/core/SendToBlock.h"
#include "client/core/TrayWindow.h"
#include "client/core/tests/service_end.h"
#include "client/core/tests/service_records.h"
#include "client/dialogs/WindowDlgs.h"
#include "client/tests/snapshot.h"
#include "lib/classlib/tests/machine_fixture.h"
#include "platform/base/machine.h"
#include "platform/base/tests/test_user.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/message_sender.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/system_tables.h"

extern char** environ;

namespace {

using zeq::ui::ModalKind;

constexpr char kAdapter[] = "00:1A:7D:DA:71:0C";
constexpr char kPhone[] = "00:1A:7D:DA:71:0A";
constexpr DWORD kHandle = 0x77;

// Handles the thread's messages until the condition holds; false after a generous time.
template <typename Condition>
bool PumpUntil(Condition condition, std::chrono::milliseconds limit = kGenerous) {
    const auto end = std::chrono::steady_clock::now() + limit;
    MSG msg;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                return condition();
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The tray with its balloons and warnings recorded instead of shown.
class RecordingTray : public CTrayMainWnd {
public:
    explicit RecordingTray(LPCSTR commandLine) : CTrayMainWnd(nullptr, commandLine) {}
    BOOL ShowTrayBalloon(LPCSTR text, UINT) override {
        balloons.emplace_back(text);
        return TRUE;
    }
    int Warn(UiTextId text) override {
        warnings.push_back(text);
        return IDOK;
    }
    INT_PTR OnCopyData(WPARAM wParam, const COPYDATASTRUCT* data, BOOL trusted) override {
        zeq::ui::MessageSender sender;
        if (zeq::ui::SenderOfMessageInHand(&sender)) {
            senders.push_back(sender);
        }
        return CTrayMainWnd::OnCopyData(wParam, data, trusted);
    }
    std::vector<zeq::ui::MessageSender> senders;
    std::vector<std::string> balloons;
    std::vector<UiTextId> warnings;
};

// A window standing in for one of the client's dialogs or another program's window: it records
// the commands, redraw requests and registered messages it gets, and closes on IDCANCEL, clearing
// its registry slot.
struct Dialog {
    explicit Dialog(CDataPool::WindowSlot s) : slot(s) {}
    CDataPool::WindowSlot slot;
    HWND window = nullptr;
    std::vector<WPARAM> commands;
    std::vector<MSG> registered;
};
// What happened, in order, across the windows and the service end.
std::mutex g_eventLock;
std::vector<std::string> g_events;
void Event(const std::string& what) {
    std::lock_guard hold(g_eventLock);
    g_events.push_back(what);
}
std::vector<std::string> Events() {
    std::lock_guard hold(g_eventLock);
    return g_events;
}

LRESULT CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dialog = reinterpret_cast<Dialog*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (dialog == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    if (message >= 0xC000) {
        dialog->registered.push_back(MSG{window, message, wParam, lParam, 0, {}});
        return 0;
    }
    if (message == WM_COMMAND || message == WM_APP_RESYNCH) {
        dialog->commands.push_back(message == WM_COMMAND ? wParam : WM_APP_RESYNCH);
        if (message == WM_COMMAND && wParam == IDCANCEL) {
            Event("IDCANCEL to slot " + std::to_string(dialog->slot));
            DataPool().SetWindow(dialog->slot, nullptr);
            DestroyWindow(window);
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class TrayTest : public classlib_test::MachineFixture {
protected:
    void SetUp() override {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DialogProc;
        wc.lpszClassName = "TrayTestDialog";
        RegisterClassA(&wc);
    }
    void TearDown() override {
        ShowClientDlg(nullptr, TRUE);
        m_tray.reset();
        UnregisterClassA("TrayTestDialog", nullptr);
    }

    RecordingTray& StartTray(LPCSTR commandLine = "") {
        m_tray = std::make_unique<RecordingTray>(commandLine);
        EXPECT_TRUE(m_tray->Create());
        return *m_tray;
    }
    HWND Tray() const { return m_tray->GetOwnHwnd(); }
    void Open(Dialog& dialog) {
        dialog.window = CreateWindowExA(0, "TrayTestDialog", "", WS_POPUP, 0, 0, 10, 10, nullptr,
                                        nullptr, nullptr, nullptr);
        SetWindowLongPtrA(dialog.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dialog));
        DataPool().SetWindow(dialog.slot, dialog.window);
    }
    // A present adapter whose device handle the service gave.
    static CClientRecord* AddClient() {
        return DataPool().ClientList().AddOrUpdateDevice(kAdapter, kHandle);
    }

    std::unique_ptr<RecordingTray> m_tray;
};

// A service end that answers the start-up's questions: one adapter, one device in the habitat
// "Home" with one profile entry.
class AnsweringService : public ServiceEnd {
public:
    AnsweringService() {
        OnRecord([this](const PipePaket& request) {
            for (const PipePaket& answer : Answers(request.header.whatToDo)) {
                Send(answer);
            }
        });
    }

private:
    static std::vector<PipePaket> Answers(uint32_t code) {
        switch (code) {
            case ID_GET_WINPOS_REQ: return {DataRecord(ID_GET_WINPOS_CONF)};
            case ID_GET_ALL_CLIENT_DATA_REQ: return {ClientSet(kAdapter, "Home")};
            case ID_GET_AP_DATA_REQ: return {DeviceSet(kPhone, 0), DeviceHabitat(kPhone, "Home")};
            case ID_GET_ALL_HABITAT_DATA_REQ:
                return {HabitatSet("Home", 0), Member("Home", std::string(kPhone) + ";0", 0),
                        ProfileEntry("Home", kPhone)};
            case ID_GET_EXPERT_SETTINGS_REQ: return {DataRecord(ID_GET_EXPERT_SETTINGS_CONF)};
            case ID_SERVICE_STATUS_REQ: return {DataRecord(ID_SERVICE_STATUS_CONF, 0)};
            default: return {};
        }
    }
};

bool DetachSeen(ServiceEnd& service) {
    for (const PipePaket& record : service.WaitFor(0)) {
        if (record.header.whatToDo == ID_SERVICE_STATUS_REQ && PipeBody<ServiceStatusRequest>(record).detach == 1) {
            return true;
        }
    }
    return false;
}

TEST_F(TrayTest, TheStartUpMirrorsTheServiceAndTheInitDataActOnce) {
    // Room for the client window and the taskbar below it.
    zeq::ui::SetScreenSize(700, 460);
    AnsweringService service;
    StartTray("-1 -Velmor");
    ASSERT_TRUE(service.WaitForClient());
    ASSERT_TRUE(PumpUntil([] { return DataPool().ReceivedAllRegistryData() != FALSE; }));
    CDataPool& pool = DataPool();
    ASSERT_NE(pool.GetCurrentHabitat(), nullptr);
    EXPECT_STREQ(pool.GetCurrentHabitat()->GetName(), "Home");
    EXPECT_NE(pool.FindApByAddress(kPhone), nullptr);
    // The adapter arrives; the pool sends the tray its init data after the driver table.
    PipePaket arrived = MakePipePaket(ID_DEVICE_ARRIVED_IND);
    CBdAddress address;
    address.Parse(kAdapter);
    address.Get(arrived.call.address);
    arrived.call.deviceHandle = kHandle;
    ASSERT_TRUE(service.Send(arrived));
    ASSERT_TRUE(PumpUntil([] { return DataPool().GetClientAt(0) != nullptr && DataPool().GetClientAt(0)->GetDeviceHandle() == kHandle; }));

    SendMessageA(Tray(), WM_APP_INIT_DATA, 0, 0);
    EXPECT_TRUE(pool.IsVelmorMode());
    // "-1": the client window opens.
    ASSERT_TRUE(PumpUntil([&] { return pool.GetWindow(CDataPool::kClientWindow) != nullptr; }));
    const HWND clientWindow = pool.GetWindow(CDataPool::kClientWindow);
    // A second WM_APP+63 is not acted on: the window stays the one opened.
    pool.SetVelmorMode(FALSE);
    SendMessageA(Tray(), WM_APP_INIT_DATA, 0, 0);
    EXPECT_FALSE(pool.IsVelmorMode());
    EXPECT_EQ(pool.GetWindow(CDataPool::kClientWindow), clientWindow);
    // The adapter offers no profile yet: the window opens with that warning.
    EXPECT_EQ(m_tray->balloons, std::vector<std::string>{PoolText(15)});
    // The client window over the taskbar with the tray icon, as the user sees them.
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    const zeq::ui::test::TempFolder folder;
    const std::string shot = (folder.Path() / "kestrix_started.png").string();
    ASSERT_TRUE(zeq::ui::SaveScreenPng(shot));
    zeq::ui::test::ExpectGolden(shot, "kestrix_started.png", 200);
}

TEST_F(TrayTest, ChangingTheHabitatOpensTheClientWindowAndMakesItCurrent) {
    AnsweringService service;
    StartTray();
    ASSERT_TRUE(service.WaitForClient());
    ASSERT_TRUE(PumpUntil([] { return DataPool().ReceivedAllRegistryData() != FALSE; }));
    CDataPool& pool = DataPool();
    AddClient();
    auto* away = new CHabitat;
    away->SetName("Away");
    ASSERT_TRUE(pool.AddHabitat(away));
    CHabitat* home = pool.FindHabitatByName("Home");
    ASSERT_EQ(pool.GetCurrentHabitat(), home);
    const int index = pool.GetHabitatList()->GetCount() - 1;
    ASSERT_EQ(pool.GetHabitatAt(index), away);
    SendMessageA(Tray(), WM_COMMAND, CTrayMainWnd::kCmdHabitat + index, 0);
    EXPECT_EQ(pool.GetCurrentHabitat(), away);
    EXPECT_NE(pool.GetWindow(CDataPool::kClientWindow), nullptr);
    // A command beyond the habitats is no habitat change.
    SendMessageA(Tray(), WM_COMMAND, CTrayMainWnd::kCmdHabitat + index + 1, 0);
    EXPECT_EQ(pool.GetCurrentHabitat(), away);
    // The search dialog open: no change.
    Dialog search(CDataPool::kSearchDialog);
    Open(search);
    SendMessageA(Tray(), WM_COMMAND, CTrayMainWnd::kCmdHabitat, 0);
    EXPECT_EQ(pool.GetCurrentHabitat(), away);
}

TEST_F(TrayTest, AClosedClientWindowsObjectIsDeletedAfterItsWindow) {
    StartTray();
    const HWND first = ShowClientDlg(nullptr, FALSE);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ShowClientDlg(nullptr, FALSE), nullptr);  // one at a time
    SendMessageA(first, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(DataPool().GetWindow(CDataPool::kClientWindow), nullptr);
    // WM_APP+6, then 200 ms later the object goes: a new window may be opened.
    HWND second = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        second = ShowClientDlg(nullptr, FALSE);
        return second != nullptr;
    }));
    EXPECT_EQ(DataPool().GetWindow(CDataPool::kClientWindow), second);
}

TEST_F(TrayTest, TheClientWindowIsRefusedWithoutTheServiceOrItsData) {
    RecordingTray& tray = StartTray();
    SendMessageA(Tray(), WM_COMMAND, CTrayMainWnd::kCmdClientWindow, 0);
    ASSERT_EQ(tray.balloons, std::vector<std::string>{PoolText(14)});
    // A service end that never answers: the mailbox is connected, the data not complete.
    ServiceEnd service;
    ASSERT_TRUE(PumpUntil([] { return DataPool().IsPipeConnected() != FALSE; }));
    tray.balloons.clear();
    SendMessageA(Tray(), WM_COMMAND, CTrayMainWnd::kCmdClientWindow, 0);
    EXPECT_EQ(tray.balloons, std::vector<std::string>{PoolText(19)});
    EXPECT_EQ(DataPool().GetWindow(CDataPool::kClientWindow), nullptr);
}

// The menu as the popup menu call showed it: "text id:command:enabled" per entry, submenus in
// brackets.
std::string Describe(const std::vector<zeq::ui::MenuRecord>& menu) {
    std::string text;
    for (const auto& item : menu) {
        if (item.flags & MF_SEPARATOR) {
            text += "-|";
            continue;
        }
        text += item.text + ":" + std::to_string(item.id) + ((item.flags & MF_GRAYED) ? ":off" : ":on");
        if (item.flags & MF_CHECKED) {
            text += ":checked";
        }
        if (!item.submenu.empty()) {
            text += "[" + Describe(item.submenu) + "]";
        }
        text += "|";
    }
    return text;
}

TEST_F(TrayTest, TheMenuFollowsThePoolsState) {
    zeq::ui::ScriptedUi script;
    AnsweringService service;
    StartTray();
    const auto menu = [&] {
        script.Answer(ModalKind::PopupMenu, 0);
        SendMessageA(Tray(), WM_APP_TRAYICON, CTrayMainWnd::kTrayIconId, WM_RBUTTONUP);
        const auto calls = script.Calls();
        return calls.empty() ? std::string() : Describe(calls.back().menu);
    };
    const auto t = [](UiTextId id) { return std::string(PoolText(id)); };
    // Before the data: open, search and the habitats are off; version and exit are on.
    const std::string before = menu();
    EXPECT_EQ(before.substr(0, before.find('|')), t(35) + ":9104:off");
    EXPECT_NE(before.find(t(30) + ":9111:off"), std::string::npos) << before;
    EXPECT_NE(before.find(t(27) + ":9100:on|-|" + t(22) + ":100:on|"), std::string::npos) << before;

    ASSERT_TRUE(service.WaitForClient());
    ASSERT_TRUE(PumpUntil([] { return DataPool().ReceivedAllRegistryData() != FALSE; }));
    CClientRecord* client = AddClient();
    client->SetInt(kCpProfileMask, 0xFFFF);
    const std::string ready = menu();
    const std::string expected =
        t(35) + ":9104:on|-|" + t(26) + ":9101:off|" + t(28) + ":9105:on|-|" + t(215) + ":0:off|" +
        t(214) + ":0:off|-|" + t(30) + ":9111:on|-|" + t(25) + ":0:on[Home:9200:on:checked|-|" +
        t(24) + ":9103:on|]|-|" + t(27) + ":9100:on|-|" + t(22) + ":100:on|";
    EXPECT_EQ(ready, expected);
    // The search dialog open: no habitats, no exit.
    Dialog search(CDataPool::kSearchDialog);
    Open(search);
    const std::string searching = menu();
    EXPECT_NE(searching.find(t(25) + ":0:off"), std::string::npos) << searching;
    EXPECT_NE(searching.find(t(22) + ":100:off"), std::string::npos) << searching;
    SendMessageA(Tray(), WM_COMMAND, CTrayMainWnd::kCmdExit, 0);  // ignored while it is open
    EXPECT_TRUE(search.commands.empty());
    EXPECT_FALSE(DetachSeen(service));
}

TEST_F(TrayTest, ExitClosesOneWindowAPassThenDetaches) {
    ServiceEnd service;
    service.OnRecord([](const PipePaket& record) {
        if (record.header.whatToDo == ID_SERVICE_STATUS_REQ && PipeBody<ServiceStatusRequest>(record).detach == 1) {
            Event("detach");
        }
    });
    StartTray();
    ASSERT_TRUE(service.WaitForClient());
    Dialog version(CDataPool::kVersionDialog);
    Dialog client(CDataPool::kClientWindow);
    Open(version);
    Open(client);
    const auto start = std::chrono::steady_clock::now();
    SendMessageA(Tray(), WM_COMMAND, CTrayMainWnd::kCmdExit, 0);
    ASSERT_TRUE(PumpUntil([&] { return Events().size() == 3; }));
    // One window a pass, 200 ms apart, then the detach: at least 400 ms in all.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(390));
    const std::vector<std::string> expected = {
        "IDCANCEL to slot " + std::to_string(CDataPool::kVersionDialog),
        "IDCANCEL to slot " + std::to_string(CDataPool::kClientWindow), "detach"};
    EXPECT_EQ(Events(), expected);
    ASSERT_TRUE(PumpUntil([&] { return g_hTrayWnd.load() == nullptr; }));
    EXPECT_FALSE(DataPool().Pipe().IsConnected());
}

TEST_F(TrayTest, TheInstallClientsRequestIsAnsweredOnItsRepetition) {
    StartTray();
    Dialog installer(CDataPool::kInitSender);
    Open(installer);
    const HWND requester = installer.window;
    CTrayMainWnd& tray = *m_tray;
    // Another lParam: the message's number, the requester kept, no answer.
    EXPECT_EQ(SendMessageA(Tray(), tray.InitMessage(), reinterpret_cast<WPARAM>(requester), 1),
              static_cast<LRESULT>(tray.InitMessage()));
    EXPECT_EQ(DataPool().GetWindow(CDataPool::kInitSender), requester);
    DataPool().SetWindow(CDataPool::kInitSender, nullptr);
    // 272 before the data: no answer at first, then the repetition 2.5 s later answers.
    EXPECT_EQ(SendMessageA(Tray(), tray.InitMessage(), reinterpret_cast<WPARAM>(requester),
                           CTrayMainWnd::kInitRequest),
              static_cast<LRESULT>(tray.InitMessage()));
    EXPECT_TRUE(installer.registered.empty());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return !installer.registered.empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
    EXPECT_EQ(installer.registered[0].message, tray.InitCompleteMessage());
    EXPECT_EQ(installer.registered[0].lParam, 0);
    EXPECT_EQ(DataPool().GetWindow(CDataPool::kInitSender), nullptr);
    DestroyWindow(requester);
}

TEST_F(TrayTest, HandOversAreTakenOnlyWhenWellFormedFromThisUser) {
    RecordingTray& tray = StartTray();
    const std::vector<BYTE> block = BuildSendToBlock(6, "C:\\docs\\a.txt");
    COPYDATASTRUCT good{kSendToBlockType, static_cast<DWORD>(block.size()), const_cast<BYTE*>(block.data())};
    // One byte short: n reads one less, and the byte after that path is its last character.
    std::vector<BYTE> wrongLength(block.begin(), block.end() - 1);
    COPYDATASTRUCT bad{kSendToBlockType, static_cast<DWORD>(wrongLength.size()), wrongLength.data()};
    CDataPool& pool = DataPool();

    // Without a present adapter: text 75.
    EXPECT_EQ(tray.OnCopyData(kCopyDataWParam, &good, TRUE), 0);
    EXPECT_EQ(tray.warnings, std::vector<UiTextId>{75});
    AddClient();
    struct Case {
        WPARAM wParam;
        const COPYDATASTRUCT* data;
        BOOL trusted;
        INT_PTR result;
    };
    const Case refused[] = {
        {4712, &good, TRUE, 1},                // not the hand-over's wParam
        {kCopyDataWParam, nullptr, TRUE, 0},   // no data
        {kCopyDataWParam, &bad, TRUE, 0},      // the path not followed by its zero
        {kCopyDataWParam, &good, FALSE, 0},    // another user's process
    };
    for (const Case& c : refused) {
        EXPECT_EQ(tray.OnCopyData(c.wParam, c.data, c.trusted), c.result);
        EXPECT_TRUE(pool.IsSendToIdle());
    }
    // Through the window, from this process: taken, and the search asked for.
    EXPECT_EQ(SendMessageA(Tray(), WM_COPYDATA, kCopyDataWParam, reinterpret_cast<LPARAM>(&good)), 1);
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, Tray(), WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(msg.wParam, CTrayMainWnd::kCmdSearch);
    // A second job while the first waits: text 401, the first kept.
    const std::vector<BYTE> other = BuildSendToBlock(6, "C:\\b.txt");
    COPYDATASTRUCT second{kSendToBlockType, static_cast<DWORD>(other.size()), const_cast<BYTE*>(other.data())};
    EXPECT_EQ(tray.OnCopyData(kCopyDataWParam, &second, TRUE), 0);
    EXPECT_EQ(tray.warnings.back(), 401);
    CStr file;
    DWORD profile = 0;
    pool.TakeSendToJob(&file, &profile);
    EXPECT_STREQ(file.GetBuffer(), "C:\\docs\\a.txt");
    EXPECT_EQ(profile, 6u);
}

// A second start hands a file over while the client window's own search runs (the device tree's
// modal run in search mode, which never shows, owning the search dialog): the tray brings the
// client window forward, and the search stays in front of it, a click on its Cancel button
// reaching it.
TEST_F(TrayTest, TheSearchStaysInFrontOfTheClientWindowWhenAFileIsHandedOver) {
    const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};  // as the program does
    InitCommonControlsEx(&controls);
    AnsweringService service;
    StartTray();
    ASSERT_TRUE(service.WaitForClient());
    ASSERT_TRUE(PumpUntil([] { return DataPool().ReceivedAllRegistryData() != FALSE; }));
    CDataPool& pool = DataPool();
    AddClient();
    SendMessageA(Tray(), WM_COMMAND, CTrayMainWnd::kCmdClientWindow, 0);
    const HWND clientWindow = pool.GetWindow(CDataPool::kClientWindow);
    ASSERT_NE(clientWindow, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(clientWindow) != FALSE; }));
    PostMessageA(clientWindow, WM_COMMAND, CTrayMainWnd::kCmdSearch, 0);

    // The search runs inside the client window's command on this thread: the second start and
    // the user are another.
    struct Seen {
        bool shown = false;
        bool forward = false;
        bool inFront = false;
        bool cancelled = false;
    } seen;
    std::atomic<bool> done{false};
    std::thread user([&] {
        const auto until = std::chrono::steady_clock::now() + kGenerous;
        const auto wait = [&](auto condition) {
            while (!condition() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return condition();
        };
        HWND search = nullptr;
        seen.shown = wait([&] {
            search = pool.GetWindow(CDataPool::kSearchDialog);
            return search != nullptr && IsWindowVisible(search) != FALSE;
        });
        if (seen.shown) {
            // What the second start does: the running tray forward, then its block.
            SetForegroundWindow(Tray());
            const std::vector<BYTE> block = BuildSendToBlock(4, "C:\\note.txt");
            COPYDATASTRUCT job{kSendToBlockType, static_cast<DWORD>(block.size()), const_cast<BYTE*>(block.data())};
            SendMessageA(Tray(), WM_COPYDATA, kCopyDataWParam, reinterpret_cast<LPARAM>(&job));
            seen.forward = wait([&] { return GetForegroundWindow() == clientWindow; });
            const HWND cancel = GetDlgItem(search, IDCANCEL);
            RECT r{};
            GetWindowRect(cancel, &r);
            const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            const HWND under = WindowFromPoint(centre);
            seen.inFront = under == search || IsChild(search, under) != FALSE;
            zeq::ui::InjectClick(centre.x, centre.y);
            seen.cancelled = wait([&] { return IsWindow(search) == FALSE; });
            if (!seen.cancelled) {
                PostMessageA(search, WM_COMMAND, IDCANCEL, 0);
            }
        }
        done = true;
    });
    const bool ended = PumpUntil([&] { return done && pool.GetWindow(CDataPool::kDeviceTreeDialog) == nullptr; });
    user.join();
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(seen.forward);
    EXPECT_TRUE(seen.inFront);
    EXPECT_TRUE(seen.cancelled);
    EXPECT_TRUE(ended);
}

// Requests another user's program sends or posts (as the window port hands them in, naming their
// sender) are not acted on: the install client's request is not taken, a close does not close;
// this user's same request is.
TEST_F(TrayTest, RequestsOfAnotherUsersProgramAreNotActedOn) {
    StartTray();
    Dialog installer(CDataPool::kInitSender);
    Open(installer);
    DataPool().SetWindow(CDataPool::kInitSender, nullptr);
    const auto requester = reinterpret_cast<WPARAM>(installer.window);
    const UINT request = m_tray->InitMessage();
    std::atomic<bool> done{false};
    LRESULT sent = 0;
    std::thread other([&] {
        const zeq::ui::SenderScope asker = zeq::ui::AskerScope(zeq::ui::MessageSender{4242, 54321});
        sent = SendMessageA(Tray(), request, requester, 1);
        PostMessageA(Tray(), request, requester, 1);
        PostMessageA(Tray(), WM_CLOSE, 0, 0);
        PostMessageA(Tray(), WM_COMMAND, CTrayMainWnd::kCmdExit, 0);
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    other.join();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    EXPECT_NE(sent, static_cast<LRESULT>(request));
    EXPECT_EQ(DataPool().GetWindow(CDataPool::kInitSender), nullptr);
    EXPECT_TRUE(IsWindow(Tray()));
    EXPECT_EQ(SendMessageA(Tray(), request, requester, 1), static_cast<LRESULT>(request));
    EXPECT_EQ(DataPool().GetWindow(CDataPool::kInitSender), installer.window);
    DestroyWindow(installer.window);
}

TEST_F(TrayTest, StatusBalloonsByKind) {
    RecordingTray& tray = StartTray();
    CErrorText errors(DataPool().GetTextTable());
    char indication[512];
    std::snprintf(indication, sizeof indication, PoolText(18), errors.GetErrorText(0x6502));
    const struct {
        WPARAM kind;
        LPARAM code;
        std::vector<std::string> balloons;
    } cases[] = {
        {kStatusConnectFailed, 0x6502, {errors.GetErrorText(0x6502)}},
        {kStatusConnectFailed, 0, {}},
        {kStatusConnections, 0x6502, {indication}},
        {kStatusDisconnected, 0x6502, {errors.GetErrorText(0x6502)}},
        {kStatusDisconnected, 0, {}},  // the icon refreshed
        {kStatusClientInfo, 0x42, {"INFO CLIENT (0x42)"}},
        {kStatusConnectFailed, 0x670B, {}},  // never shown
        {kStatusClientInfo, 0x670B, {}},
        {3, 0x6502, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " code 0x" << std::hex << c.code);
        tray.balloons.clear();
        SendMessageA(Tray(), WM_APP_STATUS, c.kind, c.code);
        EXPECT_EQ(tray.balloons, c.balloons);
    }
}

TEST_F(TrayTest, SuspendIsAllowedAndResumeRedrawsTheClientWindowLater) {
    StartTray();
    Dialog client(CDataPool::kClientWindow);
    Open(client);
    EXPECT_EQ(SendMessageA(Tray(), WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), 0);
    const auto start = std::chrono::steady_clock::now();
    SendMessageA(Tray(), WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3400));
    ASSERT_TRUE(PumpUntil([&] { return !client.commands.empty(); }));
    EXPECT_EQ(client.commands, std::vector<WPARAM>{WM_APP_RESYNCH});
    DestroyWindow(client.window);
}

// The optional libraries: their stand-ins lie in a folder the tests name in ZEQ_DLL_PATH.
class OptionalDlls : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        ::setenv("ZEQ_DLL_PATH", TEST_MODULES_DIR, 1);
    }
    void TearDown() override {
        ::unsetenv("ZEQ_DLL_PATH");
        TrayTest::TearDown();
    }
};

TEST_F(OptionalDlls, AMissingFunctionLeavesTheOthersUsable) {
    CStackSelectDll stack;
    ASSERT_TRUE(stack.Load());
    EXPECT_FALSE(stack.Bind());  // IsMsStackActive is missing
    EXPECT_EQ(stack.InitStackSwitch(), 1);
    EXPECT_EQ(stack.IsMsStackActive(), 0);
    int active = 5;
    EXPECT_EQ(stack.GetActiveStack(&active), 1);
    EXPECT_EQ(active, 1);

    // The module held here too, so that its counts outlive the loader.
    HMODULE pinned = LoadLibraryA("pushgate.dll");
    ASSERT_NE(pinned, nullptr);
    ObexData data{};
    {
        CPushgateDll obex;
        ASSERT_TRUE(obex.Load());  // ObexInit once
        EXPECT_EQ(obex.SetObexData(&data, nullptr), 0);  // not in this library
        ASSERT_EQ(obex.GetObexData(&data), 1);
        EXPECT_EQ(data.pushClient, 1u);
        EXPECT_EQ(data.pushServer, 0u);
    }
    // ObexDeInit went with the object.
    auto* read = reinterpret_cast<int (*)(ObexData*)>(GetProcAddress(pinned, "GetObexData"));
    ASSERT_NE(read, nullptr);
    read(&data);
    EXPECT_EQ(data.pushClient, 1u);
    EXPECT_EQ(data.pushServer, 1u);
    FreeLibrary(pinned);
}

TEST_F(OptionalDlls, TwoLoadersShareOneSetOfFunctions) {
    CStackSelectDll first;
    CStackSelectDll second;
    ASSERT_TRUE(first.Load());
    ASSERT_TRUE(second.Load());
    first.Unload();
    EXPECT_EQ(second.InitStackSwitch(), 0);  // cleared for both
    int active = 5;
    EXPECT_EQ(second.GetActiveStack(&active), 0);
    EXPECT_EQ(active, -1);
}

// The real access library lies beside the programs, where every search ends: a library of that
// name without its functions stands for one that cannot serve.
TEST_F(OptionalDlls, ALibraryWithoutItsFunctionsAnswersZeroInEveryWrapper) {
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "pushgate-without-functions";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(TEST_MODULES_DIR) / "libstackselect.so", folder / "libpushgate.so",
                               std::filesystem::copy_options::overwrite_existing);
    ::setenv("ZEQ_DLL_PATH", folder.c_str(), 1);
    CPushgateDll obex;
    EXPECT_TRUE(obex.Load());
    EXPECT_FALSE(obex.Bind());
    ObexData data{};
    EXPECT_EQ(obex.GetObexData(&data), 0);
    EXPECT_EQ(obex.ObexInit(), 0);
    std::filesystem::remove_all(folder);
}

TEST_F(OptionalDlls, TheTrayOffersTheSwitchWhenTheLibraryFindsItsDevice) {
    zeq::ui::ScriptedUi script;
    StartTray();
    AddClient()->SetInt(kCpShowSwitchBox, 2);  // no question
    script.Answer(ModalKind::PopupMenu, 0);
    SendMessageA(Tray(), WM_APP_TRAYICON, CTrayMainWnd::kTrayIconId, WM_RBUTTONUP);
    const std::string menu = Describe(script.Calls().back().menu);
    // The system's stack is active: switching to it is off, back to the own stack on.
    const std::string stack = std::string(PoolText(418)) + ":9152:off|" + PoolText(419) + ":9153:on|-|";
    EXPECT_NE(menu.find(stack), std::string::npos) << menu;
    // Back to the own stack: the library is told.
    SendMessageA(Tray(), WM_COMMAND, CTrayMainWnd::kCmdOwnStack, 0);
    CStackSelectDll probe;
    ASSERT_TRUE(probe.Load());
    int active = -1;
    probe.GetActiveStack(&active);
    EXPECT_EQ(active, 0);
    // An adapter of a version below 0x2000 takes the offer back.
    DataPool().GetClientAt(0)->SetInt(kCpVersion, 0x1F00);
    SendMessageA(Tray(), WM_APP_CLIENT_INFO, 0, 0);
    script.Answer(ModalKind::PopupMenu, 0);
    SendMessageA(Tray(), WM_APP_TRAYICON, CTrayMainWnd::kTrayIconId, WM_RBUTTONUP);
    EXPECT_EQ(Describe(script.Calls().back().menu).find(PoolText(418)), std::string::npos);
}

// The program: a second start hands the first instance its file.
class ProgramTest : public TrayTest {
protected:
    // Runs Kestrix on this test's machine (as `user` when given) while this thread handles its
    // messages; its status.
    static int RunSecondStart(const std::vector<std::string>& arguments, pid_t* started = nullptr,
                              std::optional<std::pair<uid_t, gid_t>> user = std::nullopt) {
        std::vector<std::string> argv{KESTRIX_PATH, "--root", zeq::MachineRoot().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            return -1;
        }
        if (pid == 0) {
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 || ::setuid(user->first) != 0)) {
                ::_exit(90);
            }
            ::execve(args[0], args.data(), environ);
            ::_exit(91);
        }
        if (started != nullptr) {
            *started = pid;
        }
        int status = -1;
        if (!PumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        return status;
    }
};

TEST_F(ProgramTest, ASecondStartHandsOverItsFileAndEnds) {
    CClientApp first("", nullptr);
    ASSERT_TRUE(first.InitInstance());
    StartTray();
    AddClient();
    const struct {
        std::vector<std::string> arguments;
        bool handed;
    } cases[] = {
        {{"-search0", "C:\\a.txt"}, false},
        {{"-search16", "C:\\a.txt"}, false},
        {{"-search6"}, false},  // no file
        {{"-SEARCH6", "C:\\docs\\a.txt"}, true},
    };
    pid_t second = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        EXPECT_EQ(RunSecondStart(c.arguments, &second), 0);
        EXPECT_EQ(DataPool().IsSendToIdle() == FALSE, c.handed);
    }
    // The block came from the last start's process, of this user.
    ASSERT_EQ(m_tray->senders.size(), 1u);
    EXPECT_EQ(m_tray->senders[0].processId, static_cast<DWORD>(second));
    EXPECT_EQ(m_tray->senders[0].user, ::geteuid());
    CStr file;
    DWORD profile = 0;
    DataPool().TakeSendToJob(&file, &profile);
    EXPECT_STREQ(file.GetBuffer(), "C:\\docs\\a.txt");
    EXPECT_EQ(profile, 6u);
}

// Another user's start finds the running instance (the machine's one lock, at the system host)
// and ends; its hand-over reaches the tray named as that user's and is refused.
TEST_F(ProgramTest, AnotherUsersStartFindsTheRunningInstanceAndItsHandOverIsRefused) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    ::chmod(zeq::MachineRoot().c_str(), 0755);
    zeq::syshost::test::HostProcess host(zeq::MachineRoot(), {}, {}, false);
    ASSERT_TRUE(host.Running());
    CClientApp first("", nullptr);
    ASSERT_TRUE(first.InitInstance());
    StartTray();
    AddClient();
    EXPECT_EQ(RunSecondStart({"-search6", "C:\\docs\\a.txt"}, nullptr, user), 0);
    EXPECT_TRUE(DataPool().IsSendToIdle());
    ASSERT_EQ(m_tray->senders.size(), 1u);
    EXPECT_EQ(m_tray->senders[0].user, user->first);
}

TEST_F(ProgramTest, TheFirstInstanceStoresAValidJobOnly) {
    {
        CClientApp wrong("-search16 C:\\x.txt", nullptr);
        ASSERT_TRUE(wrong.InitInstance());
        EXPECT_TRUE(DataPool().IsSendToIdle());
    }
    CClientApp app("-search6 C:\\x y.txt", nullptr);
    ASSERT_TRUE(app.InitInstance());
    CStr file;
    DWORD profile = 0;
    DataPool().TakeSendToJob(&file, &profile);
    EXPECT_STREQ(file.GetBuffer(), "C:\\x y.txt");
    EXPECT_EQ(profile, 6u);
    CClientApp second("", nullptr);
    EXPECT_FALSE(second.InitInstance());  // the first one runs
}

}  // namespace
