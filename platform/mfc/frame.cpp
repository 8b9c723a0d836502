#include "platform/mfc/frame.h"

#include <algorithm>
#include <string>

#include "platform/mfc/app.h"
#include "platform/mfc/doc_template.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/commctrl.h"

namespace {

constexpr char kFrameClass[] = "AfxFrameOrView";

LPCSTR FrameClass() {
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = ::DefWindowProcA;
        wc.hInstance = AfxGetInstanceHandle();
        wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kFrameClass;
        return ::RegisterClassA(&wc) != 0;
    }();
    return registered ? kFrameClass : nullptr;
}

// The title: the resource string's first line.
std::string TitleOf(UINT id) {
    char text[256] = {};
    AfxLoadString(id, text, sizeof text);
    std::string title = text;
    return title.substr(0, title.find('\n'));
}

// The state of a command as its update handler leaves it on a menu item.
class CMenuCmdUI : public CCmdUI {
public:
    CMenuCmdUI(HMENU menu, UINT id) : m_menu(menu) { m_nID = id; }
    void Enable(BOOL on) override {
        CCmdUI::Enable(on);
        ::EnableMenuItem(m_menu, m_nID, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    }
    void SetCheck(int check) override {
        CCmdUI::SetCheck(check);
        ::CheckMenuItem(m_menu, m_nID, MF_BYCOMMAND | (check ? MF_CHECKED : MF_UNCHECKED));
    }

private:
    HMENU m_menu;
};

// ... and on a toolbar button.
class CToolCmdUI : public CCmdUI {
public:
    CToolCmdUI(HWND bar, UINT id) : m_bar(bar) { m_nID = id; }
    void Enable(BOOL on) override {
        CCmdUI::Enable(on);
        ::SendMessageA(m_bar, TB_ENABLEBUTTON, m_nID, MAKELPARAM(on ? TRUE : FALSE, 0));
    }
    void SetCheck(int check) override {
        CCmdUI::SetCheck(check);
        ::SendMessageA(m_bar, TB_CHECKBUTTON, m_nID, MAKELPARAM(check ? TRUE : FALSE, 0));
    }

private:
    HWND m_bar;
};

// A bar takes its room when it is visible itself: a frame still hidden lays its bars out as it
// will show them.
bool IsControlBar(HWND child) {
    const int id = ::GetDlgCtrlID(child);
    return id >= static_cast<int>(AFX_IDW_TOOLBAR) && id < static_cast<int>(AFX_IDW_PANE_FIRST) &&
           (::GetWindowLongPtrA(child, GWL_STYLE) & WS_VISIBLE) != 0;
}

int HeightOf(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return r.bottom - r.top;
}

}  // namespace

// CFrameWnd

HMENU CFrameWnd::LoadMenuResource(UINT id) {
    const LPCSTR name = MAKEINTRESOURCEA(id);
    const HINSTANCE module = AfxFindResourceHandle(name, RT_MENU);
    return module ? ::LoadMenuA(module, name) : nullptr;
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCTA& cs) {
    if (!cs.lpszClass) {
        cs.lpszClass = FrameClass();
    }
    return cs.lpszClass != nullptr;
}

BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context) {
    m_nIDHelp = id;
    const std::string title = TitleOf(id);
    if (!(style & WS_CHILD)) {
        m_hMenuDefault = LoadMenuResource(id);  // the window destroys it with itself
    }
    CREATESTRUCTA cs{};
    cs.lpCreateParams = context;
    cs.hInstance = AfxGetInstanceHandle();
    cs.hwndParent = parent ? parent->GetSafeHwnd() : nullptr;
    cs.cx = cs.cy = cs.x = cs.y = CW_USEDEFAULT;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = title.c_str();
    cs.hMenu = m_hMenuDefault;
    if (PreCreateWindow(cs) && CreateFrame(cs, context)) {
        return TRUE;
    }
    if (m_hMenuDefault) {
        ::DestroyMenu(m_hMenuDefault);  // no window took it
        m_hMenuDefault = nullptr;
    }
    return FALSE;
}

BOOL CFrameWnd::CreateFrame(CREATESTRUCTA& cs, CCreateContext* context) {
    return CreateEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx, cs.cy,
                    cs.hwndParent, cs.hMenu, context);
}

int CFrameWnd::OnCreate(CCreateContext* context) { return OnCreateClient(context) ? 0 : -1; }

BOOL CFrameWnd::OnCreateClient(CCreateContext* context) {
    return !context || !context->m_pNewViewClass || CreateView(context) != nullptr;
}

