// The data pool against a service end: the start-up queries and their waits, the saving of
// changes as records and window messages, and the edits of habitats and devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <chrono>
#include <functional>
#include <optional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/DeviceSymbols.h"
#include "client/core/BtInfo.h"
#include "client/IniPath.h"
#include "client/core/DataPool.h"
#include "client/core/PoolMessages.h"
#include "client/core/tests/scripted_pin.h"
#include "client/core/tests/service_end.h"
#include "client/core/tests/service_records.h"
#include "client/dialogs/DisplayItem.h"
#include "client/dialogs/WaitDlg.h"
#include "lib/classlib/tests/machine_fixture.h"
#include "platform/base/clock.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/winuser.h"

// The wait dialog as a script: the answer record it hands back and its result.
namespace scripted_wait {
INT_PTR result = 0;
std::vector<BYTE> answer;
}  // namespace scripted_wait

INT_PTR ShowWaitDlg(HWND, BYTE* answer, HWND* window, const BYTE*, BOOL, BOOL) {
    std::memset(answer, 0, kWaitAnswerSize);
    std::memcpy(answer, scripted_wait::answer.data(),
                std::min(scripted_wait::answer.size(), kWaitAnswerSize));
    *window = reinterpret_cast<HWND>(0x1234);
    return scripted_wait::result;
}

// The incoming-connection question as a script: its answer, how often it was asked, and a step
// run while it is open.
namespace scripted_confirm {
INT_PTR answer = 2;
int asked = 0;
std::function<void()> whileOpen;
}  // namespace scripted_confirm

INT_PTR ShowConfirmDlg(HWND, LPCSTR, BOOL) {
    ++scripted_confirm::asked;
    if (scripted_confirm::whileOpen) {
        scripted_confirm::whileOpen();
    }
    return scripted_confirm::answer;
}

namespace {

constexpr char kAddressA[] = "00:1A:7D:DA:71:0A";
constexpr char kAddressB[] = "00:1A:7D:DA:71:0B";
constexpr char kAddressC[] = "00:1A:7D:DA:71:0C";
constexpr DWORD kHandle = 0x77;

// A message one of the recording windows got; a display item is kept as its parts.
struct Heard {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::string item;

    bool operator==(const Heard&) const = default;
};
void PrintTo(const Heard& heard, std::ostream* out) {
    *out << "{" << heard.window << " "
         << (heard.message == WM_COMMAND ? std::string("WM_COMMAND")
                                         : "WM_APP+" + std::to_string(heard.message - WM_APP))
         << " " << heard.wParam << " " << heard.lParam << " '" << heard.item << "'}";
}
std::vector<Heard> g_heard;
// Run when a recording window takes kRunHook: a step the test puts into a wait's pump.
constexpr UINT kRunHook = WM_APP + 200;
std::function<void()> g_hook;

std::string ItemText(const CDisplayItem& item) {
    return std::to_string(item.m_flags) + "|" + item.m_text1.GetBuffer() + "|" +
           item.m_text3.GetBuffer() + "|" + std::to_string(item.m_value);
}

LRESULT CALLBACK Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_COMMAND && message < WM_APP) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    if (message == kRunHook) {
        g_hook();
        return 0;
    }
    Heard heard{window, message, wParam, lParam, {}};
    if (message == WM_APP_LOCAL_ITEM || message == WM_APP_AP_ITEM) {
        auto* item = reinterpret_cast<CDisplayItem*>(lParam);
        heard.item = ItemText(*item);
        heard.lParam = 0;
        delete item;
    }
    g_heard.push_back(heard);
    return 1;
}

template <typename Condition>
bool WaitUntil(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + kGenerous;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

uint32_t U32(const PipePaket& record, size_t offset) {
    uint32_t value;
    std::memcpy(&value, record.bytes + offset, sizeof(value));
    return value;
}
std::string Text(const PipePaket& record, size_t offset) {
    return reinterpret_cast<const char*>(record.bytes + offset);
}

class PoolAtServiceEnd : public testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Recorder;
        wc.lpszClassName = "PoolWindowRecorder";
        RegisterClassExA(&wc);
        tray = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
        clientWindow = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 10, 10, nullptr,
                                       nullptr, nullptr, nullptr);
        ASSERT_NE(tray, nullptr);
        ASSERT_NE(clientWindow, nullptr);
        g_heard.clear();
        // As the program does: the tray window is there when the mailbox opens, and hears of
        // the connection once the pool has taken it in (the mailbox is connected before). The
        // tests then choose their own windows.
        pool.SetWindow(CDataPool::kTrayWindow, tray);
        ASSERT_TRUE(pool.CreatePipe());
        ASSERT_TRUE(service.WaitForClient());
        const ::Heard connected{tray, WM_APP_PIPE_CONNECTED, 0, 0, {}};
        ASSERT_TRUE(WaitUntil([&] { return Heard() == std::vector<::Heard>{connected}; }));
        pool.SetWindow(CDataPool::kTrayWindow, nullptr);
    }
    void TearDown() override {
        pool.SetWindow(CDataPool::kTrayWindow, nullptr);
        pool.SetWindow(CDataPool::kClientWindow, nullptr);
        DestroyWindow(tray);
        DestroyWindow(clientWindow);
    }

    // The records the pool sent since the last call, by code.
    std::vector<uint32_t> Codes() {
        std::vector<uint32_t> codes;
        for (const PipePaket& record : Records()) {
            codes.push_back(record.header.whatToDo);
        }
        return codes;
    }
    std::vector<PipePaket> Records() { return service.AllBefore(pool.Pipe()); }
    // The messages the windows got, posted ones included.
    std::vector<Heard> Heard() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
        }
        std::vector<::Heard> heard;
        heard.swap(g_heard);
        return heard;
    }
    void OpenWindows() {
        pool.SetWindow(CDataPool::kTrayWindow, tray);
        pool.SetWindow(CDataPool::kClientWindow, clientWindow);
    }

    CClientRecord* AddClient(LPCSTR address, DWORD handle) {
        CClientRecord* client = pool.ClientList().AddOrUpdateDevice(address, handle);
        client->SetText(kCpName, "Adapter");
        client->SetText(kCpComment, "Desk");
        return client;
    }
    CApRecord* AddDevice(LPCSTR address, DWORD active) {
        auto* device = new CApRecord;
        device->SetText(kRpAddress, address);
        device->SetText(kRpComment, address);
        device->SetInt(kRpActive, active);
        pool.ApList().AddIfNew(device, -1);
        return device;
    }
    CHabitat* AddHabitat(LPCSTR name) {
        auto* habitat = new CHabitat;
        habitat->SetName(name);
        EXPECT_TRUE(pool.AddHabitat(habitat));
        return habitat;
    }
    // The device becomes a member of the habitat with one profile entry.
    static void Join(CHabitat* habitat, CApRecord* device) {
        habitat->AddDevice(device, -1);
        device->AddHabitat(habitat->GetName());
        auto* entry = new CHabitatAp;
        entry->SetText(CHabitatAp::kAddress, device->GetText(kRpAddress));
        entry->SetValue(CHabitatAp::kProfileIndex, 2);
        habitat->AddEntry(entry);
    }
    static void Connect(CApRecord* device, DWORD profile) {
        device->SetProfileSlot(0, profile, "Service");
        device->SetProfileValue(kRpConnectionHandle, 0, 0x8001);
        device->UpdateHasConnected();
    }

    ServiceEnd service;
    CDataPool pool;
    HWND tray = nullptr;
    HWND clientWindow = nullptr;
};

