#include "obex/frontend/MainFrame.h"

#include <algorithm>
#include <string>
#include <vector>

#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendDoc.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/FtpView.h"
#include "obex/frontend/International.h"
#include "obex/frontend/PushDoc.h"
#include "platform/ui/commctrl.h"

namespace {

constexpr UINT WM_WININICHANGE = 0x001A;
constexpr UINT IDR_MAINFRAME = 128;
constexpr SIZE kDefaultSize{600, 400};
constexpr UINT IDS_IDLE = 57345;
constexpr UINT IDB_SERVER = 145, IDB_SERVER_DISABLED = 144;
constexpr UINT IDB_CLIENT = 158, IDB_CLIENT_DISABLED = 157;

const std::vector<UINT> kServerButtons = {ID_SETTINGS, 0, ID_APP_ABOUT};
const std::vector<UINT> kClientButtons = {32783, 0, 32807, 32801, 32802, 32803, 32804, 0,
                                          32817, 32818, 32819, 32820, 0, ID_APP_ABOUT};

BOOL CALLBACK SendUpdate(HWND window, LPARAM) {
    ::SendMessageA(window, WM_OBEX_UPDATE, 0, 0);
    return TRUE;
}

// A command's text: before "\n" the fly-by text, after it the tool tip.
std::string CommandText(UINT id, bool tip) {
    const std::string text = LoadText(id);
    const size_t line = text.find('\n');
    if (line == std::string::npos) {
        return tip ? std::string() : text;
    }
    return tip ? text.substr(line + 1) : text.substr(0, line);
}

}  // namespace

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTA& cs) {
    cs.lpszClass = TheApp()->m_windowClass.c_str();
    // Until a document's frame sets it.
    cs.cx = kDefaultSize.cx;
    cs.cy = kDefaultSize.cy;
    return CMDIFrameWnd::PreCreateWindow(cs);
}

BOOL CMainFrame::LoadFrame() { return CMDIFrameWnd::LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE); }

int CMainFrame::OnCreate(CCreateContext* context) {
    if (CMDIFrameWnd::OnCreate(context) == -1) {
        return -1;
    }
    const bool client = TheApp()->m_client;
    if (!m_toolBar.Create(this, client ? IDB_CLIENT : IDB_SERVER, client ? IDB_CLIENT_DISABLED : IDB_SERVER_DISABLED,
                          client ? kClientButtons : kServerButtons) ||
        !m_statusBar.CreateEx(0, STATUSCLASSNAMEA, LoadText(IDS_IDLE).c_str(), WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP,
                              0, 0, 0, 0, GetSafeHwnd(),
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(AFX_IDW_STATUS_BAR)))) {
        return -1;
    }
    RecalcLayout();
    return 0;
}

void CMainFrame::AdjustToView(const RECT* rect) {
    BOOL maximized = FALSE;
    CMDIChildWnd* child = MDIGetActive(&maximized);
    if (!child || maximized) {
        return;
    }
    if (rect) {
        child->SetWindowPos(nullptr, 0, 0, rect->right - rect->left, rect->bottom - rect->top,
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RecalcLayout();
    }
    // The MDI client as large as the child frame, the child maximised in it.
    RECT childRect{}, mdi{}, frame{};
    child->GetWindowRect(&childRect);
    ::GetClientRect(m_hWndMDIClient, &mdi);
    GetWindowRect(&frame);
    SetWindowPos(nullptr, 0, 0, (frame.right - frame.left) + (childRect.right - childRect.left) - mdi.right,
                 (frame.bottom - frame.top) + (childRect.bottom - childRect.top) - mdi.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RecalcLayout();
    MDIMaximize(child);
    if (rect) {
        child->GetWindowRect(&childRect);
        GetWindowRect(&frame);
        SetWindowPos(nullptr, frame.left + rect->left - childRect.left, frame.top + rect->top - childRect.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        RecalcLayout();
    }
}

LRESULT CMainFrame::OnBarNotify(NMHDR& header) {
    if (header.code == TTN_NEEDTEXTA) {
        auto& info = reinterpret_cast<NMTTDISPINFOA&>(header);
        const std::string tip = CommandText(static_cast<UINT>(header.idFrom), true);
        tip.copy(info.szText, sizeof info.szText - 1);
        info.szText[std::min(tip.size(), sizeof info.szText - 1)] = '\0';
        info.lpszText = info.szText;
        return 0;
    }
    if (header.code == TBN_HOTITEMCHANGE) {
        const auto& hot = reinterpret_cast<const NMTBHOTITEM&>(header);
        const std::string text = hot.idNew != 0 ? CommandText(static_cast<UINT>(hot.idNew), false) : LoadText(IDS_IDLE);
        ::SetWindowTextA(m_statusBar.GetSafeHwnd(), text.c_str());
    }
    return 0;
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != 0 && message == TheApp()->m_pushJobMessage) {
        auto* push = dynamic_cast<CZeqObexFrontendPushDoc*>(GetActiveDocument());
        return push ? push->TakeOverJob(static_cast<DWORD>(lParam)) : 0;
    }
    switch (message) {
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE && TheApp()->m_client) {
            SendMessage(WM_COMMAND, ID_FTP_END);  // the end of the OBEX connection
            return 0;
        }
        break;
    case WM_WININICHANGE:
        if (lParam == 0 || ::lstrcmpiA(reinterpret_cast<LPCSTR>(lParam), "intl") == 0) {
            TheInternational().Load();
            ::EnumChildWindows(GetSafeHwnd(), SendUpdate, 0);
        }
        break;
    case WM_NOTIFY:
        return OnBarNotify(*reinterpret_cast<NMHDR*>(lParam));  // the views' go to the views
    case WM_SYSCOLORCHANGE:
        m_toolBar.SendMessage(WM_SYSCOLORCHANGE);
        break;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        break;
    default:
        break;
    }
    return CMDIFrameWnd::WindowProc(message, wParam, lParam);
}
