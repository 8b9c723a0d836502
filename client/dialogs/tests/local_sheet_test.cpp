// The local device's property sheet against a service end: what OK saves (and with which
// flags), what Cancel, the Close item and a management disconnect do, the name in ANSI and
// UTF-8, the settings page's values, the service list and the default devices of a location.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/core/HabitatAp.h"
#include "client/dialogs/HabitatPage.h"
#include "client/dialogs/LocalPages.h"
#include "client/dialogs/LocalObexPage.h"
#include "client/dialogs/LocalSheet.h"
#include "client/dialogs/tests/sheet_fixture.h"
#include "platform/base/clock.h"
#include "platform/ui/scripted_ui.h"

namespace {

using namespace dialogs_test;
using zeq::ui::ModalKind;
using zeq::ui::ScriptedUi;

class LocalSheetTest : public SheetTest {
protected:
    HWND OpenSheet() {
        return Open([this] { return ShowLocalSheet(m_owner, FALSE, m_client); },
                    CDataPool::kLocalSheet);
    }
    HWND Page(int controlId) { return PageWith(Sheet(), controlId); }
    void SetItem(int controlId, const std::string& text) {
        SetDlgItemTextA(Page(controlId), controlId, text.c_str());
    }
    // The name the service was given in a set-name request (its text at byte 32).
    static std::string SentName(const std::vector<PipePaket>& records) {
        for (const PipePaket& r : records) {
            if (r.header.whatToDo == ID_SET_CLIENTNAME_REQ) {
                return reinterpret_cast<const char*>(r.bytes + 32);
            }
        }
        return "<none>";
    }
};

// OK saves only when a page changed something: the client and its location, and the driver
// tables too when the location is the current one. Cancel saves nothing.
TEST_F(LocalSheetTest, OkSavesTheClientAndItsLocationOnlyWhenAPageChanged) {
    struct Case {
        const char* comment;
        bool currentLocation;
        WORD command;
        INT_PTR result;
        bool saved;
        bool driverTables;
    };
    for (const Case c : {Case{"Mine", true, IDOK, IDOK, false, false},
                         Case{"Mine too", true, IDOK, IDOK, true, true},
                         Case{"Mine too", false, IDOK, IDOK, true, false},
                         Case{"Mine too", true, IDCANCEL, IDCANCEL, false, false}}) {
        SCOPED_TRACE(std::string(c.comment) + (c.currentLocation ? " current" : " other"));
        m_client->SetText(kCpComment, "Mine");
        m_client->SetHabitat(c.currentLocation ? m_office : m_home);
        ASSERT_NE(OpenSheet(), nullptr);
        SetItem(CLocalGeneralPage::kCommentEdit, c.comment);
        EXPECT_EQ(Close(c.command), c.result);
        const std::vector<DWORD> sent = Sent();
        EXPECT_EQ(Has(sent, ID_SET_ONE_CLIENT_DATA_REQ), c.saved);
        EXPECT_EQ(Has(sent, ID_SET_DRIVERTABLE_REQ), c.driverTables);
        EXPECT_EQ(std::string(m_client->GetText(kCpComment)), c.command == IDOK ? c.comment : "Mine");
        EXPECT_EQ(DataPool().GetWindow(CDataPool::kLocalSheet), nullptr);
    }
}

// The title icon's Close item applies like OK; a management disconnect cancels.
TEST_F(LocalSheetTest, TheCloseItemAppliesAndADisconnectCancels) {
    ScriptedUi script;
    ASSERT_NE(OpenSheet(), nullptr);
    SetItem(CLocalGeneralPage::kCommentEdit, "Closed");
    script.Answer(ModalKind::PopupMenu, CDeviceSheet::kOkButton);
    PostMessageA(Sheet(), CDeviceSheet::kIconClick, 0, 0);
    EXPECT_EQ(m_thread->Join(), IDOK);
    m_thread.reset();
    ASSERT_EQ(script.Calls().size(), 1u);
    const auto calls = script.Calls();
    const auto& menu = calls[0].menu;
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].text, PoolText(23));
    EXPECT_EQ(menu[1].id, static_cast<UINT>(CDeviceSheet::kOkButton));
    EXPECT_TRUE(menu[1].isDefault);
    EXPECT_TRUE(Has(Sent(), ID_SET_ONE_CLIENT_DATA_REQ));

    ASSERT_NE(OpenSheet(), nullptr);
    SetItem(CLocalGeneralPage::kCommentEdit, "Lost");
    std::vector<BYTE> record(CDataPool::kForwardedSize);
    const DWORD code = ID_MANAGEMENT_DISCONNECT_IND;
    std::memcpy(record.data(), &code, 4);
    DataPool().ForwardPaket(code, record.data());
    EXPECT_EQ(m_thread->Join(), IDCANCEL);
    m_thread.reset();
    EXPECT_EQ(std::string(m_client->GetText(kCpComment)), "Closed");
    EXPECT_TRUE(Sent().empty());
}