TEST_F(PoolAtServiceEnd, StartUpAsksInOrderAndEachAnswerEndsItsWait) {
    service.OnRecord([&](const PipePaket&) { pool.StopAllWaitAction(); });
    ASSERT_TRUE(pool.SendInitRequests());
    const std::vector<PipePaket> records = Records();
    std::vector<uint32_t> codes;
    for (const PipePaket& record : records) {
        codes.push_back(record.header.whatToDo);
    }
    const std::vector<uint32_t> expected = {ID_GET_WINPOS_REQ,        ID_GET_ALL_CLIENT_DATA_REQ,
                                            ID_GET_AP_DATA_REQ,       ID_GET_ALL_HABITAT_DATA_REQ,
                                            ID_GET_EXPERT_SETTINGS_REQ, ID_SERVICE_STATUS_REQ};
    ASSERT_EQ(codes, expected);
    EXPECT_EQ(U32(records.back(), 16 + 16), 1u);  // the full status
    EXPECT_EQ(U32(records.back(), 16), 0u);       // not a detach
    // Nothing came back: the data stay incomplete, and a second open does nothing.
    EXPECT_TRUE(pool.IsInitPending());
    EXPECT_FALSE(pool.ReceivedAllRegistryData());
    EXPECT_TRUE(pool.CreatePipe());
}

TEST_F(PoolAtServiceEnd, SaveChangesSendsWhatItsFlagsName) {
    CClientRecord* client = AddClient(kAddressC, kHandle);
    CHabitat* home = AddHabitat("Home");
    pool.GetHabitatList()->SetCurrent(home);
    client->SetHabitat(home);
    CApRecord* a = AddDevice(kAddressA, 1);
    AddDevice(kAddressB, 0);
    Join(home, a);
    OpenWindows();

    const auto posted = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        return ::Heard{clientWindow, message, wParam, lParam, {}};
    };
    const ::Heard resynch = posted(WM_APP_RESYNCH, 0, 1);
    const ::Heard localItem{clientWindow, WM_APP_LOCAL_ITEM, 0, 0, "13|Adapter|Desk|" + std::to_string(kAdapterPresent)};
    const ::Heard apItem{clientWindow, WM_APP_AP_ITEM, reinterpret_cast<WPARAM>(a), 0,
                         "12||" + std::string(kAddressA) + "|" +
                             std::to_string(DeviceSymbolBitmap(static_cast<int>(a->GetInt(kRpPicture))))};
    const uint32_t table = ID_SET_DRIVERTABLE_REQ;
    struct Case {
        DWORD flags;
        void* data;
        std::vector<uint32_t> codes;
        std::vector<::Heard> heard;
    };
    const Case cases[] = {
        {0x88, a, {ID_SET_AP_DATA_REQ, ID_SET_AP_HABITAT_DATA_REQ}, {apItem, resynch}},
        {0x90,
         reinterpret_cast<void*>(1),
         {ID_SET_HABITAT_AP_DATA_REQ, ID_SET_HABITAT_PROFILE_DATA_REQ},
         {resynch}},
        {0xC0, nullptr, {table, table, table}, {resynch}},
        {0xC8,
         a,
         {ID_SET_AP_DATA_REQ, ID_SET_AP_HABITAT_DATA_REQ, table, table, table},
         {apItem, resynch}},
        {0x140, nullptr, {table, table, table}, {resynch}},
        {0x82, client, {ID_SET_ONE_CLIENT_DATA_REQ}, {localItem, resynch}},
        {0x22,
         client,
         {ID_SET_ONE_CLIENT_DATA_REQ, ID_SET_HABITAT_AP_DATA_REQ, ID_SET_HABITAT_PROFILE_DATA_REQ},
         {localItem}},
        {0x08, nullptr, {}, {}},  // a flag without its record sends nothing
        {0x20, nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        ASSERT_TRUE(pool.SaveChanges(c.flags, c.data));
        EXPECT_EQ(Codes(), c.codes);
        EXPECT_EQ(Heard(), c.heard);
    }
}

