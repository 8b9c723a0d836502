// The settings sheet as windows over a status document's collected settings: what each page shows,
// the default objects' rows and their commands, the password edits' placeholder and rules, the
// forgotten client password, what OK and Cancel leave in the document, and both pages' looks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "obex/frontend/ConfigSheet.h"
#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendDoc.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/tests/dialog_driver.h"
#include "obex/frontend/tests/scripted_service.h"
#include "obex/access/ObexAccess.h"
#include "obex/service/ObexClients.h"
#include "obex/service/ObexService.h"
#include "obex/service/ObexServiceSettings.h"
#include "platform/win32/dll.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/screen.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace config_sheet_test {

using obexfe::test::SmallDialogDriver;
using zeq::ui::ModalKind;
using zeq::ui::ScriptedUi;

constexpr int kObjects = 1012, kPassword = 1019, kConfirm = 1021, kUseAuth = 1022, kForget = 1039;

std::string Text(HWND dialog, int id) {
    char text[512] = {};
    ::GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

bool Enabled(HWND dialog, int id) { return ::IsWindowEnabled(::GetDlgItem(dialog, id)); }

// The list's rows as "type | file".
std::vector<std::string> Rows(HWND page) {
    const HWND list = ::GetDlgItem(page, kObjects);
    std::vector<std::string> rows;
    for (LRESULT i = 0; i < ::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0); ++i) {
        std::string row;
        for (int column = 0; column < 2; ++column) {
            char text[128] = {};
            LVITEMA item{};
            item.iSubItem = column;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            ::SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            row += column == 0 ? std::string(text) + " | " : std::string(text);
        }
        rows.push_back(row);
    }
    return rows;
}

void SelectOnly(HWND page, std::initializer_list<int> rows) {
    const HWND list = ::GetDlgItem(page, kObjects);
    LVITEMA state{};
    state.stateMask = LVIS_SELECTED;
    ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    state.state = LVIS_SELECTED;
    for (const int row : rows) {
        ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    }
}

void Key(HWND window, BYTE key, bool shift = false) {
    ::SetFocus(window);
    if (shift) {
        zeq::ui::InjectKey(VK_SHIFT, true);
    }
    zeq::ui::InjectKey(key, true);
    zeq::ui::InjectKey(key, false);
    if (shift) {
        zeq::ui::InjectKey(VK_SHIFT, false);
    }
    SmallDialogDriver::PumpPosted();
}

CObexPushObject Entry(HWND typeDialog) { return {Text(typeDialog, 1013), Text(typeDialog, 1014), Text(typeDialog, 1015)}; }

class ConfigSheetTest : public testing::Test {
protected:
    void SetUp() override {
        m_doc.m_pushClient = true;
        m_doc.m_pushServer.m_enabled = false;
        m_doc.m_pushServer.m_inbox.NewString("C:\\Inbox");
        ASSERT_TRUE(m_doc.m_pushServer.AddDefaultObject("text/x-vcard", "C:\\Cards\\me.vcf"));
        ASSERT_TRUE(m_doc.m_pushServer.AddDefaultObject("image/jpeg", "C:\\Pics\\a.jpg"));
        ASSERT_TRUE(m_doc.m_pushServer.AddDefaultObject("image/jpeg", "C:\\Pics/b.jpg"));
        m_doc.m_ftpClient = false;
        m_doc.m_ftpServer.m_enabled = true;
        m_doc.m_ftpServer.m_share.NewString("C:\\Share");
        m_doc.m_ftpServer.m_useAuth = true;
        m_doc.m_ftpServer.m_password.NewString("geheim");
        TheApp()->WriteProfileString("FtpClient", "LocalDir", "C:\\Local");
        TheApp()->WriteProfileInt("FtpClient", "IdRequest", 1);
    }
    void TearDown() override {
        for (const char* value : {"LocalDir", "IdRequest", "Id"}) {
            TheApp()->WriteProfileString("FtpClient", value, nullptr);
        }
    }
    // Runs the sheet, `act` doing what the user does on it (the sheet's window).
    INT_PTR Run(std::function<void(HWND)> act) {
        m_driver.Then(std::move(act));
        CConfigSheet sheet(m_doc);
        return sheet.DoModal();
    }
    static HWND Page(HWND sheet) { return PropSheet_GetCurrentPageHwnd(sheet); }
    static HWND FtpPage(HWND sheet) {
        EXPECT_TRUE(PropSheet_SetCurSel(sheet, 1));
        return Page(sheet);
    }
    std::vector<std::pair<std::string, std::string>> Objects() const {
        std::vector<std::pair<std::string, std::string>> objects;
        for (const CMsgStringPair& o : m_doc.m_pushServer.m_defaultObjects) {
            objects.emplace_back(o.First(), o.Second());
        }
        return objects;
    }

