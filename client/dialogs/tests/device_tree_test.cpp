// The device tree dialog against a service end: the tree built from the pool, arrows passing
// over the spacer lines, drops (refused on a root, copied into another location, moved to the
// top of its own, ignored where listed, Escape ending a drag), renaming a location, deleting the
// last one, closing with a child open, the search's choice (also the first one after a start
// without locations, and one with no location to take it), the class icon, and the frontend's
// command line for a file to send.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/ListItems.h"
#include "client/tests/snapshot.h"
#include "client/core/TrayWindow.h"
#include "client/dialogs/DeviceTreeDlg.h"
#include "client/dialogs/WindowDlgs.h"
#include "client/dialogs/tests/sheet_fixture.h"
#include "platform/base/programs.h"
#include "platform/ui/scripted_ui.h"

namespace {

using namespace dialogs_test;
using zeq::ui::ModalKind;
using zeq::ui::ScriptedUi;

constexpr const char* kPrinter = "00:11:22:33:44:66";
constexpr const char* kHeadset = "00:11:22:33:44:77";

class DeviceTreeTest : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_TREEVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        m_phone->SetInt(kRpActive, 1);
        m_printer = AddDevice(kPrinter, "Printer", 1);
        m_office->AddDevice(m_printer, -1);
        AddDevice(kHeadset, "Headset", 0);
        Sent();
    }
    static CApRecord* AddDevice(const char* address, const char* name, DWORD active) {
        auto* device = new CApRecord;
        device->SetText(kRpAddress, address);
        device->SetText(kRpName, name);
        device->SetInt(kRpActive, active);
        return DataPool().StoreAp(device);
    }
    HWND OpenTree() {
        const HWND dialog = Open([this] { return ShowDeviceTreeDlg(m_owner, FALSE, FALSE); },
                                 CDataPool::kDeviceTreeDialog);
        m_tree = GetDlgItem(dialog, CProfileTree::kControlId);
        return dialog;
    }
    HTREEITEM Next(HTREEITEM item, UINT code) const {
        return reinterpret_cast<HTREEITEM>(SendMessageA(m_tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    }
    std::string Label(HTREEITEM item) const {
        char text[256] = {};
        TVITEMA get{};
        get.mask = TVIF_TEXT | TVIF_HANDLE;
        get.hItem = item;
        get.pszText = text;
        get.cchTextMax = sizeof text;
        SendMessageA(m_tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get));
        return text;
    }
    // The tree top to bottom, children indented, spacers as "-".
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (HTREEITEM top = Next(nullptr, TVGN_ROOT); top != nullptr; top = Next(top, TVGN_NEXT)) {
            const std::string label = Label(top);
            rows.push_back(label.empty() ? "-" : label);
            for (HTREEITEM child = Next(top, TVGN_CHILD); child != nullptr; child = Next(child, TVGN_NEXT)) {
                rows.push_back("  " + Label(child));
            }
        }
        return rows;
    }
    HTREEITEM Find(const std::string& label, const std::string& under = {}) const {
        for (HTREEITEM top = Next(nullptr, TVGN_ROOT); top != nullptr; top = Next(top, TVGN_NEXT)) {
            if (under.empty() && Label(top) == label) {
                return top;
            }
            if (!under.empty() && Label(top) == under) {
                for (HTREEITEM child = Next(top, TVGN_CHILD); child != nullptr; child = Next(child, TVGN_NEXT)) {
                    if (Label(child).rfind(label, 0) == 0) {
                        return child;
                    }
                }
            }
        }
        return nullptr;
    }
    POINT Centre(HTREEITEM item) const {
        RECT r{};
        std::memcpy(&r, &item, sizeof item);
        SendMessageA(m_tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(m_tree, &p);
        return p;
    }
    std::string Selected() const { return Label(Next(nullptr, TVGN_CARET)); }
    // Presses on the item, moves to the target in steps and releases there (or presses Escape
    // first).
    void Drag(HTREEITEM from, HTREEITEM to, bool escape = false) {
        auto* tree = reinterpret_cast<CProfileTree*>(GetWindowLongPtrA(m_tree, GWLP_USERDATA));
        const POINT a = Centre(from);
        const POINT b = Centre(to);
        // A click below the items first, so that the press never pairs with the last into a
        // double click.
        RECT blank{};
        GetWindowRect(m_tree, &blank);
        zeq::ui::InjectClick(blank.left + 8, blank.bottom - 8);
        zeq::ui::InjectMouseMove(a.x, a.y);
        zeq::ui::InjectMouseButton(1, true);
        zeq::ui::InjectMouseMove(a.x, a.y + 20);
        ASSERT_TRUE(WaitUntil([&] { return tree->IsDragging(); })) << Label(from) << " to " << Label(to);
        zeq::ui::InjectMouseMove(b.x, b.y);
        EXPECT_TRUE(WaitUntil([&] { return Next(nullptr, TVGN_DROPHILITE) == to; }));
        if (escape) {
            Key(VK_ESCAPE);
        }
        zeq::ui::InjectMouseButton(1, false);
        EXPECT_TRUE(WaitUntil([&] { return !tree->IsDragging(); }));
        Settle(GetParent(m_tree));
    }
    static std::vector<std::string> Members(CHabitat* habitat) {
        std::vector<std::string> names;
        for (int i = 0; i < habitat->DeviceCount(); ++i) {
            names.emplace_back(habitat->DeviceAt(i)->GetText(kRpName));
        }
        return names;
    }

    CApRecord* m_printer = nullptr;
    HWND m_tree = nullptr;
};

