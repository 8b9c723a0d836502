// Frames: a document template opening documents in MDI child frames with form views, commands
// routed from the view through the document and the frames to the application, update handlers
// on menus, toolbars and keys, and the bars laid out around the MDI client.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/mfc/app.h"
#include "platform/mfc/doc_template.h"
#include "platform/mfc/form_view.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/menus.h"

namespace {

constexpr UINT IDR_MAIN = 400, IDR_NOTE = 401, IDD_NOTE = 402;
constexpr UINT ID_COPY = 500, ID_SAVE = 501, ID_CHILD_CMD = 502, ID_ABOUT = 503, ID_APP_CMD = 504,
               ID_NOBODY = 505;

std::vector<std::string> g_log;
int g_liveDocs = 0;
bool g_canSave = true;

class CNoteDoc : public CDocument {
    DECLARE_DYNCREATE(CNoteDoc)
public:
    CNoteDoc() { ++g_liveDocs; }
    ~CNoteDoc() override { --g_liveDocs; }
    void OnSave() { g_log.push_back("document saves " + GetTitle()); }
    void OnUpdateSave(CCmdUI* ui) {
        ui->Enable(g_canSave);
        ui->SetCheck(g_canSave ? 1 : 0);
    }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CNoteDoc, CDocument)
BEGIN_MESSAGE_MAP(CNoteDoc, CDocument)
ON_COMMAND(ID_SAVE, OnSave)
ON_UPDATE_COMMAND_UI(ID_SAVE, OnUpdateSave)
END_MESSAGE_MAP()

class CNoteView : public CFormView {
    DECLARE_DYNCREATE(CNoteView)
public:
    CNoteView() : CFormView(IDD_NOTE) {}
    void OnInitialUpdate() override { g_log.push_back("initial update of " + GetDocument()->GetTitle()); }
    void OnCopy() { g_log.push_back("view copies"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CNoteView, CFormView)
BEGIN_MESSAGE_MAP(CNoteView, CFormView)
ON_COMMAND(ID_COPY, OnCopy)
END_MESSAGE_MAP()

constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | FWS_ADDTOTITLE;

class CNoteFrame : public CMDIChildWnd {
    DECLARE_DYNCREATE(CNoteFrame)
public:
    BOOL PreCreateWindow(CREATESTRUCTA& cs) override {
        cs.style = static_cast<LONG>(kChildStyle);
        return CMDIChildWnd::PreCreateWindow(cs);
    }
    void OnChildCommand() { g_log.push_back("child frame runs"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CNoteFrame, CMDIChildWnd)
BEGIN_MESSAGE_MAP(CNoteFrame, CMDIChildWnd)
ON_COMMAND(ID_CHILD_CMD, OnChildCommand)
END_MESSAGE_MAP()

class CMainWnd : public CMDIFrameWnd {
public:
    void OnAbout() { g_log.push_back("main frame shows about"); }
    HWND m_toolBar = nullptr;
    HWND m_statusBar = nullptr;

protected:
    int OnCreate(CCreateContext* context) override {
        if (CMDIFrameWnd::OnCreate(context) == -1) {
            return -1;
        }
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
        ::InitCommonControlsEx(&controls);
        m_toolBar = ::CreateWindowExA(0, TOOLBARCLASSNAMEA, nullptr, WS_CHILD | WS_VISIBLE | CCS_TOP, 0, 0, 0, 0,
                                      m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(AFX_IDW_TOOLBAR)),
                                      nullptr, nullptr);
        ::SendMessageA(m_toolBar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        const TBBUTTON buttons[] = {{0, static_cast<int>(ID_COPY), TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
                                    {0, 0, 0, TBSTYLE_SEP, {}, 0, 0},
                                    {0, static_cast<int>(ID_SAVE), TBSTATE_ENABLED, TBSTYLE_CHECK, {}, 0, 0},
                                    {0, static_cast<int>(ID_NOBODY), TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0}};
        ::SendMessageA(m_toolBar, TB_ADDBUTTONSA, 4, reinterpret_cast<LPARAM>(buttons));
        m_statusBar = ::CreateWindowExA(0, STATUSCLASSNAMEA, "Ready", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, m_hWnd,
                                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(AFX_IDW_STATUS_BAR)), nullptr,
                                        nullptr);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CMainWnd, CMDIFrameWnd)
ON_COMMAND(ID_ABOUT, OnAbout)
END_MESSAGE_MAP()

class CNotesApp : public CWinApp {
public:
    CNotesApp() : CWinApp("Notes") {}
    void OnAppCommand() { g_log.push_back("application runs"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CNotesApp, CWinApp)
ON_COMMAND(ID_APP_CMD, OnAppCommand)
END_MESSAGE_MAP()

class MfcFrames : public testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_canSave = true;
        m_main = new CMainWnd;
        m_main->m_bAutoDelete = TRUE;
        ASSERT_TRUE(m_main->LoadFrame(IDR_MAIN, WS_OVERLAPPEDWINDOW));
        m_app.m_pMainWnd = m_main;
        m_template = new CMultiDocTemplate(IDR_NOTE, RUNTIME_CLASS(CNoteDoc), RUNTIME_CLASS(CNoteFrame),
                                           RUNTIME_CLASS(CNoteView));
        m_app.AddDocTemplate(m_template);
        m_main->ShowWindow(SW_SHOW);
    }
    void TearDown() override {
        if (m_app.m_pMainWnd) {
            m_app.m_pMainWnd->DestroyWindow();
        }
        EXPECT_EQ(g_liveDocs, 0);  // every document closed with its frame
    }
    std::vector<std::string> Run(UINT id) {
        g_log.clear();
        m_main->SendMessage(WM_COMMAND, id, 0);
        return g_log;
    }
    static std::string Title(HWND window) {
        char text[64] = {};
        ::GetWindowTextA(window, text, sizeof text);
        return text;
    }

    CNotesApp m_app;
    CMainWnd* m_main = nullptr;
    CMultiDocTemplate* m_template = nullptr;
};

TEST_F(MfcFrames, TemplatesOpenEachDocumentInAChildFrameWithItsView) {
    EXPECT_EQ(Title(m_main->GetSafeHwnd()), "Notes Frame");
    CDocument* first = m_template->OpenDocumentFile(nullptr);
    CDocument* second = m_template->OpenDocumentFile(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"initial update of Note1", "initial update of Note2"}));
    EXPECT_EQ(g_liveDocs, 2);

    BOOL maximized = TRUE;
    CMDIChildWnd* active = m_main->MDIGetActive(&maximized);
    ASSERT_NE(active, nullptr);
    EXPECT_FALSE(maximized);
    EXPECT_EQ(Title(active->GetSafeHwnd()), "Note2");
    EXPECT_EQ(active->GetStyle() & ~WS_CLIPSIBLINGS, kChildStyle);  // as PreCreateWindow said
    EXPECT_EQ(m_main->GetActiveDocument(), second);

    // The view is the child frame's pane, filling its client area.
    CView* view = m_main->GetActiveView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDocument(), second);
    EXPECT_EQ(view->GetParentFrame(), active);
    EXPECT_EQ(view->GetDlgCtrlID(), static_cast<int>(AFX_IDW_PANE_FIRST));
    EXPECT_NE(::GetDlgItem(view->GetSafeHwnd(), 403), nullptr);  // the form's control
    RECT frameClient{}, pane{};
    active->GetClientRect(&frameClient);
    view->GetClientRect(&pane);
    EXPECT_EQ(pane.right, frameClient.right);
    EXPECT_EQ(pane.bottom, frameClient.bottom);

    // Closing a child frame closes its document; the other becomes active.
    active->SendMessage(WM_CLOSE);
    EXPECT_EQ(g_liveDocs, 1);
    EXPECT_EQ(m_main->GetActiveDocument(), first);
    POSITION at = m_template->GetFirstDocPosition();
    EXPECT_EQ(m_template->GetNextDoc(at), first);
    EXPECT_EQ(at, nullptr);

    // A closed document takes its frame along.
    first->OnCloseDocument();
    EXPECT_EQ(g_liveDocs, 0);
    EXPECT_EQ(m_main->MDIGetActive(), nullptr);
}

TEST_F(MfcFrames, CommandsGoFromTheViewThroughTheDocumentAndFramesToTheApplication) {
    ASSERT_NE(m_template->OpenDocumentFile(nullptr), nullptr);
    struct Case {
        UINT id;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {ID_COPY, {"view copies"}},
        {ID_SAVE, {"document saves Note1"}},
        {ID_CHILD_CMD, {"child frame runs"}},
        {ID_ABOUT, {"main frame shows about"}},
        {ID_APP_CMD, {"application runs"}},
        {ID_NOBODY, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Run(c.id), c.log);
    }
    // A command its update handler disables is not run, by key or menu item.
    g_canSave = false;
    EXPECT_EQ(Run(ID_SAVE), std::vector<std::string>{});
    // Without a document only the frame's and the application's commands remain.
    m_main->MDIGetActive()->SendMessage(WM_CLOSE);
    EXPECT_EQ(Run(ID_COPY), std::vector<std::string>{});
    EXPECT_EQ(Run(ID_APP_CMD), std::vector<std::string>{"application runs"});
}

TEST_F(MfcFrames, UpdateHandlersSetMenuItemsAndToolbarButtons) {
    ASSERT_NE(m_template->OpenDocumentFile(nullptr), nullptr);
    const HWND bar = m_main->m_toolBar;
    auto enabled = [&](UINT id) { return ::SendMessageA(bar, TB_ISBUTTONENABLED, id, 0) != 0; };
    auto checked = [&](UINT id) { return ::SendMessageA(bar, TB_ISBUTTONCHECKED, id, 0) != 0; };

    HMENU popup = ::CreatePopupMenu();
    for (UINT id : {ID_COPY, ID_SAVE, ID_NOBODY}) {
        ::AppendMenuA(popup, MF_STRING, id, "item");
    }
    auto menuFlags = [&](size_t index) { return zeq::ui::MenuEntries(popup).value().at(index).flags; };

    for (bool canSave : {true, false}) {
        SCOPED_TRACE(canSave);
        g_canSave = canSave;
        m_app.OnIdle(0);
        EXPECT_TRUE(enabled(ID_COPY));  // a handler and no update handler: enabled
        EXPECT_EQ(enabled(ID_SAVE), canSave);
        EXPECT_EQ(checked(ID_SAVE), canSave);
        EXPECT_FALSE(enabled(ID_NOBODY));  // no handler at all
        m_main->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
        EXPECT_EQ(menuFlags(0) & MF_GRAYED, 0u);
        EXPECT_EQ((menuFlags(1) & MF_GRAYED) == 0, canSave);
        EXPECT_EQ((menuFlags(1) & MF_CHECKED) != 0, canSave);
        EXPECT_NE(menuFlags(2) & MF_GRAYED, 0u);
    }
    ::DestroyMenu(popup);
}

// The MDI frame's bar is the active document's template menu, its own while no document is
// open; the bar's popups get their items from the update handlers and choose through the routing.
TEST_F(MfcFrames, TheActiveDocumentsMenuIsTheFramesBar) {
    const HMENU own = ::GetMenu(m_main->GetSafeHwnd());
    ASSERT_TRUE(own);
    ASSERT_TRUE(m_template->m_hMenuShared);
    EXPECT_EQ(::GetMenuItemCount(own), 1);
    CDocument* first = m_template->OpenDocumentFile(nullptr);
    CDocument* second = m_template->OpenDocumentFile(nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(::GetMenu(m_main->GetSafeHwnd()), m_template->m_hMenuShared);

    // F10, Down opens Edit; Save is greyed by its handler, so Down, Down wraps to Copy.
    g_canSave = false;
    g_log.clear();
    for (const BYTE key : {VK_F10, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}) {
        zeq::ui::InjectKey(key, true);
        zeq::ui::InjectKey(key, false);
    }
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    EXPECT_EQ(g_log, std::vector<std::string>{"view copies"});
    const std::vector<zeq::ui::MenuEntry> edit =
        zeq::ui::MenuEntries(::GetSubMenu(m_template->m_hMenuShared, 0)).value();
    EXPECT_NE(edit.at(1).flags & MF_GRAYED, 0u);

    // The last document closed: the frame's own bar again. Destroyed with a document open, the
    // frame leaves the template its menu.
    first->OnCloseDocument();
    EXPECT_EQ(::GetMenu(m_main->GetSafeHwnd()), m_template->m_hMenuShared);
    second->OnCloseDocument();
    EXPECT_EQ(::GetMenu(m_main->GetSafeHwnd()), own);
    ASSERT_NE(m_template->OpenDocumentFile(nullptr), nullptr);
    m_main->DestroyWindow();
    EXPECT_EQ(::GetMenuItemCount(own), -1);
    EXPECT_EQ(::GetMenuItemCount(m_template->m_hMenuShared), 2);
}

// Hidden, the frame lays its bars out as it will show them.
TEST_F(MfcFrames, BarsFrameTheMdiClientAtEverySizeShownOrHidden) {
    for (const auto& [size, shown] : {std::pair{SIZE{400, 300}, true}, std::pair{SIZE{640, 480}, true},
                                      std::pair{SIZE{900, 200}, true}, std::pair{SIZE{500, 350}, false}}) {
        SCOPED_TRACE(testing::Message() << size.cx << (shown ? " shown" : " hidden"));
        m_main->ShowWindow(shown ? SW_SHOW : SW_HIDE);
        m_main->SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        RECT client{}, tool{}, status{}, mdi{};
        m_main->GetClientRect(&client);
        auto inFrame = [&](HWND w, RECT& r) {
            ::GetWindowRect(w, &r);
            m_main->ScreenToClient(&r);
        };
        inFrame(m_main->m_toolBar, tool);
        inFrame(m_main->m_statusBar, status);
        inFrame(m_main->m_hWndMDIClient, mdi);
        EXPECT_EQ(tool.top, 0);
        EXPECT_EQ(tool.right - tool.left, client.right);
        EXPECT_EQ(mdi.top, tool.bottom);
        EXPECT_EQ(mdi.bottom, status.top);
        EXPECT_EQ(mdi.right - mdi.left, client.right);
        EXPECT_EQ(status.bottom, client.bottom);
    }
}

// A dialog over the frame takes the focus from the form's second control, the frame disabled
// first or not; once the frame is active again the form gives it back to that control, not to
// its first one.
TEST_F(MfcFrames, AFormGivesTheFocusBackToItsControlWhenTheFrameIsActiveAgain) {
    ASSERT_NE(m_template->OpenDocumentFile(nullptr), nullptr);
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "frame disabled for the dialog" : "frame left enabled");
        ::SetActiveWindow(m_main->GetSafeHwnd());
        const HWND second = ::GetDlgItem(m_main->GetActiveView()->GetSafeHwnd(), 404);
        ASSERT_NE(second, nullptr);
        ::SetFocus(second);
        ::EnableWindow(m_main->GetSafeHwnd(), !disabled);
        const HWND over = ::CreateWindowExA(0, "Static", "over", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                            m_main->GetSafeHwnd(), nullptr, nullptr, nullptr);
        ::SetActiveWindow(over);
        EXPECT_NE(::GetFocus(), second);
        ::EnableWindow(m_main->GetSafeHwnd(), TRUE);
        ::DestroyWindow(over);
        ::SetActiveWindow(m_main->GetSafeHwnd());
        EXPECT_EQ(::GetFocus(), second);
    }
}

}  // namespace
