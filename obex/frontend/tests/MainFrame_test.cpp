// The main frame of the status program: its toolbar and status bar laid out around the MDI client
// on every size, the status document's child frame maximised in it, the placement of a document's
// frame, the toolbar's buttons following the commands' update handlers at idle time, their
// commands, tool tips and fly-by texts, and the About box.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendDoc.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/MainFrame.h"
#include "obex/frontend/ServerView.h"
#include "obex/frontend/tests/dialog_driver.h"
#include "obex/frontend/tests/scripted_service.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/menus.h"
#include "platform/ui/screen.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace {

using obexfe::test::Pump;
using obexfe::test::ScriptedService;
using obexfe::test::SmallDialogDriver;

constexpr UINT kSettings = 32772;

RECT ScreenRect(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return r;
}

std::string StatusText(const CMainFrame& frame) {
    char text[256] = {};
    ::GetWindowTextA(frame.m_statusBar.GetSafeHwnd(), text, sizeof text);
    return text;
}

// The status program's frame with its document, child frame and view, as InitInstance opens them.
class MainFrameTest : public testing::Test {
protected:
    void SetUp() override {
        TheApp()->InitApplication();  // the frame's window classes (again: already there)
        TheApp()->m_client = false;
        TheApp()->m_windowClass = kServerWindowClass;
        m_frame = new CMainFrame;
        ASSERT_TRUE(m_frame->LoadFrame());
        TheApp()->m_pMainWnd = m_frame;
        m_template.reset(NewDocTemplate(FrontendMode::Status));
        ASSERT_NE(m_template->OpenDocumentFile(nullptr), nullptr);
        m_frame->ShowWindow(SW_SHOW);
    }
    void TearDown() override {
        if (TheApp()->m_pMainWnd) {
            TheApp()->m_pMainWnd->DestroyWindow();  // the document closes with its frame
        }
        EXPECT_EQ(m_template->GetFirstDocPosition(), nullptr);
        m_template.reset();
        TheApp()->ExitInstance();
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {  // the frame's WM_QUIT
        }
    }
    CZeqObexFrontendServerDoc& Doc() { return static_cast<CZeqObexFrontendServerDoc&>(*m_frame->GetActiveDocument()); }
    CZeqObexFrontendServerView& View() { return static_cast<CZeqObexFrontendServerView&>(*m_frame->GetActiveView()); }
    LRESULT State(UINT command) { return m_frame->m_toolBar.SendMessage(TB_GETSTATE, command); }
    // The service's first answers (nothing running, nothing connected) given and shown (its
    // state's text in the view) and the view's first refresh over: what a picture of the status
    // frame may be taken on. The view's first fill may come before the connection is confirmed
    // (it races the receiving thread); the answers are what refresh it.
    void AwaitTheServicesStateShown() {
        const std::optional<obexfe::test::Request> status = m_service.Next();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->type, OBEXREQ_GET_STATUS);
        EXPECT_EQ(m_service.NextType(), OBEXREQ_GET_CONNECTIONS);
        const ObexStatusRecord idle;
        const ObexConnectionRecord end;  // the list's end record
        ASSERT_TRUE(m_service.Tell(status->client, OBEXNOTE_STATUS, &idle));
        ASSERT_TRUE(m_service.Tell(status->client, OBEXNOTE_CONNECTION, &end));
        const HWND view = View().GetSafeHwnd();
        std::string shown;
        ASSERT_TRUE(Pump([&] {
            char text[64] = {};
            ::GetDlgItemTextA(view, 1007, text, sizeof text);
            shown = text;
            return Doc().CanSettings() && shown == LoadText(150) && View().m_timer == 0;
        })) << "client id " << Doc().HasClientId() << ", settings " << Doc().CanSettings() << ", service shown as \""
            << shown << "\", refresh timer " << View().m_timer;
    }

    ScriptedService m_service;
    CMainFrame* m_frame = nullptr;
    std::unique_ptr<CMultiDocTemplate> m_template;
};

