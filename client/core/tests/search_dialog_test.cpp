// The device search dialog against a scripted service end of the mailbox: the search, the found
// devices listed once, the stop that starts the verification of the new rows, the verification's
// answers, the close while a step runs, the address entered by hand, the profile filter and the
// choice handed to the owner. The dialog runs on a thread of its own, as on the tray's; its
// timers run on a virtual clock, so nothing ends by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/core/SearchDlg.h"
#include "client/core/tests/service_end.h"
#include "client/core/TrayWindow.h"
#include "client/dialogs/AddressDlg.h"
#include "client/dialogs/WindowDlgs.h"
#include "client/dialogs/tests/dialog_fixture.h"
#include "lib/classlib/tests/machine_fixture.h"
#include "platform/base/clock.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/tests/ui_test_support.h"

namespace {

using dialogs_test::ItemText;
using dialogs_test::WaitUntil;
using zeq::ui::ModalKind;

constexpr DWORD kSearchHandle = 0x5A;
constexpr int kEnglish = 1;
// Addresses least significant byte first, as the records carry them.
constexpr BYTE kSearchPhone[6] = {0x01, 0x00, 0x00, 0xCC, 0xBB, 0xAA};  // AA:BB:CC:00:00:01
constexpr BYTE kLaptop[6] = {0x02, 0x00, 0x00, 0xCC, 0xBB, 0xAA};  // AA:BB:CC:00:00:02
constexpr char kPhoneText[] = "AA:BB:CC:00:00:01";
constexpr char kLaptopText[] = "AA:BB:CC:00:00:02";
constexpr char kKnownText[] = "AA:BB:CC:00:00:09";
// Profile indexes: 4 serial port (mask 0x8), 3 network (0x4), 1 CIP (0x1).
constexpr DWORD kSerial = 4;
constexpr DWORD kNetwork = 3;

struct Profile {
    DWORD index;
    const char* name;
};

PipePaket Found(const BYTE* address, DWORD classOfDevice) {
    PipePaket record = MakePipePaket(ID_INQUIRE_IND);
    std::memcpy(record.call.address, address, 6);
    std::memcpy(record.bytes + 32, &classOfDevice, sizeof classOfDevice);
    return record;
}

// ID_VERIFY_IND: the result, and the verified device's block at +32.
PipePaket Verified(const BYTE* address, const char* name, std::vector<Profile> profiles, DWORD result = 0) {
    PipePaket record = MakePipePaket(ID_VERIFY_IND, result);
    BYTE* block = record.bytes + 32;
    std::memcpy(block + 8, address, 6);
    std::strncpy(reinterpret_cast<char*>(block + 14), name, 254);
    const auto count = static_cast<uint32_t>(profiles.size());
    std::memcpy(block + 288, &count, sizeof count);
    for (size_t i = 0; i < profiles.size(); ++i) {
        std::memcpy(block + 292 + i * 56, &profiles[i].index, 4);
        std::strncpy(reinterpret_cast<char*>(block + 296 + i * 56), profiles[i].name, 51);
    }
    return record;
}

PipePaket StartVerifyConf(const BYTE* address, DWORD result) {
    PipePaket record = MakePipePaket(ID_START_VERIFY_CONF, result);
    std::memcpy(record.call.address, address, 6);
    return record;
}

std::string AddressOf(const PipePaket& record) {
    CBdAddress address;
    address.Set(record.call.address);
    return address.ToString();
}

class SearchDialogTest : public zeq::ui::test::UiTest {
protected:
    static void SetUpTestSuite() {
        s_service = new ServiceEnd;
        ASSERT_TRUE(DataPool().CreatePipe());
        ASSERT_TRUE(s_service->WaitForClient());
        ASSERT_TRUE(WaitUntil([] { return DataPool().IsPipeConnected() != FALSE; }));
    }
    static void TearDownTestSuite() {
        DataPool().Pipe().Close();
        delete s_service;
    }
    void SetUp() override {
        UiTest::SetUp();
        // As the program does at its start.
        const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&controls));
        CDataPool& pool = DataPool();
        pool.CreateTextTable(kEnglish, 0, 0);
        std::ofstream(classlib_test::LinuxPath(pool.GetIniPath()))
            << "[Settings]\nWaitVerifyTime=10\nWaitInquireTime=10\nWaitInquireTotalTime=60\n";
        CClientRecord* client =
            pool.ClientList().AddOrUpdateDevice("00:AA:BB:CC:DD:EE", kSearchHandle);
        client->SetInt(kCpProfileMask, 0x1 | 0x4 | 0x8 | 0x100 | 0x200);
        m_seen = s_service->WaitFor(0).size();
        m_owner = Make();
        zeq::ui::test::Recorder::Get().On(WM_APP_DEVICE_CHOSEN, [this](HWND, WPARAM mask, LPARAM row) -> LRESULT {
            const auto* chosen = reinterpret_cast<const CListItemAdapter*>(row);
            m_chosen.push_back({mask, chosen->m_address.GetBuffer()});
            return m_taken;
        });
        m_clock.emplace();
    }
    void TearDown() override {
        if (const HWND window = m_window.load(); window != nullptr && IsWindow(window)) {
            PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        }
        if (m_thread.joinable()) {
            EXPECT_TRUE(WaitUntil([this] { return m_done.load(); }));
            m_thread.join();
        }
        m_clock.reset();
        std::filesystem::remove(classlib_test::LinuxPath(DataPool().GetIniPath()));
        UiTest::TearDown();
    }

    // The dialog made and run on its thread until it closes.
    void Open(BOOL autoStart) {
        Run([this, autoStart] { return CSearchDlg::Show(FALSE, m_owner, autoStart); });
        ASSERT_TRUE(WaitUntil([this] { return m_window.load() != nullptr; }));
    }
    // The window `make` returns, run on a thread of its own until it is gone.
    void Run(std::function<HWND()> make) {
        m_thread = std::thread([this, make] {
            const HWND window = make();
            m_window = window;
            MSG msg;
            while (IsWindow(window) && GetMessageA(&msg, nullptr, 0, 0) > 0) {
                if (!IsDialogMessageA(window, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
            }
            ShowDeviceTreeDlg(nullptr, TRUE, FALSE);
            CSearchDlg::Show(TRUE, nullptr, FALSE);
            m_done = true;
        });
    }
    HWND Window() const { return m_window.load(); }
    bool Closed() {
        return WaitUntil([this] { return m_done.load(); });
    }
    void Command(int id) { PostMessageA(Window(), WM_COMMAND, id, 0); }
    std::string Button() { return ItemText(Window(), CSearchDlg::kSearchButton); }
    bool ButtonReads(UiTextId text) {
        return WaitUntil([&] { return Button() == DataPool().GetText(text); });
    }

    // The next request of the codes the search makes; its code 0 when none came.
    PipePaket NextRequest() {
        for (;;) {
            const std::vector<PipePaket> records = s_service->WaitFor(m_seen + 1);
            if (records.size() <= m_seen) {
                return PipePaket{};
            }
            const PipePaket& record = records[m_seen++];
            const uint32_t code = record.header.whatToDo;
            if (code == ID_START_INQUIRE_REQ || code == ID_STOP_INQUIRE_REQ || code == ID_START_VERIFY_REQ ||
                code == ID_STOP_VERIFY_REQ) {
                return record;
            }
        }
    }
    void ExpectRequest(uint32_t code, const char* address = nullptr) {
        const PipePaket record = NextRequest();
        EXPECT_EQ(record.header.whatToDo, code);
        if (address != nullptr) {
            EXPECT_EQ(AddressOf(record), address);
        }
    }
    static void Answer(const PipePaket& record) { ASSERT_TRUE(s_service->Send(record)); }

    // The list as shown: name and address of each row.
    std::vector<std::pair<std::string, std::string>> Rows() {
        const HWND list = GetDlgItem(Window(), CSearchDlg::kList);
        std::vector<std::pair<std::string, std::string>> rows;
        const auto count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            rows.emplace_back(Cell(list, i, 1), Cell(list, i, 3));
        }
        return rows;
    }
    static std::string Cell(HWND list, int index, int column) {
        char text[300] = {};
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
        return text;
    }
    bool RowsAre(const std::vector<std::pair<std::string, std::string>>& expected) {
        const bool same = WaitUntil([&] { return Rows() == expected; });
        if (!same) {
            for (const auto& [name, address] : Rows()) {
                ADD_FAILURE() << "row '" << name << "' " << address;
            }
        }
        return same;
    }
    std::vector<std::string> FilterEntries() {
        const HWND combo = GetDlgItem(Window(), CSearchDlg::kFilter);
        std::vector<std::string> entries;
        const auto count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            char text[128] = {};
            SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            entries.emplace_back(text);
        }
        return entries;
    }

    std::vector<std::string> ColumnTitles() {
        return dialogs_test::ColumnTitles(GetDlgItem(Window(), CSearchDlg::kList), 4);
    }

    // A search that found the phone and the laptop, stopped by the button; the first
    // verification request has gone out.
    void SearchAndStop() {
        Open(FALSE);
        Command(CSearchDlg::kSearchButton);
        ExpectRequest(ID_START_INQUIRE_REQ);
        EXPECT_TRUE(ButtonReads(141));
        Answer(Found(kSearchPhone, 0x5A020C));
        Answer(Found(kLaptop, 0x20010C));
        EXPECT_TRUE(WaitUntil([&] { return ItemText(Window(), CSearchDlg::kCounter) == "2"; }));
        Command(CSearchDlg::kSearchButton);
        ExpectRequest(ID_STOP_INQUIRE_REQ);
        Answer(MakePipePaket(ID_STOP_INQUIRE_IND));
        ExpectRequest(ID_START_VERIFY_REQ, kPhoneText);
        EXPECT_TRUE(ButtonReads(136));
    }

    struct Chosen {
        WPARAM mask;
        std::string address;
        bool operator==(const Chosen&) const = default;
    };

    static inline ServiceEnd* s_service = nullptr;
    size_t m_seen = 0;
    HWND m_owner = nullptr;
    std::atomic<HWND> m_window = nullptr;
    std::atomic<bool> m_done = false;
    std::thread m_thread;
    std::optional<zeq::ScopedVirtualClock> m_clock;
    std::vector<Chosen> m_chosen;
    LRESULT m_taken = 1;
};