TEST_F(DeviceTreeTest, TheTreeShowsDevicesCallsAndLocationsAndArrowsPassOverSpacers) {
    const HWND dialog = OpenTree();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog), "Manage Locations");
    const std::vector<std::string> expected = {"All Devices",
                                               "  Phone (00:11:22:33:44:55)",
                                               "  Printer (00:11:22:33:44:66)",
                                               "  Headset (00:11:22:33:44:77)",
                                               "-",
                                               "Incoming Calls",
                                               "  Headset (00:11:22:33:44:77)",
                                               "-",
                                               "Office",
                                               "  Phone (00:11:22:33:44:55)",
                                               "  Printer (00:11:22:33:44:66)",
                                               "-",
                                               "Home"};
    EXPECT_EQ(Rows(), expected);
    EXPECT_EQ(Selected(), "Office");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, CDeviceTreeDlg::kDeleteLocation)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, CDeviceTreeDlg::kDeleteDevice)));
    Settle(dialog);
    client_test::ExpectWindowMatchesGolden(dialog, "device_tree.png", 40);

    RECT tree{};
    GetWindowRect(m_tree, &tree);
    zeq::ui::InjectClick(tree.left + 8, tree.bottom - 8);  // below the items: the focus only
    struct Step {
        BYTE key;
        const char* selected;
    };
    for (const Step& step : {Step{VK_UP, "Headset (00:11:22:33:44:77)"}, Step{VK_DOWN, "Office"},
                             Step{VK_DOWN, "Phone (00:11:22:33:44:55)"}, Step{VK_DOWN, "Printer (00:11:22:33:44:66)"},
                             Step{VK_DOWN, "Home"}, Step{VK_UP, "Printer (00:11:22:33:44:66)"}}) {
        Key(step.key);
        EXPECT_TRUE(WaitUntil([&] { return Selected() == step.selected; })) << step.selected << ": " << Selected();
    }
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(GetDlgItem(dialog, CDeviceTreeDlg::kDeleteDevice)) != FALSE; }));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, CDeviceTreeDlg::kDeleteLocation)));
    EXPECT_EQ(Close(IDOK), IDOK);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(DeviceTreeTest, DropsCopyMoveOrAreRefused) {
    ASSERT_NE(OpenTree(), nullptr);
    // On a root, and a drag ended by Escape: nothing.
    const std::vector<std::string> before = Rows();
    Drag(Find("Phone", "Office"), Find("All Devices"));
    Drag(Find("Phone", "Office"), Find("Home"), true);
    EXPECT_EQ(Rows(), before);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Members(m_home), std::vector<std::string>{});

    // Into another location: copied to its top, the location and the device sent.
    Drag(Find("Phone", "Office"), Find("Home"));
    EXPECT_EQ(Members(m_home), std::vector<std::string>{"Phone"});
    EXPECT_EQ(Members(m_office), (std::vector<std::string>{"Phone", "Printer"}));
    EXPECT_NE(Find("Phone", "Home"), nullptr);
    const std::vector<DWORD> copied = Sent();
    EXPECT_TRUE(Has(copied, ID_SET_HABITAT_AP_DATA_REQ) && Has(copied, ID_SET_AP_DATA_REQ))
        << testing::PrintToString(copied);

    // Where it is listed already: nothing.
    const std::vector<std::string> copiedRows = Rows();
    Drag(Find("Phone", "Office"), Find("Home"));
    EXPECT_EQ(Rows(), copiedRows);
    EXPECT_TRUE(Sent().empty());

    // Onto its own location: to the top.
    Drag(Find("Printer", "Office"), Find("Office"));
    EXPECT_EQ(Members(m_office), (std::vector<std::string>{"Printer", "Phone"}));
    EXPECT_EQ(Label(Next(Find("Office"), TVGN_CHILD)), "Printer (00:11:22:33:44:66)");
    EXPECT_TRUE(Has(Sent(), ID_SET_HABITAT_AP_DATA_REQ));
}