TEST_F(PoolAtServiceEnd, AHabitatGoesOutAsMembersThenProfileEntries) {
    CHabitat* empty = AddHabitat("Empty");
    auto* orphan = new CHabitatAp;  // a profile entry without members: nothing goes out
    orphan->SetText(CHabitatAp::kAddress, kAddressB);
    empty->AddEntry(orphan);
    CHabitat* home = AddHabitat("Home");
    CApRecord* a = AddDevice(kAddressA, 1);
    CApRecord* b = AddDevice(kAddressB, 1);
    Join(home, a);
    Join(home, b);
    b->SetInt(kRpRemoveFromHabitats, 1);

    EXPECT_TRUE(pool.SendHabitat(empty, TRUE));
    EXPECT_FALSE(pool.SendHabitat(nullptr, TRUE));
    EXPECT_TRUE(pool.SendHabitat(home, TRUE));
    const std::vector<PipePaket> r = Records();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].header.whatToDo, ID_SET_HABITAT_AP_DATA_REQ);
    EXPECT_EQ(Text(r[0], 16), "Home");
    EXPECT_EQ(Text(r[0], 16 + 255), std::string(kAddressA) + ";0");
    EXPECT_EQ(U32(r[0], 16 + 516), 0u);
    EXPECT_EQ(Text(r[1], 16 + 255), std::string(kAddressB) + ";1");
    EXPECT_EQ(U32(r[1], 16 + 516), 1u);
    EXPECT_EQ(r[2].header.whatToDo, ID_SET_HABITAT_PROFILE_DATA_REQ);
    EXPECT_EQ(Text(r[2], 16 + 260), kAddressA);
    EXPECT_EQ(U32(r[2], 16 + 520), 2u);

    // Every device with the count of those still to come.
    ASSERT_TRUE(pool.SendAllAps());
    std::vector<DWORD> counts;
    for (const PipePaket& record : Records()) {
        if (record.header.whatToDo == ID_SET_AP_DATA_REQ) {
            counts.push_back(reinterpret_cast<const ApDataRecord*>(record.bytes + 16)->moreFollow);
        }
    }
    EXPECT_EQ(counts, (std::vector<DWORD>{1, 0}));
}

TEST_F(PoolAtServiceEnd, TheCurrentClientDropsZeroAddressesAndTakesItsHabitat) {
    CHabitat* home = AddHabitat("Home");
    CClientRecord* zero = AddClient("00:00:00:00:00:00", 0);
    ASSERT_TRUE(pool.SetCurrentClientData(FALSE));
    EXPECT_EQ(pool.GetClientCount(), 1);  // a single client stays, whatever its address
    EXPECT_EQ(pool.GetClientAt(0), zero);

    AddClient(kAddressC, kHandle)->SetText(kCpHabitatName, "Home");
    CApRecord* passive = AddDevice(kAddressA, 0);
    Connect(passive, 2);
    AddDevice(kAddressB, 0);  // not connected: stays out of the habitat
    ASSERT_TRUE(pool.SetCurrentClientData(FALSE));
    ASSERT_EQ(pool.GetClientCount(), 1);
    CClientRecord* client = pool.GetClientAt(0);
    EXPECT_STREQ(client->GetText(kCpAddress), kAddressC);
    EXPECT_EQ(client->GetHabitat(), home);
    EXPECT_EQ(pool.GetCurrentHabitat(), home);
    ASSERT_EQ(home->DeviceCount(), 1);
    EXPECT_EQ(home->DeviceAt(0), passive);
    EXPECT_TRUE(passive->HasHabitat("Home"));
}

TEST_F(PoolAtServiceEnd, ResynchWithoutAHabitatMakesTheDefaultOneCurrent) {
    EXPECT_FALSE(pool.ResynchAll());  // no client
    AddClient(kAddressC, kHandle)->SetInt(kCpPoolValue, 2);
    OpenWindows();
    ASSERT_TRUE(pool.ResynchAll());
    ASSERT_NE(pool.GetCurrentHabitat(), nullptr);
    EXPECT_STREQ(pool.GetCurrentHabitatName(), PoolText(125));
    EXPECT_EQ(pool.GetHabitatCount(), 1);
    ASSERT_TRUE(pool.ResynchAll());  // the habitat of that name is taken again
    EXPECT_EQ(pool.GetHabitatCount(), 1);
    const std::vector<::Heard> heard = Heard();
    EXPECT_NE(std::find(heard.begin(), heard.end(),
                        ::Heard{tray, WM_APP_STATUS, kStatusConnections, 0, {}}),
              heard.end());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), (::Heard{clientWindow, WM_APP_RESYNCH, 0, 1, {}}));
}

TEST_F(PoolAtServiceEnd, WithoutDataASearchWaitsForTheSendToJob) {
    OpenWindows();
    EXPECT_FALSE(pool.StartSearchWithoutAps());
    EXPECT_TRUE(Heard().empty());
    pool.SetSendToJob("/tmp/card.vcf", 13);
    EXPECT_FALSE(pool.StartSearchWithoutAps());
    EXPECT_EQ(Heard(), (std::vector<::Heard>{{tray, WM_COMMAND, kCmdDeviceSearch, 0, {}}}));
}

std::vector<PipePaket> OfCode(const std::vector<PipePaket>& records, uint32_t code) {
    std::vector<PipePaket> found;
    for (const PipePaket& record : records) {
        if (record.header.whatToDo == code) {
            found.push_back(record);
        }
    }
    return found;
}