// The stop of a search verifies the new rows in turn; a device found twice is listed once; each
// answer names its row; afterwards the dialog is idle and OK hands the chosen row to the owner
// with the filter's mask.
TEST_F(SearchDialogTest, AStoppedSearchVerifiesTheNewRowsAndOkHandsTheChoiceOn) {
    SearchAndStop();
    Answer(Found(kSearchPhone, 0x5A020C));  // after the stop: not shown
    EXPECT_TRUE(RowsAre({{"?", kPhoneText}, {"", kLaptopText}}));
    Answer(Verified(kSearchPhone, "Phone", {{kSerial, "Serial Port"}, {kNetwork, "Network"}}));
    ExpectRequest(ID_START_VERIFY_REQ, kLaptopText);
    Answer(Verified(kLaptop, "Laptop", {{8, "Printer"}}));
    EXPECT_TRUE(ButtonReads(137));
    EXPECT_TRUE(RowsAre({{"Phone", kPhoneText}, {"Laptop", kLaptopText}}));
    EXPECT_EQ(ItemText(Window(), CSearchDlg::kStatus), DataPool().GetText(155));

    // The laptop offers nothing the adapter has: OK stays off for it; the phone is taken.
    const HWND list = GetDlgItem(Window(), CSearchDlg::kList);
    auto select = [&](int index) {
        LVITEMA item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    };
    select(1);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowEnabled(GetDlgItem(Window(), IDOK)); }));
    select(0);
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(GetDlgItem(Window(), IDOK)) != FALSE; }));
    Command(IDOK);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(m_chosen, (std::vector<Chosen>{{0, kPhoneText}}));
    EXPECT_EQ(DataPool().GetWindow(CDataPool::kSearchDialog), nullptr);
}