TEST_F(DeviceTreeTest, ALocationIsRenamedInPlace) {
    const HWND dialog = OpenTree();
    ASSERT_NE(dialog, nullptr);
    struct Case {
        std::string typed;
        std::string name;  // Office's habitat afterwards
    };
    // Typed as keys: lower case.
    for (const Case& c : {Case{"ALL DEVICES", "Office"}, Case{"HOME", "Office"}, Case{"WORK", "work"},
                          Case{std::string(41, 'W'), std::string(40, 'w')}}) {
        SCOPED_TRACE(c.typed);
        PostMessageA(dialog, WM_COMMAND, CDeviceTreeDlg::kRename, 0);
        HWND edit = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            edit = reinterpret_cast<HWND>(SendMessageA(m_tree, TVM_GETEDITCONTROL, 0, 0));
            return edit != nullptr && SendMessageA(edit, EM_GETLIMITTEXT, 0, 0) == CProfileTree::kMaxLabel;
        }));
        SendMessageA(edit, EM_SETSEL, 0, -1);
        Type(c.typed);
        Key(VK_RETURN);
        Settle(dialog);
        EXPECT_TRUE(WaitUntil([&] { return SendMessageA(m_tree, TVM_GETEDITCONTROL, 0, 0) == 0; }));
        EXPECT_STREQ(m_office->GetName(), c.name.c_str());
    }
    // The same label again changes nothing.
    Sent();
    PostMessageA(dialog, WM_COMMAND, CDeviceTreeDlg::kRename, 0);
    ASSERT_TRUE(WaitUntil([&] { return SendMessageA(m_tree, TVM_GETEDITCONTROL, 0, 0) != 0; }));
    Key(VK_RETURN);
    Settle(dialog);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(DeviceTreeTest, DeletingTheLastLocationAsksThenMakesTheDefault) {
    const HWND dialog = OpenTree();
    ASSERT_NE(dialog, nullptr);
    ScriptedUi script;
    SendMessageA(m_tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Find("Home")));
    SendMessageA(dialog, WM_COMMAND, CDeviceTreeDlg::kDeleteLocation, 0);  // one of two: no question
    EXPECT_EQ(DataPool().FindHabitatByName("Home"), nullptr);
    SendMessageA(m_tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Find("Office")));
    script.Answer(ModalKind::MessageBox, IDNO);
    SendMessageA(dialog, WM_COMMAND, CDeviceTreeDlg::kDeleteLocation, 0);
    EXPECT_NE(DataPool().FindHabitatByName("Office"), nullptr);
    script.Answer(ModalKind::MessageBox, IDYES);
    SendMessageA(dialog, WM_COMMAND, CDeviceTreeDlg::kDeleteLocation, 0);
    ASSERT_EQ(script.Calls().size(), 2u);
    EXPECT_EQ(script.Calls()[1].flags & MB_YESNO, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(DataPool().FindHabitatByName("Office"), nullptr);
    CHabitat* fresh = DataPool().GetCurrentHabitat();
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(fresh->GetName(), "My Bluetooth Places");
    EXPECT_NE(Find("My Bluetooth Places"), nullptr);
    m_office = m_home = nullptr;
}

