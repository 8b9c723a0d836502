// The client window against a scripted service end of the mailbox: paging and its arrows, the
// texts in place of the list, the statistics requests while connections exist, the link quality
// of a statistics answer, the slot actions, the four menus over record states, their commands
// to records, and the window's object outliving a handler whose modal run outlasted the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/DisplayCtrl.h"
#include "client/core/BtInfo.h"
#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/core/PoolMessages.h"
#include "client/core/TrayWindow.h"
#include "client/dialogs/ClientDlg.h"
#include "client/dialogs/WindowDlgs.h"
#include "client/dialogs/tests/dialog_fixture.h"
#include "client/dialogs/tests/numbered_device.h"
#include "client/tests/snapshot.h"
#include "platform/base/clock.h"
#include "platform/ui/scripted_ui.h"

namespace {

using namespace dialogs_test;
using zeq::ui::MenuRecord;
using zeq::ui::ModalKind;
using zeq::ui::ScriptedUi;

// The paging rule over entry counts, first visible entries and pending entries.
TEST(ClientWindowPaging, TheFirstVisibleEntryFollowsCountAndPendingEntry) {
    struct Case {
        int count, first, pending, expected;
    };
    const Case cases[] = {
        {3, 0, -1, 0},  {3, 2, -1, 0},  {3, 0, 2, 0},   // four or fewer: always 0
        {5, 0, -1, 0},  {5, 1, -1, 1},  {5, 3, -1, 1},  // f + 4 > n moves back to n - 4
        {9, 0, 6, 3},   {9, 0, 3, 0},   {9, 5, 6, 5},   // p within f .. f + 2 stays
        {9, 5, 2, 0},   {9, 4, 8, 5},   {9, 7, -1, 5},  // p before f; p last; removals
        {9, 0, 9, 0},   {9, 2, 40, 2},  {5, 4, 4, 1},   // p at or beyond n counts as none
        {0, 3, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextFirstVisible(c.count, c.first, c.pending), c.expected)
            << "n " << c.count << " f " << c.first << " p " << c.pending;
    }
}

// A menu as one line per entry: "text #id" with " off", " default", " checked"; a submenu's
// entries follow its header indented; "---" a separator.
void Describe(const std::vector<MenuRecord>& menu, const std::string& indent, std::vector<std::string>& out) {
    for (const MenuRecord& entry : menu) {
        if ((entry.flags & MF_SEPARATOR) != 0) {
            out.push_back(indent + "---");
            continue;
        }
        std::string line = indent + entry.text;
        if (entry.id != 0 && (entry.flags & MF_POPUP) == 0) {
            line += " #" + std::to_string(entry.id);
        }
        line += (entry.flags & MF_GRAYED) != 0 ? " off" : "";
        line += entry.isDefault ? " default" : "";
        line += (entry.flags & MF_CHECKED) != 0 ? " checked" : "";
        out.push_back(line);
        Describe(entry.submenu, indent + "  ", out);
    }
}

std::vector<std::string> Described(const std::vector<MenuRecord>& menu) {
    std::vector<std::string> out;
    Describe(menu, "", out);
    return out;
}

std::string T(UiTextId id) { return PoolText(id); }

class ClientWindowTest : public zeq::ui::test::UiTest {
protected:
    static constexpr DWORD kDeviceHandle = 0x5A;