// A failed check names its row "Unknown device" with the code; a stop confirmation leaves the
// row unknown; the dialog ends idle.
TEST_F(SearchDialogTest, FailedVerificationsNameTheirRows) {
    SearchAndStop();
    Answer(StartVerifyConf(kSearchPhone, 0x6605));
    ExpectRequest(ID_START_VERIFY_REQ, kLaptopText);
    PipePaket stopped = MakePipePaket(ID_STOP_VERIFY_CONF);
    std::memcpy(stopped.call.address, kLaptop, 6);
    Answer(stopped);
    EXPECT_TRUE(ButtonReads(137));
    EXPECT_TRUE(RowsAre({{"Unknown device (0x6605)", kPhoneText}, {"Unknown device", kLaptopText}}));
}

// Closing while a device is verified stops its verification; once the service confirmed the
// stop the dialog closes as cancelled: nobody is asked and the send-to job is dropped.
// A management disconnect closes it the same way during the search.
TEST_F(SearchDialogTest, ACloseWaitsForTheRunningStepAndCancels) {
    struct Case {
        const char* name;
        bool duringVerification;
    };
    for (const Case c : {Case{"Cancel while verifying", true}, Case{"disconnect while searching", false}}) {
        SCOPED_TRACE(c.name);
        DataPool().SetSendToJob("/tmp/x.txt", kSerial);
        m_done = false;
        m_window = nullptr;
        if (c.duringVerification) {
            SearchAndStop();
            Command(IDCANCEL);
            ExpectRequest(ID_STOP_VERIFY_REQ, kPhoneText);
            EXPECT_FALSE(m_done.load());
            PipePaket stopped = MakePipePaket(ID_STOP_VERIFY_CONF);
            std::memcpy(stopped.call.address, kSearchPhone, 6);
            Answer(stopped);
        } else {
            Open(TRUE);  // the auto-start searches at once
            ExpectRequest(ID_START_INQUIRE_REQ);
            Answer(MakePipePaket(ID_MANAGEMENT_DISCONNECT_IND));
        }
        EXPECT_TRUE(Closed());
        m_thread.join();
        EXPECT_TRUE(m_chosen.empty());
        EXPECT_TRUE(DataPool().IsSendToIdle());
    }
}