// OK while the text input for a new location is open cancels the input and closes 100 ms later.
TEST_F(DeviceTreeTest, ClosingWithAChildOpenCancelsTheChildFirst) {
    const HWND dialog = OpenTree();
    ASSERT_NE(dialog, nullptr);
    const int locations = DataPool().GetHabitatCount();
    g_hTrayWnd = m_owner;  // as in the program: a closing child does not end the thread's loop
    PostMessageA(dialog, WM_COMMAND, CDeviceTreeDlg::kNewLocation, 0);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(dialog) == FALSE; }));
    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(m_thread->Join(), IDOK);
    m_thread.reset();
    g_hTrayWnd = nullptr;
    EXPECT_EQ(DataPool().GetHabitatCount(), locations);
}

// The search's choice of a new device while a location is selected: stored, placed in the
// location (its pending entry), both sent; taken.
TEST_F(DeviceTreeTest, ADeviceChosenInTheSearchJoinsTheSelectedLocation) {
    const HWND dialog = OpenTree();
    ASSERT_NE(dialog, nullptr);
    SendMessageA(m_tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Find("Home")));
    CListItemAdapter row(nullptr);
    row.m_address = "00:11:22:33:44:88";
    row.m_name = "Laptop";
    EXPECT_EQ(SendMessageA(dialog, WM_APP + 2, 0, reinterpret_cast<LPARAM>(&row)), 1);
    CApRecord* laptop = DataPool().FindApByAddress("00:11:22:33:44:88");
    ASSERT_NE(laptop, nullptr);
    EXPECT_EQ(Members(m_home), std::vector<std::string>{"Laptop"});
    EXPECT_EQ(m_home->GetValue(), 0u);
    EXPECT_NE(Find("Laptop", "Home"), nullptr);
    EXPECT_NE(Find("Laptop", "All Devices"), nullptr);
    const std::vector<DWORD> sent = Sent();
    EXPECT_TRUE(Has(sent, ID_SET_HABITAT_AP_DATA_REQ) && Has(sent, ID_SET_AP_DATA_REQ)) << testing::PrintToString(sent);
}

// The tree gives its window class the Bluetooth icon (the dialogs share their class: it is
// cleared first, so the tree's own setting is what is seen).
TEST_F(DeviceTreeTest, TheTreeSetsTheBluetoothClassIcon) {
    const HWND plain = CreateWindowExA(0, "#32770", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    SetClassLongPtrA(plain, GCLP_HICON, 0);
    DestroyWindow(plain);
    const HWND dialog = OpenTree();
    ASSERT_NE(dialog, nullptr);
    const auto icon = reinterpret_cast<HICON>(GetClassLongPtrA(dialog, GCLP_HICON));
    EXPECT_NE(icon, nullptr);
    EXPECT_EQ(icon, LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(283)));
}