    static void SetUpTestSuite() { s_service = OpenServiceEnd(); }
    static void TearDownTestSuite() { CloseServiceEnd(s_service); }
    void SetUp() override {
        UiTest::SetUp();
        CDataPool& pool = DataPool();
        pool.CreateTextTable(1, 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return pool.IsPipeConnected() != FALSE; }));
        m_client = pool.ClientList().AddOrUpdateDevice("00:AA:BB:CC:DD:EE", kDeviceHandle);
        m_client->SetText(kCpName, "Desk");
        m_client->SetInt(kCpProfileMask, 0x0F);
        m_home = NewHabitat("Home");
        pool.SetCurrentHabitat(m_home);
        Sent();
    }
    void TearDown() override {
        ShowClientDlg(nullptr, TRUE);
        EmptyPool();
        UiTest::TearDown();
    }
    CApRecord* AddDevice(int i, const std::vector<std::pair<DWORD, const char*>>& slots = {}) {
        return AddNumberedDevice(*m_home, i, slots);
    }
    void AddDevices(int count) {
        for (int i = 0; i < count; ++i) {
            AddDevice(i);
        }
    }
    HWND Open() {
        m_window = ShowClientDlg(nullptr, FALSE);
        EXPECT_NE(m_window, nullptr);
        zeq::ui::test::PumpPending();
        return m_window;
    }
    CClientDlg* Dialog() const {
        return static_cast<CClientDlg*>(
            reinterpret_cast<CBaseDialog*>(GetWindowLongPtrA(m_window, GWLP_USERDATA)));
    }
    void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        PostMessageA(m_window, message, wParam, lParam);
        zeq::ui::test::PumpPending();
    }
    std::string RowName(int slot) const { return Dialog()->Display()->GetRow(slot).m_text1.GetBuffer(); }
    static std::vector<DWORD> Sent() {
        std::vector<DWORD> codes;
        for (const PipePaket& r : s_service->AllBefore(DataPool().Pipe())) {
            codes.push_back(r.header.whatToDo);
        }
        return codes;
    }
    static void SetSpecials(const char* value) {
        WritePrivateProfileStringA("Settings", "Specials", value, DataPool().GetIniPath());
    }
    // The menu a click or command shows, with nothing chosen, described.
    std::vector<std::string> MenuOf(UINT message, WPARAM wParam = CClientDlg::kClick) {
        ScriptedUi script;
        script.Answer(ModalKind::PopupMenu, 0);
        Post(message, wParam);
        const auto calls = script.Calls();
        return calls.size() == 1 ? Described(calls[0].menu) : std::vector<std::string>{"no menu"};
    }
    // Chooses `command` in the menu the message opens.
    void Choose(UINT message, UINT command) {
        ScriptedUi script;
        script.Answer(ModalKind::PopupMenu, command);
        Post(message, CClientDlg::kClick);
        zeq::ui::test::PumpPending();
    }

    static inline ServiceEnd* s_service = nullptr;
    CClientRecord* m_client = nullptr;
    CHabitat* m_home = nullptr;
    HWND m_window = nullptr;
};

// Five entries: one scroll down shows entries 1-4; a further one keeps them; up goes back.
// A pending entry beyond the four scrolls it in; removals move the first entry back.
TEST_F(ClientWindowTest, PagingFollowsScrollsPendingEntriesAndRemovals) {
    AddDevices(5);
    Open();
    ASSERT_EQ(Dialog()->Display()->GetVisibleRows(), 4);
    EXPECT_EQ(RowName(0), "Device 0");
    Post(CClientDlg::kScrollDown);
    EXPECT_EQ(Dialog()->GetFirstVisible(), 1);
    EXPECT_EQ(RowName(0), "Device 1");
    EXPECT_EQ(RowName(3), "Device 4");
    Post(CClientDlg::kScrollDown);
    EXPECT_EQ(Dialog()->GetFirstVisible(), 1);
    Post(CClientDlg::kScrollUp);
    Post(CClientDlg::kScrollUp);
    EXPECT_EQ(Dialog()->GetFirstVisible(), 0);

    for (int i = 5; i < 9; ++i) {
        AddDevice(i);
    }
    m_home->SetValue(6);
    Post(WM_APP_RESYNCH, 0, 1);
    EXPECT_EQ(Dialog()->GetFirstVisible(), 3);
    EXPECT_EQ(RowName(3), "Device 6");
    EXPECT_EQ(m_home->GetValue(), 0xFFFFFFFFu);
    // Entries 5-8 go: the first entry moves back to count - 4.
    for (int i = 0; i < 4; ++i) {
        m_home->DeleteDeviceAt(5);
    }
    Post(WM_APP_RESYNCH, 0, 1);
    EXPECT_EQ(Dialog()->GetFirstVisible(), 1);
    EXPECT_EQ(RowName(3), "Device 4");
    // The tray's saving and restoring of the first entry.
    EXPECT_EQ(SendMessageA(m_window, WM_APP_GET_FIRST_VISIBLE, 0, 0), 1);
}