// The edit shows the stored UTF-8 name in ANSI and is compared in ANSI (an untouched non-ASCII
// name is no change); a new name goes to the service in UTF-8, cut at a character to 248
// bytes. A blank name disables OK.
TEST_F(LocalSheetTest, TheNameIsComparedInAnsiAndSentInUtf8) {
    m_client->SetText(kCpName, "Caf\xC3\xA9 \xC3\x9C");
    ASSERT_NE(OpenSheet(), nullptr);
    const HWND general = Page(CLocalGeneralPage::kNameEdit);
    EXPECT_EQ(ItemText(general, CLocalGeneralPage::kNameEdit), "Caf\xE9 \xDC");
    EXPECT_EQ(Close(IDOK), IDOK);
    EXPECT_TRUE(Sent().empty());

    ASSERT_NE(OpenSheet(), nullptr);
    SetItem(CLocalGeneralPage::kNameEdit, " \t");
    Settle(Sheet());
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Sheet(), CDeviceSheet::kOkButton)));
    SetItem(CLocalGeneralPage::kNameEdit, "K\xFC" "che");
    Settle(Sheet());
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Sheet(), CDeviceSheet::kOkButton)));
    EXPECT_EQ(Close(IDOK), IDOK);
    EXPECT_EQ(SentName(SentRecords()), "K\xC3\xBC" "che");
    EXPECT_EQ(std::string(m_client->GetText(kCpName)), "K\xC3\xBC" "che");

    // 200 two-byte characters: 124 of them fit.
    ASSERT_NE(OpenSheet(), nullptr);
    SetItem(CLocalGeneralPage::kNameEdit, std::string(200, '\xE9'));
    EXPECT_EQ(Close(IDOK), IDOK);
    std::string expected;
    for (int i = 0; i < 124; ++i) {
        expected += "\xC3\xA9";
    }
    EXPECT_EQ(SentName(SentRecords()), expected);
}

// The call acceptance shows as one of three buttons (an unknown value as "refuse", which OK then
// stores) and the buttons and boxes come back as values; the autostart flag is always set.
TEST_F(LocalSheetTest, TheSettingsPageShowsAndStoresTheAcceptanceAndTheBoxes) {
    struct Case {
        DWORD stored;
        int shown;
        int clicked;
        DWORD storedAfter;
    };
    for (const Case c : {Case{1, CLocalSettingsPage::kAcceptAll, CLocalSettingsPage::kAcceptKnown, 2},
                         Case{2, CLocalSettingsPage::kAcceptKnown, CLocalSettingsPage::kRefuseAll, 0},
                         Case{0, CLocalSettingsPage::kRefuseAll, CLocalSettingsPage::kAcceptAll, 1},
                         Case{7, CLocalSettingsPage::kRefuseAll, 0, 0}}) {
        SCOPED_TRACE(c.stored);
        m_client->SetInt(kCpIncomingCall, c.stored);
        m_client->SetInt(kCpAutostartGui, 0);
        m_client->SetInt(kCpInquiryScan, 1);
        m_client->SetInt(kCpAutoConnect, 0);
        ASSERT_NE(OpenSheet(), nullptr);
        const HWND page = Page(CLocalSettingsPage::kAcceptAll);
        for (const int id : {CLocalSettingsPage::kRefuseAll, CLocalSettingsPage::kAcceptKnown,
                             CLocalSettingsPage::kAcceptAll}) {
            EXPECT_EQ(IsDlgButtonChecked(page, id) == BST_CHECKED, id == c.shown) << id;
        }
        EXPECT_EQ(ItemText(page, CLocalSettingsPage::kInquiryScan).find(':'), std::string::npos);
        if (c.clicked != 0) {
            SendMessageA(GetDlgItem(page, c.clicked), BM_CLICK, 0, 0);
        }
        SendMessageA(GetDlgItem(page, CLocalSettingsPage::kInquiryScan), BM_CLICK, 0, 0);
        EXPECT_EQ(Close(IDOK), IDOK);
        EXPECT_EQ(m_client->GetIncomingCall(), c.storedAfter);
        EXPECT_EQ(m_client->GetInt(kCpInquiryScan), 0u);
        EXPECT_EQ(m_client->GetInt(kCpAutoConnect), 0u);
        EXPECT_EQ(m_client->GetInt(kCpAutostartGui), 1u);
        EXPECT_TRUE(Has(Sent(), ID_SET_ONE_CLIENT_DATA_REQ));
    }
}

