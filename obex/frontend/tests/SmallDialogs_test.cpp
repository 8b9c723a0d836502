// File Transfer's small dialogs as windows: what each shows from its inputs, what the user's
// keys and buttons make of it, and the answers the callers read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "obex/frontend/FolderBrowser.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/SmallDialogs.h"
#include "obex/frontend/tests/dialog_driver.h"
#include "obex/ipc/ObexNames.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace {

using obexfe::test::SmallDialogDriver;

std::string DialogText(HWND window, int id = 0) {
    char text[512] = {};
    if (id == 0) {
        ::GetWindowTextA(window, text, sizeof text);
    } else {
        ::GetDlgItemTextA(window, id, text, sizeof text);
    }
    return text;
}

bool IsEnabled(HWND dialog, int id) {
    return ::IsWindowEnabled(::GetDlgItem(dialog, id));
}

class SmallDialogs : public testing::Test {
protected:
    SmallDialogDriver m_driver;
};

TEST_F(SmallDialogs, TheDriveListTakesOnlyLettersOfExistingDrives) {
    const std::string drives = "00101000000000000000000000";  // C: and E:
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        INT_PTR result;
        int drive;
    };
    std::vector<std::string> shown;
    int selectedAfterMissingLetter = -2;
    const Case cases[] = {
        {"the letter of an existing drive",
         [&](HWND d) {
             const HWND list = ::GetDlgItem(d, 1052);
             for (int i = 0; i < ::SendMessageA(list, LB_GETCOUNT, 0, 0); ++i) {
                 char item[32] = {};
                 ::SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item));
                 shown.push_back(item);
             }
             shown.push_back(std::to_string(::SendMessageA(list, LB_GETCURSEL, 0, 0)));
             ::SendMessageA(list, WM_KEYDOWN, 'D', 0);  // no drive D: nothing happens
             ::SendMessageA(list, WM_CHAR, 'd', 0);
             selectedAfterMissingLetter = static_cast<int>(::SendMessageA(list, LB_GETCURSEL, 0, 0));
             if (!zeq::ui::DialogEnded(d)) {
                 ::SendMessageA(list, WM_KEYDOWN, 'E', 0);
             }
         },
         IDOK, 4},
        {"OK on the selected drive",
         [](HWND d) {
             ::SendDlgItemMessageA(d, 1052, LB_SETCURSEL, 1, 0);
             SmallDialogDriver::Press(d, IDOK);
         },
         IDOK, 4},
        {"a number-pad key is no letter",
         [](HWND d) {
             ::SendDlgItemMessageA(d, 1052, WM_KEYDOWN, 0x63, 0);  // VK_NUMPAD3, 'c' as a character
             if (!zeq::ui::DialogEnded(d)) {
                 SmallDialogDriver::Press(d, IDCANCEL);
             }
         },
         IDCANCEL, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_driver.Then(c.act);
        CDlgChangeDrive dialog(drives.c_str(), 2);
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(dialog.m_drive, c.drive);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Laufwerk C:", "Laufwerk E:", "0"}));
    EXPECT_EQ(selectedAfterMissingLetter, 0);
}

TEST_F(SmallDialogs, SendFileNamesItsDirectionAndNeedsATargetName) {
    struct Case {
        bool move, localToRemote;
        const char* caption;
    };
    for (const Case& c : {Case{true, true, "Datei bewegen: Lokal -> Extern"},
                          Case{false, false, "Datei kopieren: Extern -> Lokal"}}) {
        SCOPED_TRACE(c.caption);
        std::string caption, from;
        bool okAtStart = false, okWhenEmpty = true, openAfterEnter = false;
        m_driver.Then([&](HWND d) {
            caption = DialogText(d);
            from = DialogText(d, 1053);
            okAtStart = IsEnabled(d, IDOK);
            ::SetDlgItemTextA(d, 1054, "");
            okWhenEmpty = IsEnabled(d, IDOK);
            ::SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);  // Enter
            openAfterEnter = !zeq::ui::DialogEnded(d);
            ::SetDlgItemTextA(d, 1054, "neu.txt");
            SmallDialogDriver::Press(d, IDOK);
        });
        CDlgSendFile dialog("bild.jpg", c.move, c.localToRemote);
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(from, "bild.jpg");
        EXPECT_TRUE(okAtStart);
        EXPECT_FALSE(okWhenEmpty);
        EXPECT_TRUE(openAfterEnter);
        EXPECT_EQ(dialog.m_to, "neu.txt");
    }
}