CView* CFrameWnd::CreateView(CCreateContext* context) {
    auto* view = dynamic_cast<CView*>(context->m_pNewViewClass->CreateObject());
    if (!view) {
        return nullptr;
    }
    view->m_bAutoDelete = TRUE;
    if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 0, 0}, this, AFX_IDW_PANE_FIRST, nullptr)) {
        delete view;  // not made: nothing deletes it with its window
        return nullptr;
    }
    if (context->m_pCurrentDoc) {
        context->m_pCurrentDoc->AddView(view);
    }
    SetActiveView(view);
    return view;
}

void CFrameWnd::SetActiveView(CView* view) { m_pViewActive = view; }

CDocument* CFrameWnd::GetActiveDocument() {
    CView* view = GetActiveView();
    return view ? view->GetDocument() : nullptr;
}

RECT CFrameWnd::RepositionBars() {
    RECT area{};
    GetClientRect(&area);
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (!IsControlBar(child)) {
            continue;
        }
        if (::GetDlgCtrlID(child) == static_cast<int>(AFX_IDW_TOOLBAR)) {
            ::SendMessageA(child, TB_AUTOSIZE, 0, 0);
        } else {
            ::SendMessageA(child, WM_SIZE, SIZE_RESTORED, MAKELPARAM(area.right, area.bottom));
        }
        const int height = HeightOf(child);
        // A status bar lies along the bottom unless told otherwise, the other bars along the top.
        const DWORD align = static_cast<DWORD>(::GetWindowLongPtrA(child, GWL_STYLE)) & CCS_BOTTOM;
        const bool bottom = ::GetDlgCtrlID(child) == static_cast<int>(AFX_IDW_STATUS_BAR) ? align != CCS_TOP
                                                                                           : align == CCS_BOTTOM;
        if (bottom) {
            area.bottom -= height;
            ::MoveWindow(child, 0, area.bottom, area.right - area.left, height, TRUE);
        } else {
            ::MoveWindow(child, 0, area.top, area.right - area.left, height, TRUE);
            area.top += height;
        }
    }
    area.bottom = std::max(area.bottom, area.top);
    return area;
}

void CFrameWnd::RecalcLayout() {
    const RECT area = RepositionBars();
    if (HWND pane = ::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST))) {
        ::MoveWindow(pane, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    }
}

void CFrameWnd::InitialUpdateFrame(CDocument* doc, BOOL makeVisible) {
    if (CView* view = GetActiveView()) {
        view->OnInitialUpdate();
    }
    if (doc && (GetStyle() & FWS_ADDTOTITLE)) {
        ::SetWindowTextA(m_hWnd, doc->GetTitle().c_str());
    }
    if (makeVisible) {
        ShowWindow(SW_SHOW);
        ::UpdateWindow(m_hWnd);
    }
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) {
    if (m_pViewActive && m_pViewActive->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) {
        return TRUE;
    }
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) {
        return TRUE;
    }
    CWinApp* app = AfxGetApp();
    return app && HIWORD(static_cast<DWORD>(nCode)) != WM_NOTIFY && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

BOOL CFrameWnd::IsCommandEnabled(UINT id) {
    CCmdUI state;
    state.m_nID = id;
    state.DoUpdate(this, FALSE);
    return state.m_bEnabled;
}

BOOL CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    // A menu item or a key: not when its update handler disables it.
    if (lParam == 0 && !IsCommandEnabled(LOWORD(wParam))) {
        return TRUE;
    }
    return CWnd::OnCommand(wParam, lParam);
}

void CFrameWnd::UpdateMenu(HMENU popup) {
    const int count = ::GetMenuItemCount(popup);
    for (int i = 0; i < count; ++i) {
        const UINT id = ::GetMenuItemID(popup, i);
        if (id != 0 && id != static_cast<UINT>(-1)) {  // not a separator or a submenu
            CMenuCmdUI(popup, id).DoUpdate(this, TRUE);
        }
    }
}

