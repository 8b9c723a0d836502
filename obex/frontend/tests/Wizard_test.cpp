// The wizard pages as windows: what the object, type and password pages take from the user and
// when they let "&Weiter >" end them, and the push progress page over the Object Push view: when
// it lives, what it shows of a device's name and of byte counts up to 2^32 - 1, and its cancels.
#include "obex/frontend/Wizard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/PushDoc.h"
#include "obex/frontend/PushView.h"
#include "obex/frontend/tests/dialog_driver.h"
#include "obex/frontend/tests/scripted_service.h"
#include "obex/ipc/ObexNames.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/screen.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace {

using obexfe::test::OpenDoc;
using obexfe::test::ScriptedService;
using obexfe::test::SmallDialogDriver;
using zeq::ui::ModalKind;
using zeq::ui::ScriptedUi;

constexpr char kFolder[] = "C:\\WizardFiles";

// The text is cut to the buffer. The longest one read here, the 2,006-character device name with
// its address line, comes to 2,026 characters and fits whole. The buffer starts zeroed, so a
// control that is not there reads as empty.
std::string Text(HWND dialog, int id) {
    char text[4096] = {};
    ::GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// True only when the parents are visible as well, so the dialog or host window must itself be on
// show. A control that does not exist counts as not shown.
bool Shown(HWND dialog, int id) {
    return ::IsWindowVisible(::GetDlgItem(dialog, id));
}

// The edge is in screen coordinates, so two dialogs can be compared by it only when both open at
// the same place.
LONG Left(HWND dialog, int id) {
    RECT r{};
    ::GetWindowRect(::GetDlgItem(dialog, id), &r);
    return r.left;
}

// RDW_UPDATENOW paints the window and its children before the call returns, so a picture taken
// next has no paint outstanding.
void Redraw(HWND window) {
    ::RedrawWindow(window, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

class WizardPages : public testing::Test {
protected:
    // A folder left over from an earlier run is accepted. The tests only name files in it and
    // create none, so TearDown can remove it as an empty directory.
    void SetUp() override {
        ASSERT_TRUE(::CreateDirectoryA(kFolder, nullptr) ||
                    ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override { ::RemoveDirectoryA(kFolder); }

    SmallDialogDriver m_driver;
    ScriptedUi m_ui;
};

// The action takes a snapshot after each step and the checks follow once DoModal has returned. The
// answers are queued in the order the action browses: three files, a cancelled browse, then the
// folder.
TEST_F(WizardPages, TheObjectPageGoesOnOnlyWithFilesToSendOrAFolderToFetchInto) {
    m_ui.Answer(ModalKind::OpenFile, IDOK,
                "C:\\WizardFiles\\one.jpg\nC:\\WizardFiles\\two.txt\nC:\\WizardFiles\\three.vcf");
    m_ui.Answer(ModalKind::OpenFile, IDCANCEL);
    m_ui.Answer(ModalKind::FolderBrowser, IDOK, kFolder);
    CWizardObject page;
    struct Seen {
        bool sendText, fetchText, openAfterEmptyOk;
        std::string edit;
    };
    std::vector<Seen> seen;
    // Queued before DoModal, because the driver runs it from inside the page's modal loop. The
    // last press must end the page, or DoModal would not return.
    m_driver.Then([&](HWND d) {
        const auto note = [&](bool open) {
            seen.push_back({Shown(d, 1033), Shown(d, 1028), open, Text(d, 1029)});
        };
        SmallDialogDriver::Press(d, IDOK);  // nothing chosen yet
        note(!zeq::ui::DialogEnded(d));
        EXPECT_TRUE(SmallDialogDriver::ClickToolButton(d, 32774));  // three files, by the folder toolbar
        SmallDialogDriver::Press(d, 32774);  // cancelled: the three stay
        note(true);
        SmallDialogDriver::Press(d, 1027);  // fetch, into no folder yet
        SmallDialogDriver::Press(d, IDOK);
        note(!zeq::ui::DialogEnded(d));
        SmallDialogDriver::Press(d, 32774);  // the folder
        note(true);
        SmallDialogDriver::Press(d, IDOK);
    });
    EXPECT_EQ(page.DoModal(), IDOK);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].sendText && !seen[0].fetchText && seen[0].openAfterEmptyOk);
    EXPECT_EQ(seen[0].edit, "");
    // The first file keeps its full path and the others follow as bare names, joined by
    // semicolons.
    EXPECT_EQ(seen[1].edit, "C:\\WizardFiles\\one.jpg;two.txt;three.vcf");
    EXPECT_TRUE(!seen[2].sendText && seen[2].fetchText && seen[2].openAfterEmptyOk);
    EXPECT_EQ(seen[2].edit, "");
    EXPECT_EQ(seen[3].edit, kFolder);
    // Switching to fetching blanks the edit but does not drop the files chosen earlier. Both
    // m_files and m_folder are filled at the end, and m_send tells which of them applies.
    EXPECT_FALSE(page.m_send);
    EXPECT_EQ(page.m_folder, kFolder);
    EXPECT_EQ(page.m_files,
              (std::vector<std::string>{"C:\\WizardFiles\\one.jpg", "C:\\WizardFiles\\two.txt",
                                        "C:\\WizardFiles\\three.vcf"}));
    // The second browse started in the first chosen file's folder; the folder browser's title.
    const auto calls = m_ui.Calls();
    // Three browses and no more: neither of the two refused OK presses opened a browser or a
    // message of its own.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text, LoadText(141));
    EXPECT_TRUE(calls[0].flags & OFN_ALLOWMULTISELECT);
    EXPECT_EQ(calls[1].caption, kFolder);
    EXPECT_EQ(calls[2].text, LoadText(138));
}

TEST_F(WizardPages, TheTypePageOffersCancelAllOnlyWhenAskedAndItsSubtypesFollowTheMajorType) {
    struct Place {
        LONG ok, cancel, all;
    };
    // Left edges of the buttons in the two cases, kept outside the loop because they are compared
    // with each other after both pages have closed.
    Place offered{}, alone{};
    std::vector<std::string> subtypes;
    struct Case {
        bool send, offer;
        int press;
        INT_PTR result;
    };
    for (const Case c :
         {Case{true, true, IDCANCELALL, IDCANCELALL}, Case{false, false, IDOK, IDOK}}) {
        CWizardType page;
        page.m_send = c.send;
        page.m_offerCancelAll = c.offer;
        page.m_path = "C:\\WizardFiles\\README";
        // Capturing the loop's locals by reference works because the action runs within this
        // pass's DoModal, while page and c still exist.
        m_driver.Then([&](HWND d) {
            // Whatever the page has posted to itself is dispatched before its controls are read.
            SmallDialogDriver::PumpPosted();
            EXPECT_EQ(Shown(d, 1026), c.send);
            EXPECT_EQ(Shown(d, 1027), !c.send);
            EXPECT_EQ(Shown(d, IDCANCELALL), c.offer);
            EXPECT_EQ(Text(d, 1029), page.m_path);
            (c.offer ? offered : alone) = {Left(d, IDOK), Left(d, IDCANCEL), Left(d, IDCANCELALL)};
            EXPECT_EQ(Text(d, 1013), "image");  // no type preset: the first
            ::SendDlgItemMessageA(d, 1013, CB_SETCURSEL, 1, 0);
            ::SendMessageA(d, WM_COMMAND, MAKEWPARAM(1013, CBN_SELCHANGE), 0);
            // CB_SETCURSEL raises no CBN_SELCHANGE, so the notification above is sent by hand.
            // Anything the page posts in answer has to run before the subtype list is read.
            SmallDialogDriver::PumpPosted();
            subtypes.clear();
            for (int i = 0; i < ::SendDlgItemMessageA(d, 1014, CB_GETCOUNT, 0, 0); ++i) {
                char item[32] = {};
                ::SendDlgItemMessageA(d, 1014, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
                subtypes.push_back(item);
            }
            SmallDialogDriver::Press(d, c.press);
        });
        EXPECT_EQ(page.DoModal(), c.result);
        EXPECT_EQ(subtypes, (std::vector<std::string>{"mpeg", "mp3"}));
        // Only OK is expected to hand back a type. Entry 1 of the major types is audio, and its
        // first subtype, mpeg, is taken without being picked.
        if (c.result == IDOK) {
            EXPECT_EQ(page.m_major + "/" + page.m_minor, "audio/mpeg");
        }
    }
    // Alone, Cancel takes the place of "Abb&ruch alle" and "&Weiter >" the place of Cancel.
    EXPECT_EQ(alone.cancel, offered.all);
    EXPECT_EQ(alone.ok, offered.cancel);
}

// The typed text holds a percent sequence and a space, and both must come back unchanged, neither
// formatted nor trimmed.
TEST_F(WizardPages, ThePasswordPageGivesWhatWasTypedAndWhetherToKeepIt) {
    CWizardPassword page;
    m_driver.Then([](HWND d) {
        EXPECT_EQ(::GetWindowLongPtrA(::GetDlgItem(d, 1019), GWL_STYLE) & ES_PASSWORD, ES_PASSWORD);
        ::SetDlgItemTextA(d, 1019, "g3h%s im");
        ::CheckDlgButton(d, 1038, BST_CHECKED);
        SmallDialogDriver::Press(d, IDOK);
    });
    EXPECT_EQ(page.DoModal(), IDOK);
    EXPECT_EQ(page.m_password, "g3h%s im");
    EXPECT_TRUE(page.m_remember);
}

TEST_F(WizardPages, TheObjectPageLooksAsItShould) {
    m_ui.Answer(ModalKind::OpenFile, IDOK,
                "C:\\WizardFiles\\Urlaub am Meer.jpg\nC:\\WizardFiles\\Karte.vcf");
    const zeq::ui::test::TempFolder folder;
    const std::string shot = (folder.Path() / "object.png").string();
    // The result is carried out of the action and asserted later. An ASSERT inside would leave
    // only the lambda, skipping the Cancel press and keeping the modal loop running.
    bool saved = false;
    CWizardObject page;
    m_driver.Then([&](HWND d) {
        SmallDialogDriver::Press(d, 32774);
        Redraw(d);
        saved = zeq::ui::SaveWindowPng(d, shot);
        SmallDialogDriver::Press(d, IDCANCEL);
    });
    EXPECT_EQ(page.DoModal(), IDCANCEL);
    ASSERT_TRUE(saved);
    zeq::ui::test::ExpectGolden(shot, "wizard_object.png", 60);
}

// The Object Push document with its view in a top-level window, the role granted.
class PushProgress : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.CreateEx(0, "Static", "host", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 300,
                                    nullptr, nullptr));
        m_doc =
            std::make_unique<OpenDoc<CZeqObexFrontendPushDoc, CZeqObexFrontendPushView>>(&m_host);
        // Opening the document asks for the push role. Taking that request off here means the next
        // NextType in a test sees what the test itself caused.
        ASSERT_EQ(m_service.NextType(), OBEXREQ_TAKE_PUSH_CLIENT);
        Doc().m_peerAddress.Parse("01:02:03:04:05:06");
        Doc().m_major = "image";
        Doc().m_minor = "jpeg";
    }
    // The document and its view go first, while the host window and the service still exist.
    void TearDown() override { m_doc.reset(); }

    CZeqObexFrontendPushDoc& Doc() { return *m_doc->doc; }
    // Null while no object is current, so tests fetch it again after Show and assert it before
    // use.
    CWizardPushProgress* Page() { return m_doc->view->Progress(); }
    // Sets the document's fields first and then updates the views once, which is when the page
    // appears, changes or goes. An empty path means no current object and takes the page down.
    void Show(std::string path, DWORD total = 0, DWORD transferred = 0) {
        Doc().m_path = std::move(path);
        Doc().m_total = total;
        Doc().m_transferred = transferred;
        Doc().UpdateAllViews(nullptr, 0);
    }

    CWnd m_host;
    ScriptedService m_service;
    std::unique_ptr<OpenDoc<CZeqObexFrontendPushDoc, CZeqObexFrontendPushView>> m_doc;
};

TEST_F(PushProgress, ShowsTheDeviceTheObjectAndCountsUpToTheLastByte) {
    // Format sequences, control characters and great length together: the name must reach the page
    // exactly as it stands.
    const std::string longName = "%s%n\t\x1b" + std::string(2000, 'W');
    struct Case {
        std::string name;
        DWORD total, transferred;
        std::string connection, totalText, doneText;
        bool bar;
        // Progress in ten-thousandths, rounded down and capped: 1 of 1,000 gives 10, one byte
        // short of 4,294,967,295 gives 9999 rather than 10000, and 20 of 10 stays at 10000. The
        // product with 10,000 does not fit 32 bits for the large counts. With a total of 0 there
        // is no share to show, so the bar is hidden and the total left blank.
        LRESULT position;
    };
    const Case cases[] = {
        {"", 0, 0, "01:02:03:04:05:06", "", "0", false, 0},  // an empty object
        {"Handy", 1000, 1, "Handy\n(01:02:03:04:05:06)", "1.000", "1", true, 10},
        {"Handy", 0x80000000u, 0x40000000u, "Handy\n(01:02:03:04:05:06)", "2.147.483.648",
         "1.073.741.824", true, 5000},
        {"Handy", 0xFFFFFFFFu, 0xFFFFFFFEu, "Handy\n(01:02:03:04:05:06)", "4.294.967.295",
         "4.294.967.294", true, 9999},
        {"Handy", 0xFFFFFFFFu, 0xFFFFFFFFu, "Handy\n(01:02:03:04:05:06)", "4.294.967.295",
         "4.294.967.295", true, 10000},
        {longName, 10, 20, longName + "\n(01:02:03:04:05:06)", "10", "20", true,
         10000},  // more than announced
    };
    for (const Case& c : cases) {
        Doc().m_peerName = c.name;
        Show("C:\\WizardFiles\\Bild.jpg", c.total, c.transferred);
        ASSERT_TRUE(Page()) << c.total;
        const HWND page = Page()->GetSafeHwnd();
        EXPECT_EQ(Text(page, 1034), c.connection) << c.total;
        EXPECT_EQ(Text(page, 1035), c.totalText) << c.total;
        EXPECT_EQ(Text(page, 1036), c.doneText) << c.total;
        EXPECT_EQ(Text(page, 1013), "image/jpeg");
        EXPECT_EQ(Shown(page, 1032), c.bar) << c.total;
        EXPECT_EQ(::SendDlgItemMessageA(page, 1032, PBM_GETPOS, 0, 0), c.position) << c.total;
    }
    Show("");
    EXPECT_EQ(Page(), nullptr);  // no current object: the page is gone
}

TEST_F(PushProgress, CancelEndsTheObjectAndCancelAllTheQueueToo) {
    CObexBtAddress device;
    device.Parse("0A:0B:0C:0D:0E:0F");
    // A page made with an empty queue offers no cancel-all.
    Show("C:\\WizardFiles\\a.txt");
    ASSERT_TRUE(Page());
    EXPECT_FALSE(Shown(Page()->GetSafeHwnd(), IDCANCELALL));
    // Takes the page down, so that the next Show makes a new one with the queue already filled.
    Show("");

    Doc().m_queue = {{device, "C:\\b.txt", 0}, {device, "C:\\c.txt", 0}};
    Show("C:\\WizardFiles\\a.txt", 100, 50);
    ASSERT_TRUE(Page());
    // Kept to compare at the end: the same handle shows that neither cancel closed or replaced the
    // page.
    const HWND page = Page()->GetSafeHwnd();
    EXPECT_TRUE(Shown(page, IDCANCELALL));
    SmallDialogDriver::Press(page, IDCANCEL);
    EXPECT_EQ(m_service.NextType(), OBEXREQ_CLOSE_PUSH);
    // Cancel closes only the current object; the two waiting ones stay queued.
    EXPECT_EQ(Doc().m_queue.size(), 2u);
    // Press does nothing on a disabled button, so the second close request also shows that
    // cancel-all still works after a plain cancel.
    SmallDialogDriver::Press(page, IDCANCELALL);
    EXPECT_EQ(m_service.NextType(), OBEXREQ_CLOSE_PUSH);
    EXPECT_TRUE(Doc().m_queue.empty());
    EXPECT_EQ(Page()->GetSafeHwnd(), page);  // the page stays until the result comes
}

TEST_F(PushProgress, ThePageLooksAsItShould) {
    Doc().m_peerName = "Mobiltelefon von Anna";
    // The path is long enough to test how the page fits it in, and 1,000,000 of 2,500,000 bytes
    // puts the bar at 4000 of 10000.
    Show("C:\\Eigene Dateien\\Bilder\\Urlaub 2003\\ein sehr langer Ordnername\\Strand am Abend.jpg",
         2500000, 1000000);
    ASSERT_TRUE(Page());
    // This page is not modal and the test runs no message loop, so painting has to be forced
    // before the picture is taken.
    Redraw(Page()->GetSafeHwnd());
    const zeq::ui::test::TempFolder folder;
    const std::string shot = (folder.Path() / "push.png").string();
    ASSERT_TRUE(zeq::ui::SaveWindowPng(Page()->GetSafeHwnd(), shot));
    zeq::ui::test::ExpectGolden(shot, "push_progress.png", 60);
}

}  // namespace