TEST_F(MainFrameTest, TheBarsFrameTheMdiClientAndTheMaximisedDocumentFillsItAtEverySize) {
    EXPECT_EQ(m_frame->m_toolBar.SendMessage(TB_BUTTONCOUNT), 3);
    for (const SIZE size : {SIZE{600, 400}, SIZE{420, 300}, SIZE{800, 560}}) {
        m_frame->MoveWindow(10, 10, size.cx, size.cy);
        RECT client{};
        m_frame->GetClientRect(&client);
        POINT origin{0, 0};
        ::ClientToScreen(m_frame->GetSafeHwnd(), &origin);
        const RECT bar = ScreenRect(m_frame->m_toolBar.GetSafeHwnd());
        const RECT status = ScreenRect(m_frame->m_statusBar.GetSafeHwnd());
        const RECT mdi = ScreenRect(m_frame->m_hWndMDIClient);
        EXPECT_EQ(bar.top, origin.y) << size.cx;
        EXPECT_EQ(bar.right - bar.left, client.right) << size.cx;
        EXPECT_GE(bar.bottom - bar.top, CImageToolBar::kButtonSize.cy) << size.cx;
        EXPECT_EQ(mdi.top, bar.bottom) << size.cx;
        EXPECT_EQ(mdi.bottom, status.top) << size.cx;
        EXPECT_EQ(status.bottom, origin.y + client.bottom) << size.cx;
        EXPECT_EQ(mdi.right - mdi.left, client.right) << size.cx;
        // The view fills the inside of the MDI client.
        RECT inside{};
        ::GetClientRect(m_frame->m_hWndMDIClient, &inside);
        ::MapWindowPoints(m_frame->m_hWndMDIClient, nullptr, reinterpret_cast<POINT*>(&inside), 2);
        const RECT view = ScreenRect(View().GetSafeHwnd());
        EXPECT_EQ(view.left, inside.left) << size.cx;
        EXPECT_EQ(view.top, inside.top) << size.cx;
        EXPECT_EQ(view.right, inside.right) << size.cx;
        EXPECT_EQ(view.bottom, inside.bottom) << size.cx;
    }
}

TEST_F(MainFrameTest, TheStatusDocumentsFrameHasNoSystemMenuOrMinimiseBoxAndIsMaximised) {
    BOOL maximized = FALSE;
    CMDIChildWnd* child = m_frame->MDIGetActive(&maximized);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(maximized);
    const DWORD style = child->GetStyle();
    EXPECT_FALSE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_CAPTION);
    char title[64] = {};
    ::GetWindowTextA(child->GetSafeHwnd(), title, sizeof title);
    EXPECT_EQ(title, LoadText(130));  // the document's own title
    EXPECT_EQ(View().GetParentFrame(), child);
}

TEST_F(MainFrameTest, AStoredPlacementPutsTheDocumentsFrameWhereItWas) {
    CMDIChildWnd* child = m_frame->MDIGetActive();
    ASSERT_NE(child, nullptr);
    child->MDIRestore();
    const RECT stored{100, 120, 100 + 420, 120 + 310};
    m_frame->AdjustToView(&stored);
    BOOL maximized = FALSE;
    EXPECT_EQ(m_frame->MDIGetActive(&maximized), child);
    EXPECT_TRUE(maximized);
    // Its corner where it was; maximised in an MDI client as large as it was.
    const RECT placed = ScreenRect(child->GetSafeHwnd());
    EXPECT_EQ(placed.left, stored.left);
    EXPECT_EQ(placed.top, stored.top);
    RECT inside{};
    child->GetClientRect(&inside);
    EXPECT_EQ(inside.right, stored.right - stored.left);
    EXPECT_EQ(inside.bottom, stored.bottom - stored.top);
    // Maximised, it is left alone.
    const RECT elsewhere{0, 0, 200, 200};
    m_frame->AdjustToView(&elsewhere);
    EXPECT_EQ(ScreenRect(child->GetSafeHwnd()).left, stored.left);
}

TEST_F(MainFrameTest, TheSettingsButtonFollowsTheServiceAndAsksForTheLock) {
    EXPECT_EQ(m_service.NextType(), OBEXREQ_GET_STATUS);
    EXPECT_EQ(m_service.NextType(), OBEXREQ_GET_CONNECTIONS);
    ASSERT_TRUE(Pump([&] { return Doc().CanSettings(); }));
    TheApp()->OnIdle(0);
    EXPECT_TRUE(State(kSettings) & TBSTATE_ENABLED);
    EXPECT_TRUE(State(ID_APP_ABOUT) & TBSTATE_ENABLED);
    m_frame->SendMessage(WM_COMMAND, MAKEWPARAM(kSettings, BN_CLICKED),
                         reinterpret_cast<LPARAM>(m_frame->m_toolBar.GetSafeHwnd()));
    EXPECT_EQ(m_service.NextType(), OBEXREQ_LOCK_CONFIG);
    // Asked once: the button stays disabled until the service answers.
    TheApp()->OnIdle(0);
    EXPECT_FALSE(State(kSettings) & TBSTATE_ENABLED);
}