// Four of five devices with their connections, qualities and the arrows, as the user sees them.
TEST_F(ClientWindowTest, FourSlotsWithArrowsMatchTheirGoldenPicture) {
    CApRecord* phone = AddDevice(0, {{1, "CIP"}});
    phone->SetText(kRpComment, "Office phone");
    phone->SetProfileValue(kRpConnectionHandle, 0, 0x44);
    phone->SetInt(kRpConnectedProfiles, 0x1);
    phone->SetInt(kRpLinkQuality, 200);
    phone->SetHasConnected(1);
    CApRecord* laptop = AddDevice(1, {{3, "Network"}, {4, "Serial"}});
    laptop->SetProfileValue(kRpConnectionHandle, 0, 0x45);
    laptop->SetProfileValue(kRpConnectionHandle, 1, 0x46);
    laptop->SetInt(kRpConnectedProfiles, 0x4 | 0x8);
    laptop->SetInt(kRpLinkQuality, 120);
    laptop->SetHasConnected(1);
    for (int i = 2; i < 5; ++i) {
        AddDevice(i);
    }
    Open();
    zeq::ui::test::PumpPending();
    client_test::ExpectWindowMatchesGolden(m_window, "client_window_four_slots.png", 200);
    EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrA(m_window, GCLP_HICON)),  // the task bar's
              LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(283)));
}

// The wheel scrolls only while more entries exist than slots.
// A connection's animation runs its chain: the left clip, then the left looping while the right
// clip plays, the right clip's end starting the left one again. The stops the chain's own
// changes cause are not taken as clips that ended (they recursed until the stack ran out).
WNDPROC g_displayProc = nullptr;
HWND g_rightClip = nullptr;
int g_rightStops = 0;
LRESULT CALLBACK CountingDisplayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && HIWORD(wParam) == ACN_STOP && reinterpret_cast<HWND>(lParam) == g_rightClip) {
        ++g_rightStops;
    }
    return CallWindowProcA(g_displayProc, window, message, wParam, lParam);
}

TEST_F(ClientWindowTest, TheConnectionAnimationRunsItsChainRoundAgain) {
    const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_ANIMATE_CLASS};
    InitCommonControlsEx(&controls);
    AddDevice(0, {{4, "Serial"}});
    Open();
    Dialog()->Display()->StartAnimation(0, 0);
    // The clips' windows, the right one made first; their parent hears of their stops.
    std::vector<HWND> windows;
    EnumChildWindows(
        m_window,
        [](HWND child, LPARAM found) {
            reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    HWND display = nullptr;
    for (const HWND window : windows) {
        if ((g_rightClip = FindWindowExA(window, nullptr, ANIMATE_CLASSA, nullptr)) != nullptr) {
            display = window;
            break;
        }
    }
    ASSERT_NE(display, nullptr);
    g_rightStops = 0;
    g_displayProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(display, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingDisplayProc)));
    // Twice round: each time the right clip's end and the end of its rewind to the first frame.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    MSG msg;
    while (g_rightStops < 4 && std::chrono::steady_clock::now() < end) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(g_rightStops, 4);
    Dialog()->Display()->StopAnimation(0);
    SetWindowLongPtrA(display, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_displayProc));
}

TEST_F(ClientWindowTest, TheWheelScrollsOnlyBeyondFourEntries) {
    AddDevices(4);
    Open();
    Post(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)));
    EXPECT_EQ(Dialog()->GetFirstVisible(), 0);
    AddDevice(4);
    Post(WM_APP_RESYNCH, 0, 1);
    Post(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)));
    EXPECT_EQ(Dialog()->GetFirstVisible(), 1);
    Post(WM_MOUSEWHEEL, MAKEWPARAM(0, 120));
    EXPECT_EQ(Dialog()->GetFirstVisible(), 0);
}

// The texts in place of the list: no entries, no profile drivers, no habitat, no client.
TEST_F(ClientWindowTest, TextsReplaceTheListWhileSomethingIsMissing) {
    Open();
    EXPECT_TRUE(Dialog()->Display()->IsMessageMode());  // no entries
    AddDevice(0);
    Post(WM_APP_RESYNCH, 0, 1);
    EXPECT_FALSE(Dialog()->Display()->IsMessageMode());
    m_client->SetInt(kCpProfileMask, 0);
    Post(WM_APP_RESYNCH, 0, 0);
    EXPECT_TRUE(Dialog()->Display()->IsMessageMode());  // no profile drivers
    m_client->SetInt(kCpProfileMask, 0x0F);
    Post(WM_APP_RESYNCH, 0, 0);
    EXPECT_FALSE(Dialog()->Display()->IsMessageMode());
    EXPECT_EQ(Text(m_window), T(1) + "- Home");
    DataPool().GetHabitatList()->SetCurrent(nullptr);
    Post(WM_APP_RESYNCH, 0, 0);
    EXPECT_TRUE(Dialog()->Display()->IsMessageMode());  // no habitat
}