TEST_F(PoolAtServiceEnd, HabitatsAreMadeCurrentRenamedAndDeleted) {
    CClientRecord* client = AddClient(kAddressC, kHandle);
    CHabitat* home = AddHabitat("Home");
    AddHabitat("Work");
    CApRecord* a = AddDevice(kAddressA, 1);
    Join(home, a);
    OpenWindows();
    auto* twin = new CHabitat;
    twin->SetName("Home");
    EXPECT_FALSE(pool.AddHabitat(twin));  // the caller keeps it
    delete twin;
    EXPECT_FALSE(pool.AddHabitat(nullptr));

    EXPECT_EQ(pool.SetCurrentHabitat(home), home);
    EXPECT_EQ(client->GetHabitat(), home);
    const uint32_t table = ID_SET_DRIVERTABLE_REQ;
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{ID_SET_ONE_CLIENT_DATA_REQ, ID_SET_HABITAT_AP_DATA_REQ,
                                              ID_SET_HABITAT_PROFILE_DATA_REQ, table, table}));

    ASSERT_TRUE(pool.RenameHabitat(CStr("Home"), CStr("Flat")));
    EXPECT_STREQ(pool.GetCurrentHabitatName(), "Flat");
    EXPECT_TRUE(a->HasHabitat("Flat"));
    EXPECT_FALSE(a->HasHabitat("Home"));
    std::vector<PipePaket> r = Records();
    std::vector<uint32_t> codes;
    for (const PipePaket& record : r) {
        codes.push_back(record.header.whatToDo);
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{ID_SET_HABITAT_AP_DATA_REQ, ID_SET_HABITAT_PROFILE_DATA_REQ,
                                            ID_SET_AP_DATA_REQ, ID_SET_AP_HABITAT_DATA_REQ,
                                            ID_DEL_HABITAT_DATA_REQ, ID_SET_ONE_CLIENT_DATA_REQ}));
    EXPECT_EQ(Text(r[0], 16), "Flat");
    EXPECT_EQ(Text(r[3], 16 + 255), "Flat");
    EXPECT_EQ(Text(r[4], 16), "Home");
    EXPECT_STREQ(client->GetText(kCpHabitatName), "Flat");  // the adapter's stored habitat
    EXPECT_EQ(Text(r[5], 16 + 1036 - 256), "Flat");
    Heard();

    // The current habitat deleted: its members leave with the delete flag, the tray window
    // switches to the first habitat left.
    ASSERT_TRUE(pool.DeleteHabitat("Flat"));
    EXPECT_EQ(pool.GetHabitatCount(), 1);
    EXPECT_EQ(pool.GetCurrentHabitat(), nullptr);
    EXPECT_EQ(a->HabitatCount(), 0);
    EXPECT_EQ(pool.GetApCount(), 1);
    r = Records();
    const std::vector<PipePaket> members = OfCode(r, ID_SET_HABITAT_AP_DATA_REQ);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(U32(members[0], 16 + 516), 1u);
    const std::vector<PipePaket> entries = OfCode(r, ID_SET_HABITAT_PROFILE_DATA_REQ);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(U32(entries[0], 16 + 780), 1u);
    EXPECT_EQ(OfCode(r, ID_DELETE_LINKKEY_REQ).size(), 1u);
    ASSERT_EQ(r.back().header.whatToDo, ID_DEL_HABITAT_DATA_REQ);
    EXPECT_EQ(Text(r.back(), 16), "Flat");
    const std::vector<::Heard> heard = Heard();
    EXPECT_NE(std::find(heard.begin(), heard.end(),
                        ::Heard{tray, WM_COMMAND, kCmdFirstHabitat, 0, {}}),
              heard.end());
}

TEST_F(PoolAtServiceEnd, DeletingADeviceAsksOrNotByMode) {
    struct Case {
        int mode;
        std::optional<INT_PTR> answer;  // the question's answer; none: no question
        bool inSecondHabitat;
        BOOL result;  // 0 when deleted
    };
    const Case cases[] = {
        {0, IDYES, false, FALSE}, {0, IDNO, false, TRUE}, {0, std::nullopt, true, TRUE},
        {1, std::nullopt, false, FALSE}, {2, std::nullopt, false, TRUE},
    };
    AddClient(kAddressC, kHandle);
    CHabitat* home = AddHabitat("Home");
    CHabitat* work = AddHabitat("Work");
    pool.GetHabitatList()->SetCurrent(home);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " in two " << c.inSecondHabitat);
        zeq::ui::ScriptedUi ui;
        if (c.answer) {
            ui.Answer(zeq::ui::ModalKind::MessageBox, *c.answer);
        }
        CApRecord* device = AddDevice(kAddressA, 1);
        Join(home, device);
        if (c.inSecondHabitat) {
            Join(work, device);
        }
        EXPECT_EQ(pool.DeleteAccessPoint(home, kAddressA, c.mode), c.result);
        EXPECT_EQ(ui.Calls().size(), c.answer ? 1u : 0u);
        EXPECT_EQ(home->DeviceCount(), 0);
        // The device's last record: the deletion, or the device kept (none while it stays in
        // the other habitat).
        const std::vector<PipePaket> saved = OfCode(Records(), ID_SET_AP_DATA_REQ);
        ASSERT_EQ(saved.size(), c.inSecondHabitat ? 0u : 1u);
        if (!saved.empty()) {
            const auto* last = reinterpret_cast<const ApDataRecord*>(saved.back().bytes + 16);
            EXPECT_EQ(std::string(last->comment) == cfgstore::kDeletionMarkerText, !c.result);
        }
        EXPECT_EQ(pool.FindApByAddress(kAddressA) == nullptr, !c.result);
        if (c.inSecondHabitat) {
            pool.RemoveApFromHabitat(work, kAddressA);
        }
        pool.DeleteAp(kAddressA);
        Records();
    }
}

TEST_F(PoolAtServiceEnd, ADeviceOfAVanishedHabitatIsPrunedThenDeleted) {
    CApRecord* device = AddDevice(kAddressA, 1);
    device->AddHabitat("Gone");
    // A comment that reads as the store's marker is the user's text, kept on a save.
    device->SetText(kRpComment, "*** kestrix: DEVICE to be deleted ***");
    ASSERT_TRUE(pool.SaveChanges(CUR_AP_DATA, device));
    EXPECT_FALSE(pool.DeleteAp(kAddressB));
    ASSERT_TRUE(pool.DeleteAp(kAddressA));
    EXPECT_EQ(pool.GetApCount(), 0);
    const std::vector<PipePaket> saved = OfCode(Records(), ID_SET_AP_DATA_REQ);
    ASSERT_EQ(saved.size(), 3u);  // the user's save, the pruned device, the deletion
    const auto comment = [&](int i) {
        return std::string(reinterpret_cast<const ApDataRecord*>(saved[i].bytes + 16)->comment);
    };
    EXPECT_EQ(comment(0), "*** kestrix: DEVICE to be deleted *** ");
    EXPECT_EQ(comment(1), "*** kestrix: DEVICE to be deleted *** ");
    EXPECT_EQ(comment(2), cfgstore::kDeletionMarkerText);
}