// The first choice after a start without locations names the local device after the computer
// and makes the location's default profiles (only those both ends and a local port have; with
// "-Velmor" only the first candidate, scans off).
TEST_F(DeviceTreeTest, TheFirstChoiceNamesTheComputerAndMakesDefaultProfiles) {
    struct Case {
        BOOL velmor;
        std::vector<std::string> profiles;
        DWORD scans;
    };
    for (const Case& c : {Case{FALSE, {"1 CIP ISDN1", "4 Serial COM4"}, 1}, Case{TRUE, {"1 CIP ISDN1"}, 0}}) {
        SCOPED_TRACE(c.velmor ? "-Velmor" : "plain");
        CDataPool& pool = DataPool();
        for (const char* name : {"Office", "Home", "My Bluetooth Places"}) {
            pool.DeleteHabitat(name);
        }
        ASSERT_EQ(pool.GetHabitatCount(), 0);
        for (const DWORD code :
             {ID_GET_ALL_HABITAT_DATA_IND, ID_GET_HABITAT_AP_DATA_IND, ID_GET_HABITAT_PROFILE_DATA_IND}) {
            const PipePaket last = MakePipePaket(code, 1);  // present, none following
            pool.OnPipePaket(&last);
        }
        ASSERT_TRUE(pool.GetFirstTime());
        pool.SetVelmorMode(c.velmor);
        CHabitat* places = NewHabitat("My Bluetooth Places");
        pool.SetCurrentHabitat(places);
        m_client->SetInt(kCpInquiryScan, 1);
        m_client->SetInt(kCpIncomingCall, 1);
        Sent();

        const HWND dialog = OpenTree();
        ASSERT_NE(dialog, nullptr);
        SendMessageA(m_tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Find("My Bluetooth Places")));
        CListItemAdapter row(nullptr);
        row.m_address = kPhone;
        row.m_name = "Phone";
        row.m_profileTable[0] = {4, "Serial"};  // the services the search found
        row.m_profileTable[1] = {2, "Dialup"};
        row.m_profileTable[2] = {1, "CIP"};
        row.m_profileTable[3] = {10, "NAP"};
        EXPECT_EQ(SendMessageA(dialog, WM_APP + 2, 0, reinterpret_cast<LPARAM>(&row)), 1);

        char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = sizeof computer;
        ASSERT_TRUE(GetComputerNameA(computer, &size));
        EXPECT_STREQ(m_client->GetText(kCpName), computer);
        EXPECT_STREQ(m_client->GetText(kCpComment), computer);
        std::vector<std::string> profiles;  // index, remote service, local port
        for (int i = 0; i < places->EntryCount(); ++i) {
            CHabitatAp* entry = places->EntryAt(i);
            profiles.push_back(std::to_string(entry->GetProfileIndex()) + " " +
                               entry->GetText(CHabitatAp::kProfileName) + " " +
                               entry->GetText(CHabitatAp::kDriverName));
            EXPECT_STREQ(entry->GetText(CHabitatAp::kDeviceName), "Phone");
        }
        EXPECT_EQ(profiles, c.profiles);
        EXPECT_EQ(m_client->GetInt(kCpInquiryScan), c.scans);
        EXPECT_EQ(m_client->GetIncomingCall(), c.scans);
        EXPECT_EQ(Close(IDOK), IDOK);
        const std::vector<DWORD> sent = Sent();
        EXPECT_TRUE(Has(sent, ID_SET_CLIENTNAME_REQ) && Has(sent, ID_SET_HABITAT_AP_DATA_REQ))
            << testing::PrintToString(sent);
    }
}