// While connections exist the window asks for both ends' statistics of every connected device
// every InfoTimer period; a management disconnect stops it, so does the last connection's end.
TEST_F(ClientWindowTest, StatisticsAreAskedForWhileConnectionsExist) {
    zeq::ScopedVirtualClock clock;
    CApRecord* phone = AddDevice(0, {{1, "CIP"}});
    AddDevice(1, {{1, "CIP"}});  // not connected
    phone->SetProfileValue(kRpConnectionHandle, 0, 0x44);
    Open();
    EXPECT_FALSE(Dialog()->IsInfoTimerRunning());
    m_client->SetInt(kCpPoolValue, 1);
    Post(WM_APP_RESYNCH, 0, 0);
    EXPECT_TRUE(Dialog()->IsInfoTimerRunning());
    EXPECT_EQ(Sent(), (std::vector<DWORD>{ID_STATISTIC_CLIENT_REQ, ID_STATISTIC_REMOTE_REQ}));
    (*clock).AdvanceMs(CClientDlg::kDefaultInfoPeriod);
    zeq::ui::test::PumpPending();
    EXPECT_EQ(Sent(), (std::vector<DWORD>{ID_STATISTIC_CLIENT_REQ, ID_STATISTIC_REMOTE_REQ}));

    std::vector<BYTE> record(CDataPool::kForwardedSize);
    const DWORD code = ID_MANAGEMENT_DISCONNECT_IND;
    std::memcpy(record.data(), &code, 4);
    DataPool().ForwardPaket(code, record.data());
    zeq::ui::test::PumpPending();
    EXPECT_FALSE(Dialog()->IsInfoTimerRunning());
    (*clock).AdvanceMs(3 * CClientDlg::kDefaultInfoPeriod);
    zeq::ui::test::PumpPending();
    EXPECT_TRUE(Sent().empty());
}

// A statistics answer (code 34) sets the link quality of the device holding its connection and
// shows it in the device's slot; a failed answer or handle 0 changes nothing.
TEST_F(ClientWindowTest, AStatisticsAnswerShowsTheLinkQualityInItsSlot) {
    AddDevice(0);
    CApRecord* phone = AddDevice(1, {{1, "CIP"}});
    phone->SetProfileValue(kRpConnectionHandle, 0, 0x44);
    Open();
    auto answer = [](DWORD result, DWORD handle, DWORD quality) {
        std::vector<BYTE> record(CDataPool::kForwardedSize);
        const DWORD code = ID_STATISTIC_CLIENT_CONF;
        std::memcpy(record.data(), &code, 4);
        std::memcpy(record.data() + 4, &result, 4);
        std::memcpy(record.data() + 24, &handle, 4);
        std::memcpy(record.data() + 40, &quality, 4);
        DataPool().ForwardPaket(code, record.data());
        zeq::ui::test::PumpPending();
    };
    answer(0, 0x44, 180);
    EXPECT_EQ(phone->GetInt(kRpLinkQuality), 180u);
    EXPECT_EQ(Dialog()->Display()->GetRow(1).m_connectionState, 180);
    answer(12, 0x44, 0);  // failed: no block
    answer(0, 0, 7);      // no connection
    EXPECT_EQ(phone->GetInt(kRpLinkQuality), 180u);
    EXPECT_EQ(Dialog()->Display()->GetRow(1).m_connectionState, 180);
}