TEST_F(PoolAtServiceEnd, DataTestsSwitchEachDirectionOnceAndSendBoth) {
    CClientRecord* client = AddClient(kAddressC, kHandle);
    CApRecord* device = AddDevice(kAddressA, 1);
    EXPECT_FALSE(pool.StartClientApTest(client, device));  // no CIP connection
    Connect(device, 1);
    struct Case {
        BOOL (CDataPool::*operation)(CClientRecord*, CApRecord*);
        BOOL result;
        // (value, flag) of the local-to-remote and of the remote-to-local record
        std::vector<std::pair<DWORD, DWORD>> sent;
    };
    const Case cases[] = {
        {&CDataPool::StartClientApTest, TRUE, {{640, 1}, {0, 0}}},
        {&CDataPool::StartClientApTest, FALSE, {}},
        {&CDataPool::StartApClientTest, TRUE, {{640, 0}, {640, 0}}},
        {&CDataPool::StopClientApTest, TRUE, {{0, 0}, {640, 1}}},
        {&CDataPool::StopApClientTest, TRUE, {{0, 1}, {0, 1}}},
        {&CDataPool::StopApClientTest, FALSE, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((pool.*c.operation)(client, device), c.result);
        const std::vector<PipePaket> r = Records();
        ASSERT_EQ(r.size(), c.sent.size());
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].header.whatToDo, i == 0 ? ID_SET_DATATEST_CLIENT_REQ : ID_SET_DATATEST_REMOTE_REQ);
            EXPECT_EQ(U32(r[i], 28), kHandle);
            EXPECT_EQ(U32(r[i], 32), 0x8001u);
            EXPECT_EQ(U32(r[i], 40), c.sent[i].first);
            EXPECT_EQ(U32(r[i], 36), c.sent[i].second);
        }
    }
    EXPECT_FALSE(pool.IsDataTestRunning());
}

TEST_F(PoolAtServiceEnd, TheCipDeviceTakesAPinOrANameOnlyWhenConnected) {
    AddClient(kAddressC, kHandle);
    CHabitat* home = AddHabitat("Home");
    pool.GetHabitatList()->SetCurrent(home);
    CApRecord* device = AddDevice(kAddressA, 1);
    Join(home, device);
    EXPECT_FALSE(pool.SetCipTarget("1234"));
    EXPECT_FALSE(pool.IsCipTargetSet());
    EXPECT_FALSE(pool.SetCipApName("Gateway"));
    Connect(device, 1);
    ASSERT_TRUE(pool.SetCipTarget("1234"));
    EXPECT_STREQ(pool.CipTarget().pin.GetBuffer(), "1234");
    EXPECT_TRUE(device->IsAddress(pool.CipTarget().address.GetBytes()));
    pool.ClearCipTarget();
    Records();
    ASSERT_TRUE(pool.SetCipApName("Gateway"));
    EXPECT_STREQ(device->GetText(kRpName), "Gateway");
    EXPECT_STREQ(home->EntryAt(0)->GetText(CHabitatAp::kDeviceName), "Gateway");
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{ID_SET_HABITAT_AP_DATA_REQ,
                                              ID_SET_HABITAT_PROFILE_DATA_REQ}));
}

TEST_F(PoolAtServiceEnd, AVerifiedDeviceTakesItsDataAndItsNameAsComment) {
    CApRecord* device = AddDevice(kAddressA, 0);
    device->SetText(kRpComment, PoolText(324));
    std::vector<BYTE> answer(kWaitAnswerSize);
    const uint32_t code = ID_VERIFY_IND;
    std::memcpy(answer.data(), &code, sizeof code);
    std::memcpy(answer.data() + 24 + 8, device->GetAddressBytes(), 6);
    std::memcpy(answer.data() + 24 + 14, "Phone", 6);
    scripted_wait::answer = answer;
    scripted_wait::result = 1;
    HWND window = reinterpret_cast<HWND>(1);
    ASSERT_TRUE(pool.VerifyAp(nullptr, kAddressA, &window));
    EXPECT_EQ(window, nullptr);
    EXPECT_STREQ(device->GetText(kRpName), "Phone");
    EXPECT_STREQ(device->GetText(kRpComment), "Phone");
    EXPECT_EQ(device->GetInt(kRpActive), 1u);
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{ID_SET_AP_DATA_REQ}));

    const uint32_t failed = 0x6401;
    std::memcpy(scripted_wait::answer.data() + 4, &failed, sizeof failed);
    EXPECT_FALSE(pool.VerifyAp(nullptr, kAddressA, &window));
    scripted_wait::result = 0;  // the dialog could not start
    EXPECT_TRUE(pool.VerifyAp(nullptr, kAddressA, &window));
    EXPECT_TRUE(Codes().empty());
}

// The reader thread removes an inactive device itself when its disconnection comes in, while
// the window thread's removal of that device waits for the disconnection: the others stay.
TEST_F(PoolAtServiceEnd, ADeviceRemovedDuringTheDisconnectWaitLeavesTheOthers) {
    AddClient(kAddressC, kHandle);
    CHabitat* home = AddHabitat("Home");
    pool.GetHabitatList()->SetCurrent(home);
    CApRecord* a = AddDevice(kAddressA, 1);
    CApRecord* b = AddDevice(kAddressB, 0);
    CApRecord* c = AddDevice(kAddressC, 1);
    for (CApRecord* device : {a, b, c}) {
        Join(home, device);
    }
    Connect(b, 2);
    g_hook = [&] {
        std::thread reader([&] {
            b->ResetConnections();
            b->UpdateHasConnected();
            pool.DeleteAccessPoint(home, kAddressB, 2);
            pool.SignalDisconnect(b->GetAddressBytes());
        });
        reader.join();
    };
    PostMessageA(tray, kRunHook, 0, 0);
    EXPECT_TRUE(pool.RemoveApFromHabitat(home, kAddressB));
    ASSERT_EQ(home->DeviceCount(), 2);
    EXPECT_EQ(home->DeviceAt(0), a);
    EXPECT_EQ(home->DeviceAt(1), c);
    EXPECT_EQ(pool.FindApByAddress(kAddressB), b);  // mode 2 keeps the device
    EXPECT_FALSE(b->HasHabitat("Home"));
    const std::vector<PipePaket> r = Records();
    EXPECT_EQ(OfCode(r, ID_PROFILE_DISCONNECT_REQ).size(), 1u);
}

PipePaket Call(uint32_t code, LPCSTR address, DWORD result = 0) {
    PipePaket record = MakePipePaket(code, result);
    CBdAddress parsed;
    parsed.Parse(address);
    parsed.Get(record.call.address);
    record.call.deviceHandle = kHandle;
    return record;
}