// An address entered by hand is verified at once; entered again it is refused with text 156.
TEST_F(SearchDialogTest, AnAddressEnteredByHandIsVerifiedOnceListed) {
    zeq::ui::ScriptedUi scripted;
    scripted.Answer(ModalKind::MessageBox, IDOK);
    Open(FALSE);
    EXPECT_TRUE(ButtonReads(137));
    auto enter = [&](const char* address) {
        Command(CSearchDlg::kAddressButton);
        HWND entry = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            entry = GetForegroundWindow();
            return entry != Window() && GetDlgItem(entry, CAddressDlg::kWholeAddress) != nullptr;
        }));
        SetDlgItemTextA(entry, CAddressDlg::kWholeAddress, address);
        PostMessageA(entry, WM_COMMAND, IDOK, 0);
    };
    enter(kLaptopText);
    ExpectRequest(ID_START_VERIFY_REQ, kLaptopText);
    Answer(Verified(kLaptop, "Laptop", {{kSerial, "Serial Port"}}));
    EXPECT_TRUE(ButtonReads(137));
    EXPECT_TRUE(RowsAre({{"Laptop", kLaptopText}}));
    enter(kLaptopText);
    ASSERT_TRUE(WaitUntil([&] { return !scripted.Calls().empty(); }));
    char refusal[256];
    std::snprintf(refusal, sizeof refusal, DataPool().GetText(156), kLaptopText);
    EXPECT_EQ(scripted.Calls()[0].text, refusal);
    EXPECT_TRUE(RowsAre({{"Laptop", kLaptopText}}));
}