// A choice with no location to take it (none selected, no current one, no default): the device
// is stored and listed, but joins no location and nothing is sent for one.
TEST_F(DeviceTreeTest, AChoiceWithoutALocationStoresTheDeviceOnly) {
    DataPool().SetCurrentHabitat(nullptr);
    const HWND dialog = OpenTree();
    ASSERT_NE(dialog, nullptr);
    SendMessageA(m_tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Find("All Devices")));
    Sent();
    CListItemAdapter row(nullptr);
    row.m_address = "00:11:22:33:44:88";
    row.m_name = "Laptop";
    EXPECT_EQ(SendMessageA(dialog, WM_APP + 2, 0, reinterpret_cast<LPARAM>(&row)), 1);
    EXPECT_NE(DataPool().FindApByAddress("00:11:22:33:44:88"), nullptr);
    EXPECT_NE(Find("Laptop", "All Devices"), nullptr);
    EXPECT_TRUE(Members(m_home).empty());
    EXPECT_EQ(Members(m_office), (std::vector<std::string>{"Phone", "Printer"}));
    const std::vector<DWORD> sent = Sent();
    EXPECT_FALSE(Has(sent, ID_SET_HABITAT_AP_DATA_REQ)) << testing::PrintToString(sent);
}

// The frontend's command line keeps a file name one argument whatever it holds, and refuses one
// that could end its quotes.
TEST(SendToCommandLine, AFileIsOneArgumentOrNothingStarts) {
    const std::string program = "C:\\Program Files\\zeqbt\\zeqobex.exe";
    struct Case {
        std::string file;
        bool starts;
        std::string argument;
    };
    for (const Case& c : {Case{"C:\\My Files\\a b.txt", true, "C:\\My Files\\a b.txt"},
                          Case{"\"C:\\x y.txt\"", true, "C:\\x y.txt"},
                          Case{"C:\\a.txt -closeclient", true, "C:\\a.txt -closeclient"},
                          Case{"C:\\a\".txt", false, ""}, Case{"C:\\a\" -closeclient \"b", false, ""},
                          Case{"C:\\a\n.txt", false, ""}}) {
        SCOPED_TRACE(c.file);
        std::string line;
        ASSERT_EQ(SendToCommandLine(program, "00:11:22:33:44:55", c.file, &line), c.starts);
        if (c.starts) {
            const std::vector<std::string> argv = zeq::SplitCommandLine(line);
            EXPECT_EQ(argv, (std::vector<std::string>{program, "-pushjob", "00:11:22:33:44:55", c.argument}));
        }
    }
}

// A file waiting to be sent starts the frontend (found by its name in any case) with the file as
// one argument, blanks and switch-like words and all; the job is taken.
TEST(CheckSendTo, TheFrontendGetsTheFileAsOneArgument) {
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("zeq-sendto-argv-" + std::to_string(::getpid()));
    const char* binPath = std::getenv("ZEQ_BIN_PATH");
    const std::string oldBinPath = binPath != nullptr ? binPath : "";
    ::setenv("SENDTO_ARGV_FILE", out.c_str(), 1);
    ::setenv("ZEQ_BIN_PATH", TEST_MODULES_DIR "/frontend", 1);
    DataPool().CreateTextTable(1, 0, 0);
    CApRecord device;
    device.SetText(kRpAddress, "00:11:22:33:44:55");
    EXPECT_FALSE(CheckSendTo(&device));  // nothing waits
    const std::string file = "C:\\My Files\\a b -closeclient.txt";
    DataPool().SetSendToJob(file.c_str(), 4);
    EXPECT_TRUE(CheckSendTo(&device));
    EXPECT_TRUE(DataPool().IsSendToIdle());
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(out); }));
    std::ifstream in(out);
    std::vector<std::string> argv;
    for (std::string line; std::getline(in, line);) {
        argv.push_back(line);
    }
    EXPECT_EQ(argv, (std::vector<std::string>{"-pushjob", "00:11:22:33:44:55", file}));
    std::filesystem::remove(out);
    ::unsetenv("SENDTO_ARGV_FILE");
    if (binPath != nullptr) {
        ::setenv("ZEQ_BIN_PATH", oldBinPath.c_str(), 1);
    } else {
        ::unsetenv("ZEQ_BIN_PATH");
    }
}

}  // namespace
