#include "obex/frontend/FrontendDoc.h"

#include <algorithm>

#include "obex/frontend/Dialogs.h"
#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/ipc/ObexMessages.h"
#include "obex/ipc/ObexNames.h"
#include "platform/ui/objbase.h"
#include "platform/ui/shlobj.h"
#include "platform/win32/files.h"

namespace {

bool g_userDialog = false;

constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT kRetryMs = 2000;

std::string PersonalFolder() {
    LPITEMIDLIST list = nullptr;
    if (::SHGetSpecialFolderLocation(nullptr, CSIDL_PERSONAL, &list) < 0 || !list) {
        return {};
    }
    char path[MAX_PATH] = {};
    const bool found = ::SHGetPathFromIDListA(list, path);
    IMalloc* allocator = nullptr;
    if (::SHGetMalloc(&allocator) >= 0 && allocator) {
        allocator->Free(list);
        allocator->Release();
    }
    return found ? path : std::string();
}

}  // namespace

IMPLEMENT_DYNCREATE(CZeqObexFrontendServerDoc, CZeqObexFrontendDoc)

BEGIN_MESSAGE_MAP(CZeqObexFrontendServerDoc, CZeqObexFrontendDoc)
ON_COMMAND(ID_SETTINGS, OnSettingsCommand)
ON_UPDATE_COMMAND_UI(ID_SETTINGS, OnUpdateSettings)
END_MESSAGE_MAP()

CZeqObexFrontendDoc::~CZeqObexFrontendDoc() {
    KillRetryTimer();
    if (m_service) {
        m_service->Release();
    }
}

BOOL CZeqObexFrontendDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument()) {
        return FALSE;
    }
    m_defaultFolder = PersonalFolder();
    Connect();
    return TRUE;
}

void CZeqObexFrontendDoc::DeleteContents() {
    Disconnect();
    CDocument::DeleteContents();
}

CZeqObexFrontendView* CZeqObexFrontendDoc::NotifyView() const {
    for (POSITION at = GetFirstViewPosition(); at;) {
        if (auto* view = dynamic_cast<CZeqObexFrontendView*>(GetNextView(at))) {
            return view;
        }
    }
    return nullptr;
}

bool CZeqObexFrontendDoc::Connect() {
    if (!m_service) {
        CZeqObexFrontendView* view = NotifyView();
        if (!view) {
            return false;
        }
        try {
            m_service = new CService(view->GetSafeHwnd());
        } catch (DWORD) {
            m_service = nullptr;
            return false;
        }
    }
    return HasClientId();
}

bool CZeqObexFrontendDoc::Disconnect() {
    CService* service = m_service;
    m_service = nullptr;
    if (service) {
        service->Release();
    }
    return true;
}

bool CZeqObexFrontendDoc::DisconnectClosing(bool& closing) {
    closing = true;
    const bool done = CZeqObexFrontendDoc::Disconnect();
    closing = false;
    return done;
}

void CZeqObexFrontendDoc::Reconnect() {
    CService* old = m_service;
    m_service = nullptr;
    CService::ReleaseLater(old);
    Connect();
}

void CZeqObexFrontendDoc::RequestRefresh(LPARAM value) {
    if (CZeqObexFrontendView* view = NotifyView()) {
        view->PostMessage(WM_OBEX_UPDATE, 0, value);
    }
}

void CZeqObexFrontendDoc::StartRetryTimer() {
    if (m_retryTimer == 0 && NotifyView()) {
        m_retryTimer = ::SetTimer(NotifyView()->GetSafeHwnd(), kRetryTimer, kRetryMs, nullptr);
    }
}

void CZeqObexFrontendDoc::KillRetryTimer() {
    if (m_retryTimer != 0 && NotifyView()) {
        ::KillTimer(NotifyView()->GetSafeHwnd(), m_retryTimer);
    }
    m_retryTimer = 0;
}

void CZeqObexFrontendDoc::OnTimer(UINT_PTR id) {
    if (id == kRetryTimer && HasClientId()) {
        TakeRole();
    }
}

std::string CZeqObexFrontendDoc::ErrorText(const ObexResultRecord& result) {
    if (result.m_win32Error == 0 && result.m_obexError == 0) {
        return {};
    }
    std::string text = result.m_text.GetString();
    if (text.empty() && result.m_win32Error != 0) {
        text = FormatSystemMessage(result.m_win32Error);
    }
    return text.empty() ? LoadText(IDS_BT_ERROR) : text;
}

bool CZeqObexFrontendDoc::BeginUserDialog() {
    if (g_userDialog) {
        return false;
    }
    g_userDialog = true;
    return true;
}

void CZeqObexFrontendDoc::EndUserDialog() { g_userDialog = false; }

std::string CZeqObexFrontendDoc::GetFtpLocalDir() {
    std::string folder = TheApp()->GetProfileString("FtpClient", "LocalDir", "");
    if (folder.empty()) {
        folder = TheApp()->GetMachineProfileString("FtpClient", "LocalDir", "");
    }
    return folder.empty() ? m_defaultFolder : folder;
}