// The filter lists the adapter's profiles in mask-bit order, the network bits once; a prescribed
// profile is selected and fixed, and only its rows are shown; the known devices come first.
TEST_F(SearchDialogTest, TheFilterFollowsTheAdaptersProfilesAndThePrescribedOne) {
    struct Case {
        DWORD clientMask;
        std::vector<std::string> entries;
    };
    const std::string any = DataPool().GetText(399);
    const std::string all = DataPool().GetText(398);
    const Case cases[] = {
        {0, {any, all}},
        {0x8 | 0x1, {any, "CIP", "SPP", all}},
        {0x200 | 0x100 | 0x4 | 0x40, {any, "PAN", "HEADSET", all}},
        {0x200, {any, "PAN", all}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clientMask);
        DataPool().GetClientAt(0)->SetInt(kCpProfileMask, c.clientMask);
        m_done = false;
        m_window = nullptr;
        Open(FALSE);
        EXPECT_EQ(ColumnTitles(), (std::vector<std::string>{DataPool().GetText(3), DataPool().GetText(144),
                                                            DataPool().GetText(146), DataPool().GetText(145)}));
        EXPECT_EQ(FilterEntries(), c.entries);
        EXPECT_EQ(SendDlgItemMessageA(Window(), CSearchDlg::kFilter, CB_GETCURSEL, 0, 0),
                  static_cast<LRESULT>(c.entries.size() - 1));
        Command(IDCANCEL);
        EXPECT_TRUE(Closed());
        m_thread.join();
    }
}

// Every label and button text the dialog shows fits its control on one line in the dialog's
// font (a label too narrow wraps and loses its second line).
TEST_F(SearchDialogTest, EveryLabelAndButtonTextFitsItsControl) {
    Open(FALSE);
    const struct {
        int control;
        std::vector<UiTextId> texts;
        int margin;  // a button's frame and padding
    } cases[] = {
        {CSearchDlg::kListLabel, {131}, 0},
        {CSearchDlg::kFilterLabel, {132}, 0},
        {CSearchDlg::kCountLabel, {133, 142}, 0},
        {CSearchDlg::kStatusLabel, {135}, 0},
        {CSearchDlg::kStatus, {138, 153, 154, 155}, 0},
        {CSearchDlg::kHint, {152}, 0},
        {CSearchDlg::kSearchButton, {136, 137, 141}, 8},
        {CSearchDlg::kAddressButton, {159}, 8},
        {IDOK, {134, 402}, 8},
        {IDCANCEL, {11}, 8},
    };
    for (const auto& c : cases) {
        const HWND control = GetDlgItem(Window(), c.control);
        ASSERT_NE(control, nullptr) << c.control;
        RECT client{};
        GetClientRect(control, &client);
        const HDC dc = GetDC(control);
        const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0)));
        for (const UiTextId id : c.texts) {
            const std::string text = DataPool().GetText(id);
            SIZE size{};
            GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
            EXPECT_LE(size.cx + c.margin, client.right) << c.control << ": \"" << text << "\" " << size.cx << " pixels";
        }
        SelectObject(dc, old);
        ReleaseDC(control, dc);
    }
}