// The start-up exchange against a service end that answers every query with its data set.
TEST_F(PoolAtServiceEnd, TheStartUpFillsTheListsFromTheAnswers) {
    OpenWindows();
    service.OnRecord([&](const PipePaket& request) {
        std::vector<PipePaket> answers;
        switch (request.header.whatToDo) {
            case ID_GET_WINPOS_REQ: {
                PipePaket position = DataRecord(ID_GET_WINPOS_CONF);
                BodyOf<WindowPosition>(position) = {40, 50};
                answers.push_back(position);
                break;
            }
            case ID_GET_ALL_CLIENT_DATA_REQ:
                answers.push_back(ClientSet(kAddressC, "Home"));
                break;
            case ID_GET_AP_DATA_REQ:
                answers = {DeviceSet(kAddressB, 1), DeviceSet(kAddressA, 0),
                           DeviceHabitat(kAddressA, "Home")};
                break;
            case ID_GET_ALL_HABITAT_DATA_REQ:
                // B's position lies beyond the end: appended after A.
                answers = {HabitatSet("Home", 0), Member("Home", std::string(kAddressB) + ";7", 1),
                           Member("Home", std::string(kAddressA) + ";0", 1),
                           Member("Home", std::string(kAddressC) + ";2", 0),
                           ProfileEntry("Home", kAddressA)};
                break;
            case ID_GET_EXPERT_SETTINGS_REQ: {
                PipePaket expert = DataRecord(ID_GET_EXPERT_SETTINGS_CONF);
                for (int i = 0; i < 10; ++i) {
                    reinterpret_cast<uint32_t*>(expert.data.body)[i] = 20 + i;
                }
                answers.push_back(expert);
                break;
            }
            case ID_SERVICE_STATUS_REQ:
                answers.push_back(DataRecord(ID_SERVICE_STATUS_CONF, 0));
                break;
            default:
                break;
        }
        for (const PipePaket& answer : answers) {
            service.Send(answer);
        }
    });
    ASSERT_TRUE(pool.SendInitRequests());
    pool.SetCurrentClientData(FALSE);  // the tray window's answer to the habitats' arrival
    EXPECT_FALSE(pool.IsInitPending());
    EXPECT_TRUE(pool.ReceivedAllRegistryData());
    int top = 0;
    int left = 0;
    EXPECT_TRUE(pool.GetWindowPosition(&top, &left));
    EXPECT_EQ(left, 50);
    EXPECT_EQ(pool.GetExpertSetting(9), 29u);
    ASSERT_EQ(pool.GetClientCount(), 1);
    EXPECT_STREQ(pool.GetClientAt(0)->GetText(kCpName), "Adapter");
    CHabitat* home = pool.FindHabitatByName("Home");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(pool.GetClientAt(0)->GetHabitat(), home);
    // A device known only from the habitat is made with text 148 and appended at once; the
    // known ones wait for the last member and are placed by position, B's beyond the end.
    ASSERT_EQ(pool.GetApCount(), 3);
    EXPECT_STREQ(pool.FindApByAddress(kAddressC)->GetText(kRpName), PoolText(148));
    ASSERT_EQ(home->DeviceCount(), 3);
    EXPECT_STREQ(home->DeviceAt(0)->GetText(kRpAddress), kAddressA);
    EXPECT_STREQ(home->DeviceAt(1)->GetText(kRpAddress), kAddressC);
    EXPECT_STREQ(home->DeviceAt(2)->GetText(kRpAddress), kAddressB);
    ASSERT_EQ(home->EntryCount(), 1);
    EXPECT_STREQ(home->EntryAt(0)->GetText(CHabitatAp::kDeviceName), "Phone");
    EXPECT_TRUE(pool.FindApByAddress(kAddressA)->HasHabitat("Home"));
    const std::vector<::Heard> heard = Heard();
    EXPECT_NE(std::find(heard.begin(), heard.end(), ::Heard{tray, WM_APP_HABITATS_RECEIVED, 0, 0, {}}),
              heard.end());
}

// The pool with its start-up done by records handed to it directly: client C with Home, device
// A in Home.
class ReceivingPool : public PoolAtServiceEnd {
protected:
    void SetUp() override {
        PoolAtServiceEnd::SetUp();
        for (const PipePaket& record :
             {HabitatSet("Home", 0), ClientSet(kAddressC, "Home"), DeviceSet(kAddressA, 0),
              DeviceHabitat(kAddressA, "Home"), Member("Home", std::string(kAddressA) + ";0", 0),
              ProfileEntry("Home", kAddressA), DataRecord(ID_SERVICE_STATUS_CONF, 0)}) {
            ASSERT_TRUE(pool.OnPipePaket(&record));
        }
        ASSERT_TRUE(pool.QueryCurrentStatus());  // the status answer is in already
        Records();
        ASSERT_FALSE(pool.IsInitPending());
        pool.ClientList().AddOrUpdateDevice(kAddressC, kHandle);
        pool.SetCurrentClientData(FALSE);
        OpenWindows();
        Heard();
        scripted_pin::asked.clear();
        scripted_confirm::asked = 0;
    }
    void Receive(const PipePaket& record) { ASSERT_TRUE(pool.OnPipePaket(&record)); }
};

TEST_F(ReceivingPool, PinQuestionsAreAnsweredByTheCipTargetOnceThenByTheDialog) {
    CBdAddress a;
    a.Parse(kAddressA);
    pool.TakeCipTarget(a.GetBytes(), "4321");
    PipePaket question = Call(ID_QUERY_PIN_IND, kAddressA);
    question.call.profileIndex = 5;
    question.call.profileId = 9;
    Receive(question);
    EXPECT_TRUE(scripted_pin::asked.empty());
    EXPECT_FALSE(pool.IsCipTargetSet());
    scripted_pin::answer = 1;
    scripted_pin::pin = "1111";
    Receive(question);
    scripted_pin::answer = 2;
    Receive(question);
    EXPECT_EQ(scripted_pin::asked.size(), 2u);
    const std::vector<PipePaket> r = Records();
    ASSERT_EQ(r.size(), 3u);
    const std::pair<const char*, uint32_t> expected[] = {{"4321", 0}, {"1111", 0}, {"", 0x6704}};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].header.whatToDo, ID_QUERY_PIN_RESP);
        EXPECT_EQ(Text(r[i], 40), expected[i].first);
        EXPECT_EQ(U32(r[i], 32), expected[i].second);
        EXPECT_EQ(U32(r[i], 36), 9u);
    }
}