void CZeqObexFrontendDoc::SetFtpLocalDir(const std::string& folder) {
    const std::string machine = TheApp()->GetMachineProfileString("FtpClient", "LocalDir", "");
    TheApp()->WriteProfileString("FtpClient", "LocalDir", !machine.empty() && machine == folder ? nullptr : folder.c_str());
}

BOOL CZeqObexFrontendDoc::NewDocumentTitled(UINT titleId) {
    if (!CZeqObexFrontendDoc::OnNewDocument()) {
        return FALSE;
    }
    SetTitle(LoadText(titleId));
    return TRUE;
}

BOOL CZeqObexFrontendServerDoc::OnNewDocument() { return NewDocumentTitled(IDS_SERVER_TITLE); }

bool CZeqObexFrontendServerDoc::Disconnect() { return DisconnectClosing(m_closing); }

void CZeqObexFrontendServerDoc::AskStatus() {
    if (HasClientId()) {
        Send(OBEXREQ_GET_STATUS);
        m_connections.clear();
        Send(OBEXREQ_GET_CONNECTIONS);
    }
}

bool CZeqObexFrontendServerDoc::OnSettings() {
    if (!CanSettings()) {
        return false;
    }
    Send(OBEXREQ_LOCK_CONFIG);
    m_settingsRequested = true;
    return true;
}

void CZeqObexFrontendServerDoc::ApplyClientFlags(bool pushClient, bool ftpClient) {
    if ((pushClient || ftpClient) && !FindClientWindow()) {
        StartClientInstance(pushClient, ftpClient, false);
    }
}

void CZeqObexFrontendServerDoc::OnSettingsArrived(DWORD bit) {
    m_arrived |= bit;
    if (m_arrived != 0xF) {
        return;
    }
    m_arrived = 0;
    CConfigSheet sheet(*this);
    if (sheet.DoModal() == IDOK) {
        const ObexBoolRecord pushClient(m_pushClient), ftpClient(m_ftpClient);
        Send(OBEXREQ_SET_PUSH_SERVER, &m_pushServer);
        Send(OBEXREQ_SET_FTP_SERVER, &m_ftpServer);
        Send(OBEXREQ_SET_PUSH_CLIENT, &pushClient);
        Send(OBEXREQ_SET_FTP_CLIENT, &ftpClient);
        ApplyClientFlags(m_pushClient, m_ftpClient);
    }
    Send(OBEXREQ_UNLOCK_CONFIG);
}

LRESULT CZeqObexFrontendServerDoc::OnServiceMessage(UINT message, LPARAM lParam) {
    switch (message) {
    case WM_OBEX_CONNECTED:
        // A lock asked for already went on this connection: its answer is still to come.
        AskStatus();
        break;
    case WM_OBEX_DISCONNECTED:
        m_settingsRequested = false;  // the lock's answer will not come on a new connection
        std::fill(std::begin(m_states), std::end(m_states), -1);
        m_connections.clear();
        RequestRefresh(0);
        if (!m_closing) {
            Reconnect();
        }
        break;
    case WM_OBEX_CHANGED:
        AskStatus();
        break;
    case WM_OBEX_STATUS: {
        const auto& status = *reinterpret_cast<const ObexStatusRecord*>(lParam);
        m_engineLoaded = status.m_engineLoaded;
        m_states[0] = status.m_pushServer;
        m_states[1] = status.m_pushClient;
        m_states[2] = status.m_ftpServer;
        m_states[3] = status.m_ftpClient;
        RequestRefresh(0);
        break;
    }
    case WM_OBEX_CONNECTION:
        if (lParam) {
            m_connections.push_back(*reinterpret_cast<const ObexConnectionRecord*>(lParam));
        } else {
            RequestRefresh(0);
        }
        break;
    case WM_OBEX_CONFIG_LOCKED:
        if (m_settingsRequested) {
            m_settingsRequested = false;
            m_arrived = 0;
            for (DWORD type : {OBEXREQ_GET_PUSH_SERVER, OBEXREQ_GET_PUSH_CLIENT, OBEXREQ_GET_FTP_SERVER,
                               OBEXREQ_GET_FTP_CLIENT}) {
                Send(type);
            }
        }
        break;
    case WM_OBEX_CONFIG_RELEASED:
        m_arrived = 0;
        if (m_settingsRequested) {
            m_settingsRequested = false;
            FrontendMessageBox(LoadText(IDS_CONFIG_BUSY), MB_OK | MB_ICONERROR);
        }
        break;
    case WM_OBEX_PUSH_SERVER:
        m_pushServer = *reinterpret_cast<const ObexPushServerSettings*>(lParam);
        OnSettingsArrived(1);
        break;
    case WM_OBEX_PUSH_CLIENT:
        m_pushClient = reinterpret_cast<const ObexBoolRecord*>(lParam)->m_value;
        OnSettingsArrived(2);
        break;
    case WM_OBEX_FTP_SERVER:
        m_ftpServer = *reinterpret_cast<const ObexFtpServerSettings*>(lParam);
        OnSettingsArrived(4);
        break;
    case WM_OBEX_FTP_CLIENT:
        m_ftpClient = reinterpret_cast<const ObexBoolRecord*>(lParam)->m_value;
        OnSettingsArrived(8);
        break;
    default:
        break;
    }
    return 0;
}