// The services page lists the active driver connections (service, port, name) from the data
// pool's summary, none for an adapter without profiles; the connection count shows.
TEST_F(LocalSheetTest, TheServicesPageListsTheDriverConnections) {
    DataPool().CreateTextTable(0, 0, 0);  // the list's texts are German only
    m_client->SetInt(kCpPoolValue, 3);
    for (const DWORD mask : {0xFFFFu, 0u}) {
        m_client->SetInt(kCpProfileMask, mask);
        ASSERT_NE(OpenSheet(), nullptr);
        const HWND page = Page(CListPage::kList);
        EXPECT_EQ(ItemText(page, CLocalServicesPage::kConnectionCount), "3");
        const HWND list = GetDlgItem(page, CListPage::kList);
        std::vector<std::string> rows;
        for (int row = 0; row < SendMessageA(list, LVM_GETITEMCOUNT, 0, 0); ++row) {
            std::string line;
            for (int column = 1; column <= 3; ++column) {
                char text[256] = {};
                LVITEMA item{};
                item.iSubItem = column;
                item.pszText = text;
                item.cchTextMax = sizeof text;
                SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
                line += std::string(text) + "|";
            }
            rows.push_back(line);
        }
        const std::vector<std::string> expected =
            mask == 0 ? std::vector<std::string>{}
                      : std::vector<std::string>{"CIP|CAPI|ISDN1|", "SPP|COM4|COM4|"};
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(Close(IDCANCEL), IDCANCEL);
    }
}

// A row is enabled when the client and one of the location's devices (its mask taken for the
// client's mask, which drops DUN and CTP when both ends have the serial profile) offer its
// profile; the PAN row by the PAN variants.
TEST_F(LocalSheetTest, TheDefaultRowsFollowTheProfileMasks) {
    struct Case {
        DWORD clientMask;
        std::array<bool, ChildDlgHabitat::kRows> enabled;  // CIP, PAN, SPP, DUN, headset, HCRP
    };
    for (const Case c : {Case{0xFFFF, {true, true, true, false, false, false}},
                         Case{0xFFF7, {true, true, false, true, false, false}},
                         Case{0x0001, {true, false, false, false, false, false}}}) {
        SCOPED_TRACE(c.clientMask);
        m_client->SetInt(kCpProfileMask, c.clientMask);
        ASSERT_NE(OpenSheet(), nullptr);
        const HWND page = Page(ChildDlgHabitat::kPanLabel);
        for (size_t row = 0; row < ChildDlgHabitat::kRows; ++row) {
            const auto& r = ChildDlgHabitat::kRowTable[row];
            for (const int id : {r.label, r.value, r.selector}) {
                EXPECT_EQ(IsWindowEnabled(GetDlgItem(page, id)) != FALSE, c.enabled[row]) << row;
            }
        }
        EXPECT_EQ(m_phone->GetUseCount(), 0);
        EXPECT_EQ(Close(IDCANCEL), IDCANCEL);
    }
}