TEST_F(ReceivingPool, AnIncomingRefusalIsRememberedAndTheQuestionHoldsNoLock) {
    // While the question is open the tray window's timer forgets the answer on another thread.
    scripted_confirm::whileOpen = [&] { std::thread([&] { pool.ClearIncomingAnswer(); }).join(); };
    scripted_confirm::answer = 2;
    PipePaket question = Call(ID_QUERY_INCOMING_IND, kAddressB);
    question.call.profileIndex = 3;
    Receive(question);
    Receive(question);  // remembered: not asked again
    scripted_confirm::whileOpen = nullptr;
    EXPECT_EQ(scripted_confirm::asked, 1);
    pool.ClearIncomingAnswer();
    scripted_confirm::answer = 1;
    Receive(question);
    EXPECT_EQ(scripted_confirm::asked, 2);
    const std::vector<PipePaket> r = Records();
    ASSERT_EQ(r.size(), 3u);
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].header.whatToDo, ID_QUERY_INCOMING_RESP);
        EXPECT_EQ(U32(r[i], 32), 3u);
        EXPECT_EQ(U32(r[i], 36), i < 2 ? 0x6502u : 0u);
    }
    const std::vector<::Heard> heard = Heard();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), ::Heard{tray, WM_APP_INCOMING_REFUSED, 0, 0, {}}),
              1);
}

TEST_F(ReceivingPool, ConnectionsOfUnknownAndInactiveDevices) {
    // An incoming connection of an unknown device makes it, named by text 324, in Home.
    PipePaket incoming = Call(ID_PROFILE_CONNECT_IND, kAddressB);
    incoming.call.profileIndex = 2;
    incoming.call.connectionHandle = 0x11;
    Receive(incoming);
    CApRecord* b = pool.FindApByAddress(kAddressB);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->GetText(kRpName), PoolText(324));
    EXPECT_EQ(b->GetInt(kRpActive), 0u);
    EXPECT_TRUE(pool.GetCurrentHabitat()->DeviceByAddress(kAddressB) == b);
    EXPECT_EQ(pool.GetClientAt(0)->GetInt2(kCpPoolValue), 1u);
    // A requested connection of an unknown device makes nothing.
    PipePaket requested = Call(ID_PROFILE_CONNECT_IND, "00:1A:7D:DA:71:0D");
    requested.call.connectionHandle = 0x80000012;
    Receive(requested);
    EXPECT_EQ(pool.FindApByAddress("00:1A:7D:DA:71:0D"), nullptr);
    // The inactive device leaves Home with its disconnection, without a question.
    zeq::ui::ScriptedUi ui;
    PipePaket gone = Call(ID_PROFILE_DISCONNECT_IND, kAddressB);
    gone.call.profileIndex = 2;
    gone.call.connectionHandle = 0x11;
    Receive(gone);
    EXPECT_EQ(pool.GetCurrentHabitat()->DeviceByAddress(kAddressB), nullptr);
    EXPECT_TRUE(ui.Calls().empty());
    EXPECT_EQ(pool.GetClientAt(0)->GetInt2(kCpPoolValue), 0u);
    // Indications with the zero address are dropped.
    PipePaket zero = Call(ID_PROFILE_CONNECT_IND, "00:00:00:00:00:00");
    EXPECT_FALSE(pool.OnProfileConnectInd(zero));
}

TEST_F(ReceivingPool, ADriverTableSeriesSetsTheMaskAndTheKnownKeys) {
    const auto entry = [&](DWORD toFollow, uint16_t profile, DWORD keyKnown) {
        PipePaket record = Call(ID_PROFILE_DRIVERTABLE_CHANGED_IND, kAddressC);
        record.call.profileIndex = toFollow;
        DriverTableEntry& sent = PipeDriverTableEntry(record);
        CBdAddress a;
        a.Parse(kAddressA);
        a.Get(sent.address);
        sent.type = CConnectionEntry::kActive;
        sent.profileIndex = profile;
        sent.linkKeyKnown = keyKnown;
        SetPipeText(sent.localName, "COM5");
        return record;
    };
    Receive(entry(1, 2, 1));
    std::vector<::Heard> heard = Heard();
    const ::Heard initData{tray, WM_APP_INIT_DATA, 0, 0, {}};
    EXPECT_EQ(std::find(heard.begin(), heard.end(), initData), heard.end());  // not yet
    Receive(entry(0, 1, 1));
    const CBtInfo info;
    EXPECT_EQ(pool.GetClientAt(0)->GetInt2(kCpProfileMask),
              info.ProfileIndexToMask(2) | info.ProfileIndexToMask(1));
    EXPECT_EQ(pool.FindApByAddress(kAddressA)->GetInt(kRpLinkKeyKnown), 1u);
    EXPECT_EQ(OfCode(Records(), ID_SET_AP_DATA_REQ).size(), 1u);  // saved once, when it changed
    heard = Heard();
    EXPECT_NE(std::find(heard.begin(), heard.end(), initData), heard.end());
}

TEST_F(ReceivingPool, ANewLinkKeyOfADeviceToForgetIsDeleted) {
    CApRecord* a = pool.FindApByAddress(kAddressA);
    a->SetInt(kRpForgetLinkKey, 1);
    PipePaket key = MakePipePaket(ID_NEW_LINKKEY_IND);
    std::memcpy(key.service.address, a->GetAddressBytes(), 6);
    std::memset(key.service.linkKey, 0x5A, 16);
    Receive(key);
    EXPECT_EQ(a->GetInt(kRpLinkKeyKnown), 0u);
    std::vector<uint32_t> codes = Codes();
    EXPECT_EQ(codes.front(), ID_DELETE_LINKKEY_REQ);
    a->SetInt(kRpForgetLinkKey, 0);
    Receive(key);
    EXPECT_EQ(a->GetInt(kRpLinkKeyKnown), 1u);
}