TEST_F(SearchDialogTest, SendToModeShowsOnlyTheRowsOfItsProfile) {
    CDataPool& pool = DataPool();
    auto* known = new CApRecord;
    known->SetText(kRpAddress, kKnownText);
    known->SetText(kRpName, "Known");
    known->SetProfileSlot(0, kNetwork, "Network");
    ASSERT_TRUE(pool.ApList().AddIfNew(known, -1));
    pool.SetSendToJob("/tmp/x.txt", kSerial);
    Open(FALSE);
    const HWND combo = GetDlgItem(Window(), CSearchDlg::kFilter);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 3);  // any, CIP, PAN, SPP
    EXPECT_FALSE(IsWindowEnabled(combo));
    EXPECT_EQ(ItemText(Window(), IDOK), pool.GetText(402));
    Command(CSearchDlg::kSearchButton);
    ExpectRequest(ID_START_INQUIRE_REQ);
    EXPECT_TRUE(RowsAre({}));  // the known device offers no serial port
    Answer(Found(kSearchPhone, 0));
    EXPECT_TRUE(WaitUntil([&] { return ItemText(Window(), CSearchDlg::kCounter) == "1"; }));
    Command(CSearchDlg::kSearchButton);
    ExpectRequest(ID_STOP_INQUIRE_REQ);
    Answer(MakePipePaket(ID_STOP_INQUIRE_IND));
    ExpectRequest(ID_START_VERIFY_REQ, kPhoneText);
    Answer(Verified(kSearchPhone, "Phone", {{kNetwork, "Network"}, {kSerial, "Serial Port"}}));
    EXPECT_TRUE(ButtonReads(137));
    EXPECT_TRUE(RowsAre({{"Phone", kPhoneText}}));
    // The new row is selected; the owner refuses it: text 157 and the dialog stays.
    m_taken = 0;
    zeq::ui::ScriptedUi scripted;
    scripted.Answer(ModalKind::MessageBox, IDOK);
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(GetDlgItem(Window(), IDOK)) != FALSE; }));
    Command(IDOK);
    ASSERT_TRUE(WaitUntil([&] { return !scripted.Calls().empty(); }));
    EXPECT_EQ(m_chosen, (std::vector<Chosen>{{0x8, kPhoneText}}));
    EXPECT_FALSE(m_done.load());
    EXPECT_TRUE(ButtonReads(137));
}

// The device tree's search mode, from the tray's point of view: the search starts by itself; the
// chosen device is stored, joins the current habitat and goes to the service; once the search
// has closed its profiles within the adapter's are connected.
TEST_F(SearchDialogTest, TheSearchModeTakesTheChosenDeviceIntoTheHabitatAndConnectsIt) {
    CDataPool& pool = DataPool();
    auto* home = new CHabitat;
    home->SetName("Home");
    ASSERT_TRUE(pool.AddHabitat(home));
    pool.SetCurrentHabitat(home);
    const HWND tray = Make();
    std::vector<WPARAM> closed;
    zeq::ui::test::Recorder::Get().On(WM_APP_WINDOW_CLOSED, [&](HWND, WPARAM id, LPARAM) -> LRESULT {
        closed.push_back(id);
        return 0;
    });
    g_hTrayWnd = tray;
    Run([] {
        ShowDeviceTreeDlg(nullptr, FALSE, TRUE);
        return HWND{};
    });
    ExpectRequest(ID_START_INQUIRE_REQ);
    ASSERT_TRUE(WaitUntil([&] { return (m_window = pool.GetWindow(CDataPool::kSearchDialog)) != nullptr; }));
    Answer(Found(kSearchPhone, 0x5A020C));
    EXPECT_TRUE(WaitUntil([&] { return ItemText(Window(), CSearchDlg::kCounter) == "1"; }));
    Command(CSearchDlg::kSearchButton);
    ExpectRequest(ID_STOP_INQUIRE_REQ);
    Answer(MakePipePaket(ID_STOP_INQUIRE_IND));
    ExpectRequest(ID_START_VERIFY_REQ, kPhoneText);
    Answer(Verified(kSearchPhone, "Phone", {{kNetwork, "Network"}, {8, "Printer"}}));
    EXPECT_TRUE(ButtonReads(137));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(GetDlgItem(Window(), IDOK)) != FALSE; }));
    const size_t before = m_seen;
    Command(IDOK);
    EXPECT_TRUE(WaitUntil([&] { return pool.GetWindow(CDataPool::kSearchDialog) == nullptr; }));
    (**m_clock).AdvanceMs(200);  // the stand-in looks for the search's end every 200 ms
    EXPECT_TRUE(Closed());
    g_hTrayWnd = nullptr;

    CApRecord* phone = pool.FindApByAddress(kPhoneText);
    ASSERT_NE(phone, nullptr);
    EXPECT_STREQ(phone->GetText(kRpName), "Phone");
    EXPECT_NE(home->DeviceByAddress(kPhoneText), nullptr);
    std::vector<uint32_t> codes;
    for (const PipePaket& r : s_service->AllBefore(pool.Pipe())) {
        codes.push_back(r.header.whatToDo);
    }
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_NE(std::find(codes.begin(), codes.end(), ID_SET_AP_DATA_REQ), codes.end());
    // The one connect: the network (the printer is not the adapter's), after the device went out.
    ASSERT_EQ(std::count(codes.begin(), codes.end(), ID_PROFILE_CONNECT_REQ), 1);
    EXPECT_LT(std::find(codes.begin(), codes.end(), ID_SET_AP_DATA_REQ),
              std::find(codes.begin(), codes.end(), ID_PROFILE_CONNECT_REQ));
    EXPECT_TRUE(WaitUntil([&] { return closed.size() == 2; }));
    EXPECT_EQ(closed, (std::vector<WPARAM>{CSearchDlg::kTemplate, kDeviceTreeDlgTemplate}));
}