// A left click opens the device's menu unless Specials holds a 1 (then its property sheet);
// the first click after a menu only clears the menu's state.
TEST_F(ClientWindowTest, SlotActionsFollowSpecialsAndAPendingMenu) {
    AddDevice(0);
    Open();
    for (const char* specials : {"", "0", "2"}) {
        SetSpecials(specials);
        EXPECT_NE(MenuOf(CClientDlg::kApClick), std::vector<std::string>{"no menu"}) << specials;
        ASSERT_TRUE(Dialog()->IsMenuPending());
        EXPECT_EQ(MenuOf(CClientDlg::kApClick), std::vector<std::string>{"no menu"}) << specials;
        EXPECT_FALSE(Dialog()->IsMenuPending());
    }
    for (const char* specials : {"1", "01"}) {
        SetSpecials(specials);
        // The sheet runs modally inside the click: closed once it shows.
        std::thread closer([] {
            HWND sheet = nullptr;
            EXPECT_TRUE(WaitUntil([&] {
                sheet = DataPool().GetWindow(CDataPool::kRemoteSheet);
                return sheet != nullptr && IsWindowVisible(sheet);
            }));
            PostMessageA(sheet, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(MenuOf(CClientDlg::kApClick), std::vector<std::string>{"no menu"}) << specials;
        closer.join();
    }
    // The right click opens the menu whatever Specials says.
    EXPECT_NE(MenuOf(CClientDlg::kApClick, CClientDlg::kRightClick), std::vector<std::string>{"no menu"});
}

// The local device menu: the locations with the current one checked and "Manage Locations" the
// submenu's default; "Clear All" only with connections.
TEST_F(ClientWindowTest, TheLocalMenuListsTheLocations) {
    NewHabitat("Office");
    NewHabitat("Car");
    AddDevice(0);
    Open();
    const std::vector<std::string> expected = {
        T(29) + " #9147 default", "---", T(26) + " #9101 off", T(28) + " #9105 off", "---",
        T(30) + " #9111", "---", T(25), "  Home #9200 checked", "  Office #9201", "  Car #9202",
        "  ---", "  " + T(24) + " #9103 default"};
    EXPECT_EQ(MenuOf(CClientDlg::kLocalClick), expected);
    // Without an adapter: the notice instead of a menu (after a click that ends the menu's state).
    Post(CClientDlg::kScrollUp);
    m_client = DataPool().ClientList().AddOrUpdateDevice("00:AA:BB:CC:DD:EE", 0);
    ScriptedUi script;
    script.Answer(ModalKind::MessageBox, IDOK);
    Post(CClientDlg::kLocalClick, CClientDlg::kRightClick);
    ASSERT_EQ(script.Calls().size(), 1u);
    EXPECT_EQ(script.Calls()[0].kind, ModalKind::MessageBox);
    EXPECT_EQ(script.Calls()[0].text, T(75));
}

// The connection menu offers a profile only when both masks (and the habitat) allow it and no
// slot of the same profile is connected; connected slots are offered for clearing.
TEST_F(ClientWindowTest, TheConnectionMenuOffersWhatBothEndsAllow) {
    CBtInfo info;
    auto longText = [&](DWORD profile) {
        return T(static_cast<UiTextId>(info.StoreIdLongTextId(info.ProfileIndexToStoreId(static_cast<int>(profile)), 0xFFFF)));
    };
    // Slots 0 and 1 the same profile, slot 0 connected; slot 2 a network profile; slot 3 fax,
    // which the client lacks.
    CApRecord* phone = AddDevice(0, {{1, "Line A"}, {1, "Line B"}, {3, "Net"}, {5, "Fax"}});
    phone->SetProfileValue(kRpConnectionHandle, 0, 0x44);
    phone->SetInt(kRpConnectedProfiles, 0x1);
    phone->SetHasConnected(1);
    Open();
    const std::vector<std::string> expected = {
        T(29) + " #9141 default", "---", T(36), "  " + T(38) + " #9122 default",
        "  " + longText(3) + " - Net #8002", T(37), "  " + T(38) + " #9131 default",
        "  " + longText(1) + " - Line A #8101"};
    EXPECT_EQ(MenuOf(CClientDlg::kConnectionClick), expected);
    // A device supporting nothing the client has: "Connect with..." is off.
    CApRecord* fax = AddDevice(1, {{5, "Fax"}});
    Post(WM_APP_RESYNCH, 0, 1);
    (void)fax;
    Post(CClientDlg::kScrollUp);  // ends the last menu's state
    const auto menu = MenuOf(CClientDlg::kConnectionClick + 1);
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(menu[2], T(36) + " off");
    EXPECT_EQ(menu[4], T(37) + " off");
}

// The connection menu as the user sees it, "Connect with..." opened from the keyboard: the keys
// and the picture come from a timer, which the menu's loop runs once its input is handled.
struct SubmenuPicture {
    int ticks = 0;
    RECT area{};  // the client window and both popups
    bool taken = false;
};
SubmenuPicture g_picture;
std::string g_shot;

std::vector<HWND> OpenPopups() {
    std::vector<HWND> popups;
    for (HWND w = FindWindowExA(nullptr, nullptr, "#32768", nullptr); w != nullptr;
         w = FindWindowExA(nullptr, w, "#32768", nullptr)) {
        popups.push_back(w);
    }
    return popups;
}

void CALLBACK TakeSubmenuPicture(HWND, UINT, UINT_PTR timer, DWORD) {
    if (g_picture.ticks++ == 0) {
        for (const BYTE key : {VK_DOWN, VK_DOWN, VK_RIGHT}) {  // past Properties to the submenu
            Key(key);
        }
        return;
    }
    const std::vector<HWND> popups = OpenPopups();
    if (popups.size() < 2 && g_picture.ticks < 400) {
        return;
    }
    KillTimer(nullptr, timer);
    for (const HWND popup : popups) {
        RECT r{};
        GetWindowRect(popup, &r);
        RECT& a = g_picture.area;
        a = RECT{std::min(a.left, r.left), std::min(a.top, r.top), std::max(a.right, r.right),
                 std::max(a.bottom, r.bottom)};
    }
    g_picture.taken = popups.size() == 2 && zeq::ui::SaveScreenPng(g_shot);
    Key(VK_ESCAPE);
    Key(VK_ESCAPE);
}

TEST_F(ClientWindowTest, TheConnectionMenuWithItsSubmenuOpenMatchesItsGoldenPicture) {
    AddDevice(0, {{1, "Line"}, {4, "Serial"}});
    Open();
    GetWindowRect(m_window, &g_picture.area);
    zeq::ui::InjectMouseMove(g_picture.area.left + 345, g_picture.area.top + 216);  // the slot
    const zeq::ui::test::TempFolder folder;
    g_shot = (folder.Path() / "screen.png").string();
    g_picture = SubmenuPicture{0, g_picture.area, false};
    SetTimer(nullptr, 0, 50, TakeSubmenuPicture);
    Post(CClientDlg::kConnectionClick, CClientDlg::kClick);  // returns once the menu closed
    ASSERT_TRUE(g_picture.taken);
    const RECT& a = g_picture.area;
    const std::string name = "client_window_connection_submenu.png";
    const std::string picture = (folder.Path() / name).string();
    ASSERT_EQ(zeq::ui::test::Shell("convert '" + g_shot + "' -crop " + std::to_string(a.right - a.left) + "x" +
                                   std::to_string(a.bottom - a.top) + "+" + std::to_string(a.left) + "+" +
                                   std::to_string(a.top) + " +repage '" + picture + "'"),
              0);
    zeq::ui::test::ExpectGolden(picture, name, 200);
    EXPECT_TRUE(OpenPopups().empty());
}

// The device menu with the PAN service inactive: both PAN submenus off, no peers.
TEST_F(ClientWindowTest, TheDeviceMenuWithoutPan) {
    AddDevice(0);
    Open();
    const std::vector<std::string> expected = {
        T(29) + " #9148 default", T(31) + " #9112", T(158) + " #9150", "---", T(30) + " #9111", "---",
        T(215) + " off", T(214) + " off", T(218) + " #9146 off"};
    EXPECT_EQ(MenuOf(CClientDlg::kApClick, CClientDlg::kRightClick), expected);
    EXPECT_EQ(Dialog()->GetMenuAp(), m_home->DeviceAt(0));
}

// Commands to records: connect one slot or all, clear one slot or all, and commands naming no
// slot or no habitat send nothing.
TEST_F(ClientWindowTest, MenuCommandsBecomeServiceRequests) {
    CApRecord* phone = AddDevice(0, {{1, "Line"}, {3, "Net"}});
    Open();
    struct Case {
        UINT command;
        std::vector<DWORD> sent;
    };
    const Case cases[] = {
        {CClientDlg::kCmdConnectSlot + 1, {ID_PROFILE_CONNECT_REQ, ID_SET_AP_DATA_REQ}},
        {CClientDlg::kCmdConnectSlot + 50, {}},
        {CClientDlg::kCmdConnectSlot + 100, {}},  // 8100: neither connect nor disconnect
        {CClientDlg::kCmdDisconnectSlot + 0, {ID_PROFILE_DISCONNECT_REQ}},
        {CClientDlg::kCmdDisconnectSlot + 40, {}},
        {CClientDlg::kCmdConnectAll, {ID_PROFILE_CONNECT_REQ, ID_PROFILE_CONNECT_REQ, ID_SET_AP_DATA_REQ}},
    };
    // Each command as the connection menu of the device had sent it.
    for (const Case& c : cases) {
        phone->SetProfileValue(kRpConnectionHandle, 0, 0);
        phone->SetProfileValue(kRpConnectionHandle, 1, 0);
        MenuOf(CClientDlg::kConnectionClick);
        ASSERT_EQ(Dialog()->GetMenuAp(), phone);
        Post(WM_COMMAND, c.command);
        EXPECT_EQ(Sent(), c.sent) << c.command;
    }
    // Clearing all: a request per connected slot, the device then disconnecting.
    phone->SetProfileValue(kRpConnectionHandle, 0, 0x44);
    phone->SetProfileValue(kRpConnectionHandle, 1, 0x45);
    phone->SetHasConnected(1);
    Choose(CClientDlg::kConnectionClick, CClientDlg::kCmdClearDevice);
    EXPECT_EQ(Sent(), (std::vector<DWORD>{ID_PROFILE_DISCONNECT_REQ, ID_PROFILE_DISCONNECT_REQ}));
    EXPECT_EQ(phone->HasConnectedProfile(), 2);
    // 9101 clears every device of the habitat.
    Post(WM_COMMAND, CClientDlg::kCmdClearAll);
    EXPECT_EQ(Sent(), (std::vector<DWORD>{ID_PROFILE_DISCONNECT_REQ, ID_PROFILE_DISCONNECT_REQ}));
}

// A command acting on the menu's device without one only beeps; a location beyond the list is
// not forwarded.
TEST_F(ClientWindowTest, CommandsWithoutTheirObjectDoNothing) {
    AddDevice(0, {{1, "Line"}});
    Open();
    for (const UINT command : {CClientDlg::kCmdConnectSlot, CClientDlg::kCmdConnectAll,
                               CClientDlg::kCmdHabitat + 1, CClientDlg::kCmdPanInternet + 12}) {
        Post(WM_COMMAND, command);
        EXPECT_TRUE(Sent().empty()) << command;
    }
}

// The tray deletes the window's object while a verification begun from the device menu still
// runs inside the window's handler: the window goes at once, the object once the handler has
// returned (a use after free otherwise, which the sanitized build reports).
TEST_F(ClientWindowTest, TheObjectOutlivesAVerificationTheTrayEndsTheWindowDuring) {
    AddDevice(0);
    Open();
    // A window of this thread whose message deletes the client window as the tray's exit does.
    static constexpr char kClass[] = "ClientWindowTestExit";
    WNDCLASSA exitClass{};
    exitClass.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_APP) {
            ShowClientDlg(nullptr, TRUE);
            return 0;
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    };
    exitClass.lpszClassName = kClass;
    RegisterClassA(&exitClass);
    const HWND exit = Keep(CreateWindowExA(0, kClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    // The service: once the verification started, the tray's exit; a stop is confirmed.
    s_service->OnRecord([exit](const PipePaket& record) {
        if (record.header.whatToDo == ID_START_VERIFY_REQ) {
            PostMessageA(exit, WM_APP, 0, 0);
        } else if (record.header.whatToDo == ID_STOP_VERIFY_REQ) {
            s_service->Send(MakePipePaket(ID_STOP_VERIFY_CONF));
        }
    });
    const HWND first = m_window;
    Choose(CClientDlg::kApClick, CClientDlg::kCmdVerify);
    s_service->OnRecord(nullptr);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(DataPool().GetWindow(CDataPool::kClientWindow), nullptr);
    const std::vector<DWORD> sent = Sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), ID_START_VERIFY_REQ), sent.end());
    // The object went with the handler: a new window opens.
    EXPECT_NE(ShowClientDlg(nullptr, FALSE), nullptr);
}

}  // namespace