TEST_F(SmallDialogs, TheTransferQuestionCountsFilesAndBytesAndGivesTheOverwriteChoice) {
    struct Case {
        bool move;
        int files;
        DWORD bytes;
        int click;  // 0: none
        int button;
        const char* question;
        int policy;
    };
    const Case cases[] = {
        {false, 3, 4294967295u, 1079, IDYES, "Möchten Sie 3 Dateien (4294967295 Byte) kopieren?", 2},
        {true, 1, 0, 1078, IDNO, "Möchten Sie 1 Dateien (0 Byte) bewegen?", 1},
        {true, 12, 5000, 0, IDYES, "Möchten Sie 12 Dateien (5000 Byte) bewegen?", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        std::string question;
        bool askBackPreset = false;
        m_driver.Then([&](HWND d) {
            question = DialogText(d, 1032);
            askBackPreset = ::IsDlgButtonChecked(d, 1077) == BST_CHECKED;
            if (c.click) {
                SmallDialogDriver::Press(d, c.click);
            }
            SmallDialogDriver::Press(d, c.button);
        });
        CDlgTransferAsk dialog(c.move, c.files, c.bytes);
        EXPECT_EQ(dialog.DoModal(), c.button);
        EXPECT_EQ(question, zeq::ui::AnsiOfUtf8(c.question));
        EXPECT_TRUE(askBackPreset);
        EXPECT_EQ(dialog.m_policy, c.policy);
    }
}

TEST_F(SmallDialogs, TheOverwriteQuestionEndsWithItsButtonAndFitsThePath) {
    const std::string path = "C:\\Local\\" + std::string(300, 'x') + "\\datei.txt";
    for (const int button : {IDYES, IDNO, 32, IDCANCEL}) {
        std::string shownPath, question;
        int shownWidth = 0, labelWidth = 0;
        m_driver.Then([&](HWND d) {
            shownPath = DialogText(d, 1033);
            question = DialogText(d, 1032);
            // The fitted path fits as the label draws it.
            const HWND label = ::GetDlgItem(d, 1033);
            const HDC dc = ::GetDC(label);
            const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(label, WM_GETFONT, 0, 0)));
            SIZE size{};
            ::GetTextExtentPoint32A(dc, shownPath.c_str(), static_cast<int>(shownPath.size()), &size);
            ::SelectObject(dc, old);
            ::ReleaseDC(label, dc);
            RECT client{};
            ::GetClientRect(label, &client);
            shownWidth = size.cx;
            labelWidth = client.right;
            SmallDialogDriver::Press(d, button);
        });
        CDlgAskOverwrite dialog(188, path);
        EXPECT_EQ(dialog.DoModal(), button);
        EXPECT_EQ(question, LoadText(188));
        EXPECT_EQ(shownPath.substr(0, 3), "...");
        EXPECT_EQ(shownPath.substr(shownPath.size() - 10), "\\datei.txt");
        EXPECT_LT(shownPath.size(), path.size());
        EXPECT_LE(shownWidth, labelWidth);
    }
}

TEST_F(SmallDialogs, TheInputLineShowsItsLabelAndTakesWhatWasTyped) {
    std::string label, preset;
    m_driver.Then([&](HWND d) {
        label = DialogText(d, 1050);
        preset = DialogText(d, 1051);
        ::SetDlgItemTextA(d, 1051, "*.jpg");
        SmallDialogDriver::Press(d, IDOK);
    });
    CDlgInput dialog(IDS_MARK_LOCAL, "*.*");
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(label, LoadText(IDS_MARK_LOCAL));
    EXPECT_EQ(preset, "*.*");
    EXPECT_EQ(dialog.m_text, "*.jpg");

    m_driver.Then([](HWND d) {
        ::SetDlgItemTextA(d, 1051, "typed");
        SmallDialogDriver::Press(d, IDCANCEL);
    });
    CDlgInput cancelled(IDS_NEW_LOCAL_FOLDER, "kept");
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    EXPECT_EQ(cancelled.m_text, "kept");
}