// A store without devices is answered by one indication with an empty key: no device of it.
TEST_F(PoolAtServiceEnd, TheNoDevicesIndicationMakesNoDevice) {
    const PipePaket none = DeviceSet("", 0);
    pool.OnPipePaket(&none);
    EXPECT_EQ(pool.GetApCount(), 0);
}

TEST_F(PoolAtServiceEnd, IndicationsWaitForTheStartUpData) {
    OpenWindows();
    PipePaket arrived = Call(ID_DEVICE_ARRIVED_IND, kAddressC);
    ASSERT_TRUE(pool.OnPipePaket(&arrived));
    EXPECT_EQ(pool.GetClientCount(), 0);
    PipePaket connected = MakePipePaket(ID_PIPE_CONNECTED_IND);
    ASSERT_TRUE(pool.OnPipePaket(&connected));
    EXPECT_TRUE(pool.IsPipeConnected());
    // A record of a code outside the table, or of the wrong Type, is ignored.
    PipePaket stranger = MakePipePaket(ID_PIPE_CONNECTED_IND);
    stranger.header.type = ID_FUNC_DATA;
    ASSERT_TRUE(pool.OnPipePaket(&stranger));
    EXPECT_FALSE(pool.OnPipePaket(nullptr));
    EXPECT_EQ(Heard(), (std::vector<::Heard>{{tray, WM_APP_PIPE_CONNECTED, 0, 0, {}}}));
}

// PINs are secrets: neither a PIN answer nor the CIP device's PIN reaches the log, even at the
// level that dumps every record.
TEST(DataPoolLog, PinsAreNeverLogged) {
    const std::filesystem::path ini = classlib_test::LinuxPath(client::ClientIniPath());
    const std::filesystem::path log = ini.parent_path() / "zeqkes.log";
    std::ofstream(ini) << "[Settings]\nLogfileLevel=3\n";
    {
        ServiceEnd service;
        CDataPool pool;
        ASSERT_TRUE(pool.OpenLog());
        ASSERT_TRUE(pool.CreatePipe());
        ASSERT_TRUE(service.WaitForClient());
        ASSERT_TRUE(WaitUntil([&] { return pool.Pipe().IsConnected() != FALSE; }));
        pool.ClientList().AddOrUpdateDevice(kAddressC, kHandle);
        auto* home = new CHabitat;
        home->SetName("Home");
        pool.AddHabitat(home);
        pool.GetHabitatList()->SetCurrent(home);
        auto* device = new CApRecord;
        device->SetText(kRpAddress, kAddressA);
        device->SetProfileSlot(0, 1, "CIP");
        device->SetProfileValue(kRpConnectionHandle, 0, 0x8001);
        pool.ApList().AddIfNew(device, -1);
        home->AddDevice(device, -1);

        ASSERT_TRUE(pool.SetCipTarget("48261"));
        CBdAddress address;
        address.Parse(kAddressA);
        ASSERT_TRUE(pool.Pipe().QueryPinResp(kHandle, "73915", &address, 0, 0));
        pool.SaveChanges(ALL_AP_DATA | ALL_HABITAT_DATA | RESET_DRIVERTABLE, nullptr);
        const std::vector<PipePaket> r = service.AllBefore(pool.Pipe());
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.front().header.whatToDo, ID_QUERY_PIN_RESP);  // the PIN did go out
    }
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("AP with CIP detected"), std::string::npos) << text;
    EXPECT_EQ(text.find("48261"), std::string::npos) << text;
    EXPECT_EQ(text.find("73915"), std::string::npos) << text;
    std::filesystem::remove(ini);
    std::filesystem::remove(log);
}

// Runs the step on a thread of its own and moves the virtual clock on whenever that thread
// waits for it; the virtual milliseconds the step took.
int64_t RunOnVirtualClock(zeq::VirtualClock& clock, const std::function<void()>& step) {
    std::atomic<bool> done = false;
    const zeq::ClockTime started = clock.Now();
    std::thread ui([&] {
        step();
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + kGenerous;
    while (!done && std::chrono::steady_clock::now() < end) {
        if (clock.PendingTimers() > 0) {
            clock.Advance(clock.NextDue() - clock.Now());
        } else {
            std::this_thread::yield();
        }
    }
    ui.join();
    return zeq::ClockToMs(clock.Now() - started);
}

// The start-up exchange against a service that never answers: six waits, each ending at the
// first check after 2.5 s.
TEST(DataPoolWaits, ASilentServiceCostsSixTimeOuts) {
    zeq::ScopedVirtualClock clock;
    CDataPool pool;
    const int64_t elapsed = RunOnVirtualClock(*clock, [&] { pool.SendInitRequests(); });
    EXPECT_GE(elapsed, 15000);
    EXPECT_LE(elapsed, 21000);
    EXPECT_TRUE(pool.IsInitPending());
    EXPECT_FALSE(pool.ReceivedAllRegistryData());
}

TEST(DataPoolWaits, ADeviceThatNeverConfirmsItsDisconnectionCostsTwelveSeconds) {
    zeq::ScopedVirtualClock clock;
    CDataPool pool;
    pool.ClientList().AddOrUpdateDevice("00:1A:7D:DA:71:0C", 0x77);
    auto* habitat = new CHabitat;
    habitat->SetName("Home");
    pool.AddHabitat(habitat);
    auto* device = new CApRecord;
    device->SetText(kRpAddress, "00:1A:7D:DA:71:0A");
    device->SetProfileSlot(0, 2, "DUN");
    device->SetProfileValue(kRpConnectionHandle, 0, 0x8001);
    device->UpdateHasConnected();
    pool.ApList().AddIfNew(device, -1);
    habitat->AddDevice(device, -1);
    BOOL removed = FALSE;
    const int64_t elapsed = RunOnVirtualClock(
        *clock, [&] { removed = pool.RemoveApFromHabitat(habitat, "00:1A:7D:DA:71:0A"); });
    EXPECT_TRUE(removed);
    EXPECT_GE(elapsed, 12000);
    EXPECT_LE(elapsed, 12200);
    EXPECT_EQ(habitat->DeviceCount(), 0);
    // With the wait stopped, the next removal does not wait.
    EXPECT_FALSE(pool.RemoveApFromHabitat(habitat, "00:1A:7D:DA:71:0A"));
}

}  // namespace