void CFrameWnd::UpdateControlBars() {
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (::GetDlgCtrlID(child) != static_cast<int>(AFX_IDW_TOOLBAR)) {
            continue;
        }
        const int count = static_cast<int>(::SendMessageA(child, TB_BUTTONCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            TBBUTTON button{};
            if (::SendMessageA(child, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button)) &&
                !(button.fsStyle & TBSTYLE_SEP)) {
                CToolCmdUI(child, static_cast<UINT>(button.idCommand)).DoUpdate(this, TRUE);
            }
        }
    }
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ACTIVATE:
        // The active view hears of it (a form keeps its focused control), then the default.
        if (CFrameWnd* active = GetActiveFrame(); active && active->GetActiveView()) {
            active->GetActiveView()->OnActivateFrame(LOWORD(wParam), active);
        }
        break;
    case WM_CREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        if (Default() == -1) {
            return -1;
        }
        return OnCreate(static_cast<CCreateContext*>(cs->lpCreateParams));
    }
    case WM_SIZE:
        // The frame places its bars and pane itself (an MDI frame's default would give the
        // client all of it).
        if (wParam != SIZE_MINIMIZED) {
            RecalcLayout();
        }
        return 0;
    case WM_SETFOCUS:
        if (m_pViewActive && m_pViewActive->GetSafeHwnd()) {
            ::SetFocus(m_pViewActive->GetSafeHwnd());
            return 0;
        }
        break;
    case WM_IDLEUPDATECMDUI:
        UpdateControlBars();
        return 0;
    case WM_INITMENUPOPUP:
        UpdateMenu(reinterpret_cast<HMENU>(wParam));
        return 0;
    case WM_DESTROY:
        // The window destroys its own bar, never a template's.
        if (m_hMenuDefault && ::GetMenu(m_hWnd) != m_hMenuDefault) {
            ::SetMenu(m_hWnd, m_hMenuDefault);
        }
        break;
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

bool CFrameWnd::HasOwnProcedure() const { return m_pfnSuper && m_pfnSuper != &::DefWindowProcA; }

void CFrameWnd::PostNcDestroy() {
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
    }
    if (m_bAutoDelete) {
        delete this;
    }
}

// CMDIFrameWnd

BOOL CMDIFrameWnd::OnCreateClient(CCreateContext*) {
    CLIENTCREATESTRUCT ccs{nullptr, AFX_IDM_FIRST_MDICHILD};
    m_hWndMDIClient = ::CreateWindowExA(WS_EX_CLIENTEDGE, "MDICLIENT", nullptr,
                                        WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | MDIS_ALLCHILDSTYLES, 0, 0, 0, 0,
                                        m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(AFX_IDW_PANE_FIRST)),
                                        AfxGetInstanceHandle(), &ccs);
    return m_hWndMDIClient != nullptr;
}

LRESULT CMDIFrameWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return HasOwnProcedure() ? CWnd::DefWindowProc(message, wParam, lParam)
                             : ::DefFrameProcA(m_hWnd, m_hWndMDIClient, message, wParam, lParam);
}

void CMDIFrameWnd::RecalcLayout() {
    const RECT area = RepositionBars();
    if (m_hWndMDIClient) {
        ::MoveWindow(m_hWndMDIClient, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    }
}

CMDIChildWnd* CMDIFrameWnd::MDIGetActive(BOOL* maximized) const {
    if (maximized) {
        *maximized = FALSE;
    }
    if (!m_hWndMDIClient) {
        return nullptr;
    }
    const auto active = reinterpret_cast<HWND>(
        ::SendMessageA(m_hWndMDIClient, WM_MDIGETACTIVE, 0, reinterpret_cast<LPARAM>(maximized)));
    return dynamic_cast<CMDIChildWnd*>(FromHandlePermanent(active));
}

void CMDIFrameWnd::MDIActivate(CWnd* child) {
    ::SendMessageA(m_hWndMDIClient, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(child->GetSafeHwnd()), 0);
}

void CMDIFrameWnd::MDIMaximize(CWnd* child) {
    ::SendMessageA(m_hWndMDIClient, WM_MDIMAXIMIZE, reinterpret_cast<WPARAM>(child->GetSafeHwnd()), 0);
}

void CMDIFrameWnd::MDIRestore(CWnd* child) {
    ::SendMessageA(m_hWndMDIClient, WM_MDIRESTORE, reinterpret_cast<WPARAM>(child->GetSafeHwnd()), 0);
}

void CMDIFrameWnd::ShowMenu(HMENU menu) {
    const HMENU bar = menu ? menu : m_hMenuDefault;
    if (bar && m_hWndMDIClient && ::GetMenu(m_hWnd) != bar) {
        ::SendMessageA(m_hWndMDIClient, WM_MDISETMENU, reinterpret_cast<WPARAM>(bar), 0);
        ::DrawMenuBar(m_hWnd);
    }
}

void CMDIFrameWnd::MDINext() { ::SendMessageA(m_hWndMDIClient, WM_MDINEXT, 0, 0); }

void CMDIFrameWnd::MDITile(UINT how) { ::SendMessageA(m_hWndMDIClient, WM_MDITILE, how, 0); }

CFrameWnd* CMDIFrameWnd::GetActiveFrame() {
    CMDIChildWnd* child = MDIGetActive();
    return child ? static_cast<CFrameWnd*>(child) : this;
}

CView* CMDIFrameWnd::GetActiveView() const {
    CMDIChildWnd* child = MDIGetActive();
    return child ? child->GetActiveView() : nullptr;
}

BOOL CMDIFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) {
    CMDIChildWnd* child = MDIGetActive();
    return (child && child->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) ||
           CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// CMDIChildWnd

BOOL CMDIChildWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context) {
    m_pMDIFrame = dynamic_cast<CMDIFrameWnd*>(parent ? parent : (AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr));
    if (!m_pMDIFrame || !m_pMDIFrame->m_hWndMDIClient) {
        return FALSE;
    }
    if (context && context->m_pNewDocTemplate) {
        m_hMenuShared = context->m_pNewDocTemplate->m_hMenuShared;
    }
    return CFrameWnd::LoadFrame(id, style | WS_CHILD, m_pMDIFrame, context);
}