TEST_F(SmallDialogs, TheQuestionsLookAsTheyShould) {
    struct Case {
        std::function<INT_PTR()> run;
        int press, answer;
        const char* golden;
    };
    const Case cases[] = {
        {[] { return CDlgTransferAsk(false, 7, 123456).DoModal(); }, 1078, IDNO, "transfer_question.png"},
        {[] {
             return CDlgAskOverwrite(188, "C:\\Local\\Urlaub\\" + std::string(80, 'b') + "\\Strand.jpg").DoModal();
         },
         0, IDYES, "overwrite_question.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        const zeq::ui::test::TempFolder folder;
        const std::string shot = (folder.Path() / "shot.png").string();
        bool saved = false;
        m_driver.Then([&](HWND d) {
            if (c.press) {
                SmallDialogDriver::Press(d, c.press);
            }
            ::RedrawWindow(d, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            saved = zeq::ui::SaveWindowPng(d, shot);
            SmallDialogDriver::Press(d, c.answer);
        });
        EXPECT_EQ(c.run(), c.answer);
        ASSERT_TRUE(saved);
        zeq::ui::test::ExpectGolden(shot, c.golden, 60);
    }
}

std::vector<std::string> Items(HWND dialog, int id) {
    std::vector<std::string> items;
    const HWND combo = ::GetDlgItem(dialog, id);
    for (LRESULT i = 0; i < ::SendMessageA(combo, CB_GETCOUNT, 0, 0); ++i) {
        char item[64] = {};
        ::SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
        items.push_back(item);
    }
    return items;
}

// The user picks a major type from the list, or types one of their own.
void ChooseMajor(HWND dialog, int index, const char* typed = nullptr) {
    const HWND combo = ::GetDlgItem(dialog, 1013);
    if (typed) {
        ::SetWindowTextA(combo, typed);
    } else {
        ::SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1013, typed ? CBN_EDITCHANGE : CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo));
    SmallDialogDriver::PumpPosted();
}

TEST_F(SmallDialogs, TheObjectTypesSubtypesFollowItsMajorType) {
    using Items_ = std::vector<std::string>;
    std::vector<Items_> subtypes;
    std::string firstMajor, firstMinor;
    m_driver.Then([&](HWND d) {
        SmallDialogDriver::PumpPosted();
        firstMajor = DialogText(d, 1013);
        firstMinor = DialogText(d, 1014);
        subtypes.push_back(Items(d, 1014));
        for (const int major : {3, 2, 1}) {  // application, video, audio
            ChooseMajor(d, major);
            subtypes.push_back(Items(d, 1014));
        }
        ChooseMajor(d, 0, "model");
        subtypes.push_back(Items(d, 1014));
        SmallDialogDriver::Press(d, IDCANCEL);
    });
    CDlgObexPushObjectType editable(CObexPushObject{}, true, false);
    EXPECT_EQ(editable.DoModal(), IDCANCEL);
    EXPECT_EQ(firstMajor, "image");
    EXPECT_EQ(firstMinor, "jpeg");
    EXPECT_EQ(subtypes, (std::vector<Items_>{{"jpeg", "gif", "png", "tiff"}, {}, {}, {"mpeg", "mp3"}, {}}));

    bool typeLocked = false;
    std::string minor;
    Items_ minors;
    m_driver.Then([&](HWND d) {
        SmallDialogDriver::PumpPosted();
        typeLocked = !IsEnabled(d, 1013) && !IsEnabled(d, 1014);
        minor = DialogText(d, 1014);
        minors = Items(d, 1014);
        SmallDialogDriver::Press(d, IDOK);
    });
    CDlgObexPushObjectType fixed(CObexPushObject{"text", "plain", "C:\\Objekte\\karte.txt"}, false, false);
    EXPECT_EQ(fixed.DoModal(), IDOK);
    EXPECT_TRUE(typeLocked);
    EXPECT_EQ(minor, "plain");
    EXPECT_EQ(minors, (Items_{"x-vcard", "plain", "html"}));
    EXPECT_EQ(fixed.m_entry.m_path, "C:\\Objekte\\karte.txt");
}

TEST_F(SmallDialogs, AnObjectTypeWithoutItsObjectOrTypeIsRefused) {
    zeq::ui::ScriptedUi ui;
    ui.Answer(zeq::ui::ModalKind::MessageBox, IDOK);               // no object: refused,
    ui.Answer(zeq::ui::ModalKind::OpenFile, IDCANCEL);             // then browsed, and cancelled
    ui.Answer(zeq::ui::ModalKind::MessageBox, IDOK);               // no type: refused
    ui.Answer(zeq::ui::ModalKind::OpenFile, IDOK, "C:\\Bilder\\a.jpg");  // the browse button
    bool openAfterNoObject = false, openAfterNoType = false;
    m_driver.Then([&](HWND d) {
        SmallDialogDriver::PumpPosted();
        SmallDialogDriver::Press(d, IDOK);
        openAfterNoObject = !zeq::ui::DialogEnded(d);
        ::SetDlgItemTextA(d, 1013, "");
        SmallDialogDriver::Press(d, IDOK);
        openAfterNoType = !zeq::ui::DialogEnded(d);
        ::SetDlgItemTextA(d, 1013, "image");
        SmallDialogDriver::Press(d, 32774);
        SmallDialogDriver::Press(d, IDOK);
    });
    CDlgObexPushObjectType dialog(CObexPushObject{"image", "png", ""}, true, false);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(openAfterNoObject);
    EXPECT_TRUE(openAfterNoType);
    EXPECT_EQ(dialog.m_entry.m_major, "image");
    EXPECT_EQ(dialog.m_entry.m_minor, "png");
    EXPECT_EQ(dialog.m_entry.m_path, "C:\\Bilder\\a.jpg");
    const auto calls = ui.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, zeq::ui::ModalKind::MessageBox);
    EXPECT_EQ(calls[0].text, LoadText(143));
    EXPECT_EQ(calls[1].kind, zeq::ui::ModalKind::OpenFile);
    EXPECT_EQ(calls[1].text, LoadText(141));
    EXPECT_EQ(calls[2].kind, zeq::ui::ModalKind::MessageBox);
    EXPECT_EQ(calls[3].kind, zeq::ui::ModalKind::OpenFile);

    // In folder mode the browse asks for a folder.
    ui.Answer(zeq::ui::ModalKind::FolderBrowser, IDOK, "C:\\Eingang");
    m_driver.Then([](HWND d) {
        EXPECT_TRUE(SmallDialogDriver::ClickToolButton(d, 32774));  // the folder toolbar
        SmallDialogDriver::Press(d, IDOK);
    });
    CDlgObexPushObjectType folder(CObexPushObject{"text", "x-vcard", ""}, false, true);
    EXPECT_EQ(folder.DoModal(), IDOK);
    EXPECT_EQ(folder.m_entry.m_path, "C:\\Eingang");
    EXPECT_EQ(ui.Calls().back().text, LoadText(138));
}

}  // namespace