// A device chosen from a row's menu becomes the location's default for the profile; a stored
// default of a device the location no longer has still shows, and choosing SPP puts DUN back to
// "No default", which OK stores as the entry's no-default mark.
TEST_F(LocalSheetTest, ADeviceChosenFromTheMenuBecomesTheDefault) {
    auto* modem = new CHabitatAp;
    modem->SetText(CHabitatAp::kAddress, "00:00:00:00:00:77");
    modem->SetText(CHabitatAp::kDeviceName, "Modem");
    modem->SetValue(CHabitatAp::kProfileIndex, 2);
    m_office->AddEntry(modem);
    m_client->SetInt(kCpProfileMask, 0xFFF7);
    ScriptedUi script;
    ASSERT_NE(OpenSheet(), nullptr);
    const HWND page = Page(ChildDlgHabitat::kPanLabel);
    const auto& cip = ChildDlgHabitat::kRowTable[0];
    const auto& spp = ChildDlgHabitat::kRowTable[ChildDlgHabitat::kSppRow];
    const auto& dun = ChildDlgHabitat::kRowTable[ChildDlgHabitat::kDunRow];
    EXPECT_EQ(ItemText(page, cip.value), PoolText(ChildDlgHabitat::kNoDefaultText));
    EXPECT_EQ(ItemText(page, dun.value), "Modem");

    script.Answer(ModalKind::PopupMenu, CMenuSelector::kFirstCommand + 1);
    SendMessageA(page, WM_COMMAND, cip.selector, 0);
    ASSERT_EQ(script.Calls().size(), 1u);
    const auto calls = script.Calls();
    const auto& menu = calls[0].menu;
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].text, PoolText(ChildDlgHabitat::kNoDefaultText));
    EXPECT_EQ(menu[1].text, "Phone (ISDN1 <-> CIP)");
    EXPECT_TRUE(WaitUntil([&] { return ItemText(page, cip.value) == "Phone"; }));

    SendMessageA(page, CMenuSelector::kItemChosen, spp.value, 1);
    EXPECT_EQ(ItemText(page, dun.value), PoolText(ChildDlgHabitat::kNoDefaultText));
    EXPECT_EQ(Close(IDOK), IDOK);

    CHabitatAp* chosen = m_office->EntryByProfile(1, nullptr);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(std::string(chosen->GetText(CHabitatAp::kAddress)), kPhone);
    EXPECT_EQ(std::string(chosen->GetText(CHabitatAp::kDriverName)), "ISDN1");
    EXPECT_EQ(std::string(chosen->GetText(CHabitatAp::kProfileName)), "CIP");
    EXPECT_EQ(chosen->GetValue(), 0u);
    EXPECT_TRUE(Has(Sent(), ID_SET_HABITAT_PROFILE_DATA_REQ));
    // The marked entry went with the save.
    EXPECT_EQ(m_office->EntryByProfile(2, nullptr), nullptr);
}

}  // namespace

namespace {

// The File transfer page against a stand-in of the OBEX access library on a virtual clock.
class ObexPageTest : public LocalSheetTest {
protected:
    void SetUp() override {
        LocalSheetTest::SetUp();
        ::setenv("ZEQ_DLL_PATH", TEST_MODULES_DIR, 1);
    }
    void TearDown() override {
        LocalSheetTest::TearDown();
        ::unsetenv("ZEQ_DLL_PATH");
        ::unsetenv("ZEQ_TEST_OBEX_FAILS");
    }
    // Opens the sheet with the library's first `fails` reads failing.
    HWND OpenWithFailingReads(int fails) {
        ::setenv("ZEQ_TEST_OBEX_FAILS", std::to_string(fails).c_str(), 1);
        const HWND sheet = OpenSheet();
        m_page = Page(CLocalObexPage::kInboxEdit);
        m_obex = dynamic_cast<CLocalObexPage*>(
            reinterpret_cast<CBaseDialog*>(GetWindowLongPtrA(m_page, GWLP_USERDATA)));
        return m_obex != nullptr ? sheet : nullptr;
    }
    bool Enabled() { return IsWindowEnabled(GetDlgItem(m_page, CLocalObexPage::kInboxEdit)) != FALSE; }
    // Moves the clock on and lets the page's thread see it.
    void Advance(int ms) {
        (*m_clock)->AdvanceMs(ms);
        Settle(Sheet());
    }