BOOL CMDIChildWnd::CreateFrame(CREATESTRUCTA& cs, CCreateContext* context) {
    MDICREATESTRUCTA mcs{cs.lpszClass, cs.lpszName, cs.hInstance, cs.x, cs.y, cs.cx, cs.cy,
                         static_cast<DWORD>(cs.style) & ~(WS_MAXIMIZE | WS_VISIBLE), reinterpret_cast<LPARAM>(context)};
    const HWND client = m_pMDIFrame->m_hWndMDIClient;
    const HWND window = WhileBindingCreated(
        [&] { return reinterpret_cast<HWND>(::SendMessageA(client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mcs))); });
    if (!window) {
        Detach();
        return FALSE;
    }
    return m_hWnd == window;
}

CMDIFrameWnd* CMDIChildWnd::GetMDIFrame() const { return m_pMDIFrame; }

void CMDIChildWnd::MDIActivate() { m_pMDIFrame->MDIActivate(this); }
void CMDIChildWnd::MDIMaximize() { m_pMDIFrame->MDIMaximize(this); }
void CMDIChildWnd::MDIRestore() { m_pMDIFrame->MDIRestore(this); }
void CMDIChildWnd::MDIDestroy() {
    ::SendMessageA(m_pMDIFrame->m_hWndMDIClient, WM_MDIDESTROY, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

void CMDIChildWnd::OnMDIActivate(BOOL activate, CWnd* activated, CWnd*) {
    // The frame's bar: this document's menu, or the frame's own when no document follows.
    if (activate) {
        m_pMDIFrame->ShowMenu(m_hMenuShared);
    } else if (!activated) {
        m_pMDIFrame->ShowMenu(nullptr);
    }
    if (activate && m_pViewActive && m_pViewActive->GetSafeHwnd() && ::GetFocus() == m_hWnd) {
        ::SetFocus(m_pViewActive->GetSafeHwnd());
    }
}

LRESULT CMDIChildWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return HasOwnProcedure() ? CWnd::DefWindowProc(message, wParam, lParam)
                             : ::DefMDIChildProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CMDIChildWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        // The context travels in the MDI creation structure.
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        const auto* mcs = static_cast<const MDICREATESTRUCTA*>(cs->lpCreateParams);
        if (Default() == -1) {
            return -1;
        }
        return OnCreate(mcs ? reinterpret_cast<CCreateContext*>(mcs->lParam) : nullptr);
    }
    case WM_DESTROY:
        // Destroyed as the last document's frame: the MDI frame shows its own bar again.
        if (::IsWindow(m_pMDIFrame->m_hWndMDIClient) && ::GetWindow(m_pMDIFrame->m_hWndMDIClient, GW_CHILD) == m_hWnd &&
            !::GetWindow(m_hWnd, GW_HWNDNEXT)) {
            m_pMDIFrame->ShowMenu(nullptr);
        }
        return CFrameWnd::WindowProc(message, wParam, lParam);
    case WM_SIZE:
        // The MDI default first: a maximised document puts its buttons on the frame's bar.
        Default();
        return CFrameWnd::WindowProc(message, wParam, lParam);
    case WM_MDIACTIVATE: {
        const auto deactivated = reinterpret_cast<HWND>(wParam);
        const auto activated = reinterpret_cast<HWND>(lParam);
        OnMDIActivate(activated == m_hWnd, FromHandle(activated), FromHandle(deactivated));
        return 0;
    }
    default:
        return CFrameWnd::WindowProc(message, wParam, lParam);
    }
}

// CView

BOOL CView::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                   CCreateContext*) {
    return CWnd::Create(className ? className : FrameClass(), windowName, style, rect, parent, id);
}

CFrameWnd* CView::GetParentFrame() const {
    for (HWND up = ::GetParent(m_hWnd); up; up = ::GetParent(up)) {
        if (auto* frame = dynamic_cast<CFrameWnd*>(FromHandlePermanent(up))) {
            return frame;
        }
    }
    return nullptr;
}
