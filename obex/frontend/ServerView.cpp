#include "obex/frontend/ServerView.h"

#include <algorithm>

#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendDoc.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/International.h"
#include "obex/frontend/MainFrame.h"
#include "obex/ipc/ObexBtAddress.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/commctrl.h"

namespace {

constexpr UINT kServerViewFormTemplate = 130;
constexpr int IDC_PROFILE_FIRST = 1001;  // push server, push client, FTP server, FTP client
constexpr int IDC_CONNECTIONS = 1006;
constexpr int IDC_SERVICE = 1007;
constexpr int IDC_CONTROLLER = 1008;
constexpr UINT IDS_COLUMNS = 131;
constexpr UINT IDS_PUSH = 132;
constexpr UINT IDS_ACTIVE = 133;
constexpr UINT IDS_NOT_ACTIVE = 134;
constexpr UINT IDS_FTP = 135;
constexpr UINT IDS_STARTED = 150;
constexpr UINT IDS_STOPPED = 154;
constexpr UINT IDS_CONNECTED = 155;
constexpr UINT IDS_NOT_CONNECTED = 156;
constexpr UINT IDI_SERVER = 135;
constexpr UINT IDI_CLIENT = 136;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 500;
constexpr int kFirstColumnWidth = 65;

void SetItemText(HWND list, int item, int column, const std::string& text) {
    LVITEMA cell{};
    cell.mask = LVIF_TEXT;
    cell.iItem = item;
    cell.iSubItem = column;
    cell.pszText = const_cast<char*>(text.c_str());
    ::SendMessageA(list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&cell));
}

// The connection's start as the user's date and time; empty when it is not known.
std::string StartText(int64_t time) {
    std::string date, clock;
    if (time == 0 || TheInternational().FormatDate(date, time, 2) == 0) {
        return {};
    }
    TheInternational().FormatTime(clock, time, 1);
    return clock.empty() ? date : date + " " + clock;
}

}  // namespace

IMPLEMENT_DYNCREATE(CZeqObexFrontendServerView, CZeqObexFrontendView)

CZeqObexFrontendServerView::CZeqObexFrontendServerView() : CZeqObexFrontendView(kServerViewFormTemplate) {}

BOOL CZeqObexFrontendServerView::CreateView(CWnd* parent) { return CreateForm(parent); }

CZeqObexFrontendServerDoc* CZeqObexFrontendServerView::GetServerDoc() const {
    return dynamic_cast<CZeqObexFrontendServerDoc*>(GetDocument());
}

HWND CZeqObexFrontendServerView::List() const { return ::GetDlgItem(m_hWnd, IDC_CONNECTIONS); }

void CZeqObexFrontendServerView::OnInitialUpdate() {
    ResizeParentToFit();
    if (auto* frame = dynamic_cast<CMainFrame*>(TheApp()->m_pMainWnd)) {
        frame->AdjustToView(nullptr);
    }
    InitList();
    m_timer = ::SetTimer(m_hWnd, kRefreshTimer, kRefreshMs, nullptr);
    CZeqObexFrontendView::OnInitialUpdate();
}

void CZeqObexFrontendServerView::InitList() {
    const HWND list = List();
    const HIMAGELIST images = ::ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 0);
    for (const UINT icon : {IDI_SERVER, IDI_CLIENT}) {
        ::ImageList_AddIcon(images, ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(icon)));
    }
    ::SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
    ::SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT,
                   LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT);
    RECT client{};
    ::GetClientRect(list, &client);
    const int other = (client.right - ::GetSystemMetrics(SM_CXVSCROLL) - kFirstColumnWidth) / 3;
    const std::string titles = LoadText(IDS_COLUMNS);
    int column = 0;
    for (size_t start = 0; start <= titles.size() && column < 4; ++column) {
        const size_t end = std::min(titles.find('\n', start), titles.size());
        std::string title = titles.substr(start, end - start);
        LVCOLUMNA col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        col.cx = column == 0 ? kFirstColumnWidth : other;
        col.pszText = title.data();
        col.iSubItem = column;
        ::SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&col));
        start = end + 1;
    }
}

void CZeqObexFrontendServerView::OnUpdate(CView*, LPARAM, CObject*) {
    const CZeqObexFrontendServerDoc* doc = GetServerDoc();
    if (!doc || !m_hWnd) {
        return;
    }
    const bool running = doc->HasClientId();
    ::SetDlgItemTextA(m_hWnd, IDC_SERVICE, LoadText(running ? IDS_STARTED : IDS_STOPPED).c_str());
    ::SetDlgItemTextA(m_hWnd, IDC_CONTROLLER,
                      running ? LoadText(doc->m_engineLoaded ? IDS_CONNECTED : IDS_NOT_CONNECTED).c_str() : "");
    for (int i = 0; i < 4; ++i) {
        ::SetDlgItemTextA(m_hWnd, IDC_PROFILE_FIRST + i,
                          LoadText(doc->m_states[i] == -1 ? IDS_NOT_ACTIVE : IDS_ACTIVE).c_str());
    }
    FillList(*doc);
}

void CZeqObexFrontendServerView::FillList(const CZeqObexFrontendServerDoc& doc) {
    const HWND list = List();
    ::SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    int row = 0;
    for (const ObexConnectionRecord& connection : doc.m_connections) {
        const bool server =
            connection.m_kind == OBEX_CONNECTION_PUSH_SERVER || connection.m_kind == OBEX_CONNECTION_FTP_SERVER;
        const bool push =
            connection.m_kind == OBEX_CONNECTION_PUSH_SERVER || connection.m_kind == OBEX_CONNECTION_PUSH_CLIENT;
        if (connection.m_kind < OBEX_CONNECTION_PUSH_SERVER || connection.m_kind > OBEX_CONNECTION_FTP_CLIENT) {
            continue;  // a kind this view does not know
        }
        std::string kind = LoadText(push ? IDS_PUSH : IDS_FTP);
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = row;
        item.pszText = kind.data();
        item.iImage = server ? 0 : 1;
        const int at = static_cast<int>(::SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        if (at < 0) {
            break;
        }
        SetItemText(list, at, 1, CObexBtAddress(connection.m_address).Format());
        SetItemText(list, at, 2, connection.m_name.GetString());
        SetItemText(list, at, 3, StartText(connection.m_time));
        ++row;
    }
}

LRESULT CZeqObexFrontendServerView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && m_timer != 0 && wParam == m_timer) {
        ::KillTimer(m_hWnd, m_timer);
        m_timer = 0;
        return 0;
    }
    return CZeqObexFrontendView::WindowProc(message, wParam, lParam);
}