    std::optional<zeq::ScopedVirtualClock> m_clock;
    HWND m_page = nullptr;
    CLocalObexPage* m_obex = nullptr;
};

// The settings are read after 300 ms, then up to six times 500 ms apart; after the seventh
// failed read the page stays disabled.
TEST_F(ObexPageTest, TheSettingsAreReadAfter300MsThenSixTimesEvery500Ms) {
    for (const int fails : {0, 6, 7}) {
        SCOPED_TRACE(fails);
        m_clock.emplace();
        ASSERT_NE(OpenWithFailingReads(fails), nullptr);
        EXPECT_FALSE(Enabled());
        EXPECT_EQ(ItemText(m_page, CLocalObexPage::kInfoText), PoolText(359));
        Advance(CLocalObexPage::kFirstDelay - 1);
        EXPECT_EQ(m_obex->GetAttempts(), 0);
        for (int read = 1; read <= 1 + CLocalObexPage::kRetries; ++read) {
            Advance(1);
            if (read > fails) {
                EXPECT_TRUE(WaitUntil([&] { return Enabled(); })) << "read " << read;
                break;
            }
            if (read <= CLocalObexPage::kRetries) {
                EXPECT_TRUE(WaitUntil([&] { return m_obex->GetAttempts() == read; })) << read;
                Settle(Sheet());  // the page counts the attempt, then sets the next one's timer
                Advance(CLocalObexPage::kRetryDelay - 1);
                EXPECT_FALSE(Enabled());
            }
        }
        Advance(5000);
        EXPECT_EQ(Enabled(), fails <= CLocalObexPage::kRetries);
        EXPECT_EQ(m_obex->IsConfigurable() != FALSE, fails <= CLocalObexPage::kRetries);
        EXPECT_EQ(Close(IDCANCEL), IDCANCEL);
        m_clock.reset();
    }
}

// The folders show, the browser's choice goes into its edit (a cancelled browse leaves it), a
// 255th character is refused, and OK writes the folders with every flag as it was read; the
// client record is not saved for it.
TEST_F(ObexPageTest, TheFoldersGoBackWithTheFlagsAsRead) {
    CreateDirectoryA("C:\\Received", nullptr);
    m_clock.emplace();
    ASSERT_NE(OpenWithFailingReads(0), nullptr);
    // Held here too, so that what the page wrote outlives the page's loader.
    const HMODULE library = LoadLibraryA("pushgate.dll");
    ASSERT_NE(library, nullptr);
    Advance(CLocalObexPage::kFirstDelay);
    ASSERT_TRUE(WaitUntil([&] { return Enabled(); }));
    EXPECT_EQ(ItemText(m_page, CLocalObexPage::kInboxEdit), "C:\\Inbox");
    EXPECT_EQ(ItemText(m_page, CLocalObexPage::kShareEdit), "C:\\Share");

    {
        ScriptedUi script;
        script.Answer(ModalKind::FolderBrowser, IDOK, "C:\\Received");
        script.Answer(ModalKind::FolderBrowser, IDCANCEL, "");
        SendMessageA(m_page, WM_COMMAND, CLocalObexPage::kInboxBrowse, 0);
        SendMessageA(m_page, WM_COMMAND, CLocalObexPage::kShareBrowse, 0);
        const auto calls = script.Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].text, PoolText(347));
        EXPECT_EQ(calls[1].text, PoolText(347));
    }
    EXPECT_EQ(ItemText(m_page, CLocalObexPage::kInboxEdit), "C:\\Received");
    EXPECT_EQ(ItemText(m_page, CLocalObexPage::kShareEdit), "C:\\Share");

    const HWND share = GetDlgItem(m_page, CLocalObexPage::kShareEdit);
    SetWindowTextA(share, std::string(252, 's').c_str());
    SendMessageA(share, EM_SETSEL, 252, 252);
    for (const char c : std::string("xyz")) {
        SendMessageA(share, WM_CHAR, static_cast<WPARAM>(c), 0);
    }
    const std::string typed = std::string(252, 's') + "xy";
    EXPECT_EQ(ItemText(m_page, CLocalObexPage::kShareEdit), typed);

    EXPECT_EQ(Close(IDOK), IDOK);
    EXPECT_FALSE(Has(Sent(), ID_SET_ONE_CLIENT_DATA_REQ));
    auto* written = reinterpret_cast<int (*)(ObexData*)>(GetProcAddress(library, "StandInWrittenData"));
    ASSERT_NE(written, nullptr);
    ObexData data{};
    EXPECT_EQ(written(&data), 1);
    FreeLibrary(library);
    EXPECT_EQ(std::string(data.pushServerUpload), "C:\\Received");
    EXPECT_EQ(std::string(data.ftpServerShare), typed);
    EXPECT_EQ(data.pushClient, 1u);
    EXPECT_EQ(data.pushServer, 0u);
    EXPECT_EQ(data.ftpClient, 1u);
    EXPECT_EQ(data.ftpServer, 0u);
    EXPECT_EQ(data.ftpServerUseAuth, 1u);
    EXPECT_EQ(std::string(data.ftpServerAuth), "secret");
    RemoveDirectoryA("C:\\Received");
}

}  // namespace