namespace {

TEST(FolderBrowser, TheStatusLineShowsAtMost35CharactersOfThePath) {
    const std::string c35(35, 'x');
    for (const auto& [path, shown] : {std::pair<std::string, std::string>{"", ""},
                                      {"C:\\", "C:\\"},
                                      {c35, c35},
                                      {c35 + "y", c35 + "..."},
                                      {c35 + std::string(5000, 'z'), c35 + "..."}}) {
        EXPECT_EQ(CNFolderBrowser::StatusText(path), shown) << path.size();
    }
}

TEST(FolderBrowser, StartsAtTheInitialFolderUnderTheProgramsTitleAndKeepsThePathWhenCancelled) {
    const std::string top = "C:\\Ordner mit einem recht langen Namen";
    const std::string folder = top + "\\Unterordner";
    ASSERT_TRUE(::CreateDirectoryA(top.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    zeq::ui::ScriptedUi ui;
    std::string status = "none";
    ui.OnUnscripted([&](const zeq::ui::ModalCall&) {
        // The browser is up meanwhile, captioned with the program's title.
        if (const HWND browser = ::FindWindowA(nullptr, LoadText(IDS_APP_TITLE).c_str())) {
            status = DialogText(browser, 0x3743);
        }
    });
    std::string path = "C:\\vorher";
    EXPECT_EQ(BrowseForFolderPath(nullptr, path, folder, LoadText(138)), ERROR_CANCELLED);
    EXPECT_EQ(path, "C:\\vorher");
    EXPECT_EQ(status, folder.substr(0, 35) + "...");
    ui.Answer(zeq::ui::ModalKind::FolderBrowser, IDOK, top);
    EXPECT_EQ(BrowseForFolderPath(nullptr, path, folder, LoadText(138)), 0u);
    EXPECT_EQ(path, top);
    const auto calls = ui.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, LoadText(138));
    EXPECT_EQ(calls[0].caption, folder);  // selected at the start
    EXPECT_EQ(calls[0].flags & (BIF_STATUSTEXT | BIF_RETURNONLYFSDIRS), BIF_STATUSTEXT | BIF_RETURNONLYFSDIRS);
    ::RemoveDirectoryA(folder.c_str());
    ::RemoveDirectoryA(top.c_str());
}

}  // namespace