TEST_F(MainFrameTest, ButtonsTellTheirTipsAndFlyByTexts) {
    EXPECT_EQ(StatusText(*m_frame), "Bereit");
    NMTBHOTITEM hot{};
    hot.hdr.hwndFrom = m_frame->m_toolBar.GetSafeHwnd();
    hot.hdr.code = TBN_HOTITEMCHANGE;
    hot.idNew = kSettings;
    m_frame->SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hot));
    const std::string text = LoadText(kSettings);  // the fly-by text, a line feed, the tip
    EXPECT_EQ(StatusText(*m_frame), text.substr(0, text.find('\n')));
    hot.idOld = kSettings;
    hot.idNew = 0;
    m_frame->SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hot));
    EXPECT_EQ(StatusText(*m_frame), "Bereit");
    NMTTDISPINFOA tip{};
    tip.hdr.code = TTN_NEEDTEXTA;
    tip.hdr.idFrom = ID_APP_ABOUT;
    m_frame->SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&tip));
    ASSERT_TRUE(tip.lpszText);
    EXPECT_STREQ(tip.lpszText, "Info");
}

TEST_F(MainFrameTest, AboutShowsTheProgramsIconAndTitle) {
    SmallDialogDriver driver;
    std::string title;
    const zeq::ui::test::TempFolder folder;
    const std::string shot = (folder.Path() / "about.png").string();
    bool saved = false;
    driver.Then([&](HWND about) {
        char text[64] = {};
        ::GetDlgItemTextA(about, 1097, text, sizeof text);
        title = text;
        ::RedrawWindow(about, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        saved = zeq::ui::SaveWindowPng(about, shot);
        SmallDialogDriver::Press(about, IDOK);
    });
    m_frame->SendMessage(WM_COMMAND, MAKEWPARAM(ID_APP_ABOUT, BN_CLICKED),
                         reinterpret_cast<LPARAM>(m_frame->m_toolBar.GetSafeHwnd()));
    EXPECT_EQ(title, LoadText(IDS_APP_TITLE));
    ASSERT_TRUE(saved);
    zeq::ui::test::ExpectGolden(shot, "about.png", 60);
}

TEST_F(MainFrameTest, TheStatusProgramLooksAsItShould) {
    ASSERT_NO_FATAL_FAILURE(AwaitTheServicesStateShown());
    TheApp()->OnIdle(0);
    m_frame->MoveWindow(0, 0, 520, 380);
    ::RedrawWindow(m_frame->GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    const zeq::ui::test::TempFolder folder;
    const std::string shot = (folder.Path() / "frame.png").string();
    ASSERT_TRUE(zeq::ui::SaveWindowPng(m_frame->GetSafeHwnd(), shot));
    zeq::ui::test::ExpectGolden(shot, "status_frame.png", 60);
}

// The status document's menu (129) is the frame's bar; Alt+D opens "Datei" with the settings
// item as its update handler leaves it, F10 is the settings key as the item shows it.
TEST_F(MainFrameTest, TheBarShowsTheStatusMenuAndF10AsksForTheSettings) {
    ASSERT_NO_FATAL_FAILURE(AwaitTheServicesStateShown());
    const HMENU bar = ::GetMenu(m_frame->GetSafeHwnd());
    ASSERT_EQ(bar, m_template->m_hMenuShared);
    m_frame->MoveWindow(0, 0, 520, 380);

    // Pictures while the popup is open: the frame with "Datei" pressed, and the popup.
    static HWND s_frame;
    static bool s_taken;
    static std::string s_framePicture, s_popupPicture;
    const zeq::ui::test::TempFolder folder;
    s_frame = m_frame->GetSafeHwnd();
    s_taken = false;
    s_framePicture = (folder.Path() / "frame.png").string();
    s_popupPicture = (folder.Path() / "popup.png").string();
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        const HWND popup = ::FindWindowExA(nullptr, nullptr, "#32768", nullptr);
        if (!popup || s_taken) {
            return;
        }
        ::RedrawWindow(s_frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
        s_taken = zeq::ui::SaveWindowPng(s_frame, s_framePicture) && zeq::ui::SaveWindowPng(popup, s_popupPicture);
        for (const BYTE key : {VK_ESCAPE, VK_ESCAPE}) {
            zeq::ui::InjectKey(key, true);
            zeq::ui::InjectKey(key, false);
        }
    });
    ::SetFocus(View().GetSafeHwnd());
    zeq::ui::InjectKey(VK_MENU, true);
    zeq::ui::InjectKey('D', true);
    zeq::ui::InjectKey('D', false);
    zeq::ui::InjectKey(VK_MENU, false);
    EXPECT_TRUE(Pump([&] { return s_taken; }));
    ::KillTimer(nullptr, timer);
    EXPECT_TRUE(Pump([&] { return ::FindWindowExA(nullptr, nullptr, "#32768", nullptr) == nullptr; }));
    EXPECT_TRUE(m_service.Quiet());  // nothing chosen
    ASSERT_TRUE(s_taken);
    zeq::ui::test::ExpectGolden(s_framePicture, "status_frame_menu_open.png", 60);
    zeq::ui::test::ExpectGolden(s_popupPicture, "status_menu.png", 60);

    // F10 through the status program's keys: the item is enabled, so the lock is asked for;
    // then the update handler greys it and the key asks no more.
    const HACCEL keys = ::LoadAcceleratorsA(AfxGetResourceHandle(), MAKEINTRESOURCEA(129));
    ASSERT_TRUE(keys);
    for (const DWORD expected : {DWORD{OBEXREQ_LOCK_CONFIG}, DWORD{0}}) {
        MSG f10{View().GetSafeHwnd(), WM_SYSKEYDOWN, VK_F10, 0, 0, {}};
        EXPECT_TRUE(::TranslateAcceleratorA(m_frame->GetSafeHwnd(), keys, &f10));
        if (expected) {
            EXPECT_EQ(m_service.NextType(), expected);
        } else {
            EXPECT_TRUE(m_service.Quiet());
        }
    }
    const std::vector<zeq::ui::MenuEntry> file = zeq::ui::MenuEntries(::GetSubMenu(bar, 0)).value();
    EXPECT_NE(file.at(0).flags & MF_GRAYED, 0u);
    ::DestroyAcceleratorTable(keys);
}

// The client's toolbar: its fourteen places, every button but About disabled while no view
// enables it.
TEST(ClientToolBar, HasTheFileTransferCommandsAndShowsThemDisabledWithoutAView) {
    TheApp()->InitApplication();
    TheApp()->m_client = true;
    TheApp()->m_windowClass = kClientWindowClass;
    auto* frame = new CMainFrame;  // deletes itself with its window
    ASSERT_TRUE(frame->LoadFrame());
    frame->ShowWindow(SW_SHOW);
    frame->MoveWindow(0, 0, 480, 200);
    EXPECT_EQ(frame->m_toolBar.SendMessage(TB_BUTTONCOUNT), 14);
    frame->UpdateControlBars();
    for (const UINT id : {32783u, 32807u, 32801u, 32802u, 32803u, 32804u, 32817u, 32818u, 32819u, 32820u}) {
        EXPECT_FALSE(frame->m_toolBar.SendMessage(TB_GETSTATE, id) & TBSTATE_ENABLED) << id;
    }
    EXPECT_TRUE(frame->m_toolBar.SendMessage(TB_GETSTATE, ID_APP_ABOUT) & TBSTATE_ENABLED);
    ::RedrawWindow(frame->GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const zeq::ui::test::TempFolder folder;
    const std::string shot = (folder.Path() / "toolbar.png").string();
    ASSERT_TRUE(zeq::ui::SaveWindowPng(frame->m_toolBar.GetSafeHwnd(), shot));
    frame->DestroyWindow();
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    TheApp()->m_client = false;
    TheApp()->m_windowClass = kServerWindowClass;
    zeq::ui::test::ExpectGolden(shot, "client_toolbar.png", 60);
}

// The File Transfer document's frame keeps its stored place and size over a close and a start:
// maximised in the MDI client, its place is stored with the client's size, not its own.
TEST(FtpPlacement, StaysTheSameOverACloseAndAStart) {
    ScriptedService service;
    TheApp()->InitApplication();
    TheApp()->m_client = true;
    TheApp()->m_windowClass = kClientWindowClass;
    TheApp()->WriteProfileString("FtpClient", "Window", "");
    auto* frame = new CMainFrame;  // deletes itself with its window
    ASSERT_TRUE(frame->LoadFrame());
    TheApp()->m_pMainWnd = frame;
    frame->ShowWindow(SW_SHOW);
    const std::unique_ptr<CMultiDocTemplate> docs(NewDocTemplate(FrontendMode::Ftp));
    std::vector<std::string> stored;
    RECT client{};
    for (int start = 0; start < 3; ++start) {
        CDocument* doc = docs->OpenDocumentFile(nullptr);
        ASSERT_NE(doc, nullptr);
        ::GetClientRect(frame->m_hWndMDIClient, &client);
        doc->OnCloseDocument();
        stored.push_back(TheApp()->GetProfileString("FtpClient", "Window", ""));
    }
    EXPECT_EQ(stored[1], stored[0]);
    EXPECT_EQ(stored[2], stored[0]);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(stored[0].c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4);
    EXPECT_EQ(w, client.right);
    EXPECT_EQ(h, client.bottom);
    frame->DestroyWindow();
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    TheApp()->m_client = false;
    TheApp()->m_windowClass = kServerWindowClass;
}

}  // namespace