// A service that never confirms the inquiry's stop does not hold the dialog: five seconds after
// the stop was asked for (by the Cancel, or by the inquiry itself when its period passed without a
// device) the inquiry counts as ended and the close goes on.
TEST_F(SearchDialogTest, AnUnansweredStopEndsTheSearchAfterFiveSeconds) {
    for (const bool periodPassed : {false, true}) {
        SCOPED_TRACE(periodPassed ? "the inquiry's period passed, then Cancel" : "Cancel while searching");
        m_done = false;
        m_window = nullptr;
        Open(FALSE);
        Command(CSearchDlg::kSearchButton);
        ExpectRequest(ID_START_INQUIRE_REQ);
        EXPECT_TRUE(ButtonReads(141));
        if (periodPassed) {
            for (int second = 1; second <= 10; ++second) {
                (**m_clock).AdvanceMs(1000);
                // Each second shows before the next passes.
                ASSERT_TRUE(WaitUntil([&] {
                    return ItemText(Window(), CSearchDlg::kStatus).rfind(std::to_string(second) + " ", 0) == 0 ||
                           second == 10;
                })) << ItemText(Window(), CSearchDlg::kStatus);
            }
            ExpectRequest(ID_STOP_INQUIRE_REQ);
            SendMessageA(Window(), WM_COMMAND, IDCANCEL, 0);
        } else {
            Command(IDCANCEL);
            ExpectRequest(ID_STOP_INQUIRE_REQ);
        }
        (**m_clock).AdvanceMs(CSearchDlg::kStopGuardMs - 1000);
        EXPECT_FALSE(m_done.load());
        (**m_clock).AdvanceMs(1000);
        EXPECT_TRUE(Closed());
        m_thread.join();
        EXPECT_TRUE(m_chosen.empty());
    }
}

// Around a question of the service (the PIN) the pool pauses the verification's countdown
// through the dialog; after the question it runs on from where it stood.
TEST_F(SearchDialogTest, AQuestionPausesTheVerificationsCountdown) {
    SearchAndStop();
    auto statusReads = [&](int seconds) {
        return WaitUntil([&] { return ItemText(Window(), CSearchDlg::kStatus) == std::to_string(seconds) + " seconds"; });
    };
    EXPECT_TRUE(statusReads(10));
    (**m_clock).AdvanceMs(1000);
    EXPECT_TRUE(statusReads(9));
    SendMessageA(Window(), WM_APP + 15, 0, 0);
    for (int second = 0; second < 12; ++second) {
        (**m_clock).AdvanceMs(1000);
    }
    SendMessageA(Window(), WM_APP + 14, 0, 0);
    for (int left = 8; left >= 1; --left) {
        (**m_clock).AdvanceMs(1000);
        EXPECT_TRUE(statusReads(left)) << ItemText(Window(), CSearchDlg::kStatus);
    }
    (**m_clock).AdvanceMs(1000);
    ExpectRequest(ID_STOP_VERIFY_REQ, kPhoneText);
    PipePaket stopped = MakePipePaket(ID_STOP_VERIFY_CONF);
    std::memcpy(stopped.call.address, kSearchPhone, 6);
    Answer(stopped);
    ExpectRequest(ID_START_VERIFY_REQ, kLaptopText);
    Answer(Verified(kLaptop, "Laptop", {}));
    EXPECT_TRUE(ButtonReads(137));
}

}  // namespace