    SmallDialogDriver m_driver;
    CZeqObexFrontendServerDoc m_doc;
};

TEST_F(ConfigSheetTest, ThePagesShowTheSettingsAndOkLeavesTheirEdits) {
    const INT_PTR result = Run([](HWND sheet) {
        char caption[64] = {};
        ::GetWindowTextA(sheet, caption, sizeof caption);
        EXPECT_EQ(std::string(caption), LoadText(144));
        EXPECT_EQ(::GetDlgItem(sheet, ID_APPLY_NOW), nullptr);
        const HWND push = Page(sheet);
        EXPECT_EQ(::IsDlgButtonChecked(push, 1007), BST_CHECKED);
        EXPECT_EQ(::IsDlgButtonChecked(push, 1008), BST_UNCHECKED);
        EXPECT_EQ(Text(push, 1009), "C:\\Inbox");
        EXPECT_EQ(Rows(push), (std::vector<std::string>{"text/x-vcard | me.vcf", "image/jpeg | a.jpg",
                                                        "image/jpeg | b.jpg"}));
        EXPECT_EQ(::SendDlgItemMessageA(push, kObjects, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
        ::SendDlgItemMessageA(push, 1008, BM_CLICK, 0, 0);
        ::SetDlgItemTextA(push, 1009, "C:\\Eingang");

        const HWND ftp = FtpPage(sheet);
        EXPECT_EQ(::IsDlgButtonChecked(ftp, 1007), BST_UNCHECKED);
        EXPECT_EQ(Text(ftp, 1010), "C:\\Local");
        EXPECT_EQ(::IsDlgButtonChecked(ftp, 1008), BST_CHECKED);
        EXPECT_EQ(Text(ftp, 1009), "C:\\Share");
        EXPECT_EQ(::IsDlgButtonChecked(ftp, kUseAuth), BST_CHECKED);
        // The password never shows: both edits hold the placeholder.
        EXPECT_EQ(Text(ftp, kPassword), CConfigFtpDialog::kPlaceholder);
        EXPECT_EQ(Text(ftp, kConfirm), CConfigFtpDialog::kPlaceholder);
        ::SendDlgItemMessageA(ftp, 1007, BM_CLICK, 0, 0);
        ::SetDlgItemTextA(ftp, 1010, "C:\\Neu");
        ::SetDlgItemTextA(ftp, 1009, "C:\\Frei");
        SmallDialogDriver::Press(sheet, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(m_doc.m_pushClient);
    EXPECT_TRUE(m_doc.m_pushServer.m_enabled);
    EXPECT_EQ(m_doc.m_pushServer.m_inbox.GetString(), "C:\\Eingang");
    EXPECT_EQ(Objects().size(), 3u);
    EXPECT_TRUE(m_doc.m_ftpClient);
    EXPECT_EQ(m_doc.GetFtpLocalDir(), "C:\\Neu");
    EXPECT_EQ(m_doc.m_ftpServer.m_share.GetString(), "C:\\Frei");
    EXPECT_TRUE(m_doc.m_ftpServer.m_useAuth);
    EXPECT_EQ(m_doc.m_ftpServer.m_password.GetString(), "geheim");
}

TEST_F(ConfigSheetTest, CancelLeavesTheDocumentAsItWas) {
    const INT_PTR result = Run([](HWND sheet) {
        ::SendDlgItemMessageA(Page(sheet), 1007, BM_CLICK, 0, 0);
        ::SetDlgItemTextA(FtpPage(sheet), 1009, "C:\\Frei");
        SmallDialogDriver::Press(sheet, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(m_doc.m_pushClient);
    EXPECT_EQ(m_doc.m_ftpServer.m_share.GetString(), "C:\\Share");
    EXPECT_EQ(TheApp()->GetProfileString("FtpClient", "LocalDir", ""), "C:\\Local");
}

// Two rows of the same type text: Change and Remove act on the selected row's own entry, so the
// list and the objects sent stay alike.
TEST_F(ConfigSheetTest, ChangeAndRemoveActOnTheSelectedRowsOwnEntry) {
    std::vector<std::string> afterChange, afterRemove, final;
    CObexPushObject changeShown, added;
    bool typeFixed = false;
    std::vector<bool> buttons;
    const INT_PTR result = Run([&](HWND sheet) {
        const HWND page = Page(sheet);
        const HWND bar = ::GetDlgItem(page, 146);  // the objects' toolbar
        const auto buttonStates = [&] {
            for (const int id : {32776, 32775, 32777}) {
                buttons.push_back(::SendMessageA(bar, TB_ISBUTTONENABLED, id, 0) != 0);
            }
        };
        // The second "image/jpeg" row, changed by the toolbar's button.
        m_driver.Then([&](HWND type) {
            SmallDialogDriver::PumpPosted();
            changeShown = Entry(type);
            typeFixed = !Enabled(type, 1013) && !Enabled(type, 1014);
            ::SetDlgItemTextA(type, 1015, "C:\\Pics\\c.jpg");
            SmallDialogDriver::Press(type, IDOK);
        });
        SelectOnly(page, {2});
        ::SendMessageA(page, WM_COMMAND, 32775, reinterpret_cast<LPARAM>(bar));
        afterChange = Rows(page);
        // Removed with the Delete key in the list.
        SelectOnly(page, {2});
        Key(::GetDlgItem(page, kObjects), VK_DELETE);
        afterRemove = Rows(page);
        // Added with Insert; the type dialog's type is free.
        m_driver.Then([&](HWND type) {
            SmallDialogDriver::PumpPosted();
            added.m_major = Enabled(type, 1013) ? "editable" : "fixed";
            ::SetDlgItemTextA(type, 1013, "audio");
            ::SetDlgItemTextA(type, 1014, "mp3");
            ::SetDlgItemTextA(type, 1015, "C:\\Musik\\x.mp3");
            SmallDialogDriver::Press(type, IDOK);
        });
        Key(::GetDlgItem(page, kObjects), VK_INSERT);
        final = Rows(page);
        SelectOnly(page, {});
        buttonStates();
        SelectOnly(page, {0, 1});
        buttonStates();
        SelectOnly(page, {1});
        buttonStates();
        SmallDialogDriver::Press(sheet, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(changeShown.m_path, "C:\\Pics/b.jpg");
    EXPECT_TRUE(typeFixed);
    EXPECT_EQ(afterChange, (std::vector<std::string>{"text/x-vcard | me.vcf", "image/jpeg | a.jpg",
                                                     "image/jpeg | c.jpg"}));
    EXPECT_EQ(afterRemove, (std::vector<std::string>{"text/x-vcard | me.vcf", "image/jpeg | a.jpg"}));
    EXPECT_EQ(added.m_major, "editable");
    EXPECT_EQ(final, (std::vector<std::string>{"text/x-vcard | me.vcf", "image/jpeg | a.jpg", "audio/mp3 | x.mp3"}));
    // Add always; Change with exactly one row; Remove with at least one.
    EXPECT_EQ(buttons, (std::vector<bool>{true, false, false, true, false, true, true, true, true}));
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(Objects(), (std::vector<Pair>{{"text/x-vcard", "C:\\Cards\\me.vcf"},
                                            {"image/jpeg", "C:\\Pics\\a.jpg"},
                                            {"audio/mp3", "C:\\Musik\\x.mp3"}}));
}

// More default objects than the service's message holds: OK is refused with a message and the
// page stays until rows are removed; nothing reaches the document cut.
TEST_F(ConfigSheetTest, ADefaultObjectListLongerThanTheServiceTakesIsRefusedUntilRowsGo) {
    constexpr int kMany = 8, kKept = 2;  // eight paths of 9000 bytes: more than 65535
    auto& objects = m_doc.m_pushServer.m_defaultObjects;
    objects.clear();
    for (int i = 0; i < kMany; ++i) {
        objects.emplace_back();
        ASSERT_TRUE(objects.back().Set("image/jpeg", "C:\\Pics\\" + std::string(9000, 'p') + std::to_string(i) + ".jpg"));
    }
    const std::string firstPath = objects.front().Second();
    ScriptedUi ui;
    ui.Answer(ModalKind::MessageBox, IDOK);
    bool stayed = false;
    HWND focus = nullptr, list = nullptr;
    const INT_PTR result = Run([&](HWND sheet) {
        const HWND page = Page(sheet);
        list = ::GetDlgItem(page, kObjects);
        SmallDialogDriver::Press(sheet, IDOK);
        stayed = ::IsWindow(sheet) && !zeq::ui::DialogEnded(sheet) && Page(sheet) == page;
        focus = ::GetFocus();
        LVITEMA state{};
        state.stateMask = LVIS_SELECTED;
        ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
        state.state = LVIS_SELECTED;
        for (int row = kKept; row < kMany; ++row) {
            ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
        }
        for (int row = kKept; row < kMany; ++row) {
            Key(list, VK_DELETE);  // the first selected row each time
        }
        SmallDialogDriver::Press(sheet, IDOK);
    });
    EXPECT_TRUE(stayed);
    EXPECT_EQ(focus, list);
    EXPECT_EQ(result, IDOK);
    const std::vector<zeq::ui::ModalCall> calls = ui.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, LoadText(189));
    ASSERT_EQ(Objects().size(), static_cast<size_t>(kKept));
    EXPECT_TRUE(Objects().front().second == firstPath);  // the rows kept, not others
}

TEST_F(ConfigSheetTest, TheListsContextMenuGraysWhatTheSelectionDoesNotAllow) {
    ScriptedUi ui;
    ui.Answer(ModalKind::PopupMenu, 0);
    ui.Answer(ModalKind::PopupMenu, 0);
    RECT listRect{};
    Run([&](HWND sheet) {
        const HWND page = Page(sheet);
        const HWND list = ::GetDlgItem(page, kObjects);
        ::GetWindowRect(list, &listRect);
        SelectOnly(page, {});
        Key(list, VK_F10, true);
        SelectOnly(page, {0, 2});
        ::SendMessageA(page, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(listRect.left + 20, listRect.top + 30));
        SmallDialogDriver::Press(sheet, IDCANCEL);
    });
    const std::vector<zeq::ui::ModalCall> calls = ui.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].at.x, listRect.left);  // from the keyboard: the list's corner
    EXPECT_EQ(calls[0].at.y, listRect.top);
    EXPECT_EQ(calls[1].at.x, listRect.left + 20);
    const auto flagsOf = [](const zeq::ui::ModalCall& call, UINT id) {
        for (const zeq::ui::MenuRecord& item : call.menu) {
            if (item.id == id) {
                return std::make_pair(item.flags & MF_GRAYED, item.isDefault);
            }
        }
        return std::make_pair(UINT{0xFFFF}, false);
    };
    EXPECT_EQ(flagsOf(calls[0], 32775), std::make_pair(UINT{MF_GRAYED}, true));
    EXPECT_EQ(flagsOf(calls[0], 32777), std::make_pair(UINT{MF_GRAYED}, false));
    EXPECT_EQ(flagsOf(calls[0], 32776), std::make_pair(UINT{0}, false));
    EXPECT_EQ(flagsOf(calls[1], 32775), std::make_pair(UINT{MF_GRAYED}, true));
    EXPECT_EQ(flagsOf(calls[1], 32777), std::make_pair(UINT{0}, false));
}

// What the password edits make of what is typed, and whether the page may be left.
TEST_F(ConfigSheetTest, ThePasswordRules) {
    struct Case {
        const char* name;
        const char* password;  // typed over the placeholder (null: left alone)
        const char* confirmation;
        bool uncheck;  // "Passwort erforderlich" cleared
        bool mismatch;  // the page refuses OK with text 145
        std::string sent;
        bool useAuth;
    };
    const Case cases[] = {
        {"nothing typed", nullptr, nullptr, false, false, "geheim", true},
        {"a new password, confirmed", "neu", "neu", false, false, "neu", true},
        {"a confirmation that differs", "neu", "anders", false, true, "geheim", true},
        {"only the password typed", "neu", nullptr, false, true, "geheim", true},
        {"the placeholder typed as a password", CConfigFtpDialog::kPlaceholder, CConfigFtpDialog::kPlaceholder, false,
         false, "geheim", true},
        {"no password required", "neu", "anders", true, false, "neu", false},
        {"no password required, nothing typed", nullptr, nullptr, true, false, "geheim", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_doc.m_ftpServer.m_useAuth = true;
        m_doc.m_ftpServer.m_password.NewString("geheim");
        ScriptedUi ui;
        if (c.mismatch) {
            ui.Answer(ModalKind::MessageBox, IDOK);
        }
        bool passwordEnabled = true, stayed = false;
        HWND focus = nullptr, passwordEdit = nullptr;
        std::string shownAfterTyping;
        const INT_PTR result = Run([&](HWND sheet) {
            const HWND ftp = FtpPage(sheet);
            passwordEdit = ::GetDlgItem(ftp, kPassword);
            if (c.password) {
                ::SetDlgItemTextA(ftp, kPassword, c.password);
            }
            if (c.confirmation) {
                ::SetDlgItemTextA(ftp, kConfirm, c.confirmation);
            }
            // Leaving an edit takes what was typed, and the placeholder shows again.
            ::SetFocus(passwordEdit);
            ::SetFocus(::GetDlgItem(ftp, 1009));
            shownAfterTyping = Text(ftp, kPassword);
            if (c.uncheck) {
                ::SendDlgItemMessageA(ftp, kUseAuth, BM_CLICK, 0, 0);
                passwordEnabled = Enabled(ftp, kPassword) || Enabled(ftp, kConfirm) || Enabled(ftp, 1018);
            }
            SmallDialogDriver::Press(sheet, IDOK);
            if (::IsWindow(sheet) && !zeq::ui::DialogEnded(sheet)) {
                stayed = Page(sheet) == ftp;
                focus = ::GetFocus();
                SmallDialogDriver::Press(sheet, IDCANCEL);
            }
        });
        EXPECT_EQ(shownAfterTyping, CConfigFtpDialog::kPlaceholder);
        EXPECT_EQ(result, c.mismatch ? IDCANCEL : IDOK);
        EXPECT_EQ(stayed, c.mismatch);
        const std::vector<zeq::ui::ModalCall> calls = ui.Calls();
        ASSERT_EQ(calls.size(), c.mismatch ? 1u : 0u);
        if (c.mismatch) {
            EXPECT_EQ(calls[0].text, LoadText(145));
            EXPECT_EQ(calls[0].flags & MB_ICONMASK, UINT{MB_ICONERROR});
            EXPECT_EQ(focus, passwordEdit);
        }
        EXPECT_EQ(passwordEnabled, !c.uncheck);
        EXPECT_EQ(m_doc.m_ftpServer.m_password.GetString(), c.sent);
        EXPECT_EQ(m_doc.m_ftpServer.m_useAuth, c.useAuth);
    }
}

// "Passwort löschen" while the File Transfer client remembers its password: the remembered
// password goes and the client asks again.
TEST_F(ConfigSheetTest, ForgettingTheClientsPassword) {
    TheApp()->WriteProfileInt("FtpClient", "IdRequest", 0);
    TheApp()->WriteProfileString("FtpClient", "Id", "00ff");
    bool enabledBefore = false, enabledAfter = true, enabledAgain = true;
    Run([&](HWND sheet) {
        const HWND ftp = FtpPage(sheet);
        enabledBefore = Enabled(ftp, kForget);
        ::SendDlgItemMessageA(ftp, kForget, BM_CLICK, 0, 0);
        enabledAfter = Enabled(ftp, kForget);
        // Back on the page after another client remembered a password again: read anew.
        TheApp()->WriteProfileInt("FtpClient", "IdRequest", 0);
        PropSheet_SetCurSel(sheet, 0);
        PropSheet_SetCurSel(sheet, 1);
        enabledAgain = Enabled(ftp, kForget);
        SmallDialogDriver::Press(sheet, IDCANCEL);
    });
    EXPECT_TRUE(enabledBefore);
    EXPECT_FALSE(enabledAfter);
    EXPECT_TRUE(enabledAgain);
    EXPECT_EQ(TheApp()->GetProfileString("FtpClient", "Id", "gone"), "gone");
}

TEST_F(ConfigSheetTest, BothPagesLookAsTheyShould) {
    for (const int index : {0, 1}) {
        const char* golden = index == 0 ? "settings_push.png" : "settings_ftp.png";
        SCOPED_TRACE(golden);
        const zeq::ui::test::TempFolder folder;
        const std::string shot = (folder.Path() / "shot.png").string();
        bool saved = false;
        Run([&](HWND sheet) {
            PropSheet_SetCurSel(sheet, index);
            SmallDialogDriver::PumpPosted();
            ::RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            saved = zeq::ui::SaveWindowPng(sheet, shot);
            SmallDialogDriver::Press(sheet, IDCANCEL);
        });
        ASSERT_TRUE(saved);
        zeq::ui::test::ExpectGolden(shot, golden, 60);
    }
}

// The settings cycle against the service's own clients in this process: F10's lock, the four
// settings, the sheet's OK, the settings stored by the service, and the main client's access
// library (pushgate) reading back what the sheet changed.
class StoringService : public CObexService {
public:
    bool ApplySettings() override {
        ++applied;
        return true;
    }
    std::atomic<int> applied{0};  // counted on the clients' receiving thread
};

// A status document that notes its connection's announcement (F10 before it would be forgotten).
class AnnouncedServerDoc : public CZeqObexFrontendServerDoc {
public:
    LRESULT OnServiceMessage(UINT message, LPARAM lParam) override {
        announced = announced || message == WM_OBEX_CONNECTED;
        return CZeqObexFrontendServerDoc::OnServiceMessage(message, lParam);
    }
    bool announced = false;
};

TEST(SettingsCycle, TheSheetsInboxReachesTheServiceAndPushgateReadsItBack) {
    ObexServiceSettings& settings = TheObexServiceSettings();
    settings = ObexServiceSettings();
    // Both client roles off: OK would start a client instance (this program) for either.
    settings.pushClient = false;
    settings.ftpClient = false;
    settings.pushServerUpload = "C:\\Inbox";
    settings.pushObjects = {ObexPushObject::FromType("text/x-vcard", "C:\\card.vcf")};
    StoringService service;
    auto clients = std::make_unique<CClients>(&service);
    SmallDialogDriver driver;
    ScriptedUi ui;
    ui.OnUnscripted([](const zeq::ui::ModalCall&) {});
    std::string shownInbox;
    driver.Then([&](HWND sheet) {
        const HWND push = PropSheet_GetCurrentPageHwnd(sheet);
        shownInbox = Text(push, 1009);
        ::SetDlgItemTextA(push, 1009, "C:\\Eingang");
        SmallDialogDriver::Press(sheet, IDOK);
    });
    {
        obexfe::test::OpenDoc<AnnouncedServerDoc> doc;
        ASSERT_TRUE(obexfe::test::Pump([&] { return doc->announced && doc->CanSettings(); }));
        ASSERT_TRUE(doc->OnSettings());
        ASSERT_TRUE(obexfe::test::Pump([&] { return service.applied == 1; })) << "the lock given back";
        EXPECT_TRUE(ui.Calls().empty());
    }
    EXPECT_EQ(shownInbox, "C:\\Inbox");

    setenv("ZEQ_DLL_PATH", PUSHGATE_DIR, 1);
    const HMODULE library = ::LoadLibraryA("pushgate.dll");
    ASSERT_NE(library, nullptr);
    const auto init = reinterpret_cast<decltype(&ObexInit)>(::GetProcAddress(library, "ObexInit"));
    const auto get = reinterpret_cast<decltype(&GetObexData)>(::GetProcAddress(library, "GetObexData"));
    const auto deinit = reinterpret_cast<decltype(&ObexDeInit)>(::GetProcAddress(library, "ObexDeInit"));
    ASSERT_TRUE(init && get && deinit);
    ASSERT_EQ(init(), 1);
    pushgate::ObexData data{};
    EXPECT_EQ(get(&data), 1);
    EXPECT_STREQ(data.pushServerUpload, "C:\\Eingang");
    EXPECT_EQ(data.pushObjectCount, 1u);  // the default objects kept
    deinit();
    ::FreeLibrary(library);
    clients.reset();
}

}  // namespace config_sheet_test
