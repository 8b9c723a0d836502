#include "obex/frontend/FtpDoc.h"

#include <cstdio>

#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/ipc/ObexMessages.h"
#include "obex/ipc/ObexNames.h"
#include "platform/base/paths.h"
#include "platform/base/trace.h"
#include "platform/ui/shellapi.h"
#include "platform/win32/ansi.h"
#include "platform/win32/data_protection.h"
#include "platform/win32/memory.h"
#include "platform/win32/process.h"
#include "platform/win32/drives.h"

namespace {

// The client role and where the document stands after each answer of the service (tests wait
// on it).
const zeq::TraceTag kTrace("obex.ftpclient");

std::string ToHex(const BYTE* bytes, DWORD size) {
    std::string text;
    char pair[3];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

bool FromHex(const std::string& text, std::vector<BYTE>& bytes) {
    if (text.empty() || text.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &value) != 1 || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            return false;
        }
        bytes.push_back(static_cast<BYTE>(value));
    }
    return true;
}

}  // namespace

IMPLEMENT_DYNCREATE(CZeqObexFrontendFtpDoc, CZeqObexFrontendDoc)

bool IsSafeRemoteName(const std::string& name) {
    return zeq::IsValidNameComponent(zeq::win32::AnsiToWide(name));
}

BOOL CZeqObexFrontendFtpDoc::OnNewDocument() { return NewDocumentTitled(IDS_FTP_TITLE); }

void CZeqObexFrontendFtpDoc::OnCloseDocument() {
    UpdateAllViews(nullptr, HINT_CLOSING);
    CZeqObexFrontendDoc::OnCloseDocument();
}

bool CZeqObexFrontendFtpDoc::Disconnect() { return DisconnectClosing(m_closing); }

void CZeqObexFrontendFtpDoc::ApplyListing() {
    m_remote.ReadFromListing(m_listing);
    UpdateAllViews(nullptr, HINT_REMOTE);
}

void CZeqObexFrontendFtpDoc::RereadLocal() {
    m_local.Read();
    UpdateAllViews(nullptr, HINT_LOCAL);
}

void CZeqObexFrontendFtpDoc::Abort() { Send(OBEXREQ_FTP_ABORT); }

void CZeqObexFrontendFtpDoc::OnEndConnection() {
    if (m_session) {
        Send(OBEXREQ_FTP_CLOSE);
    }
}

void CZeqObexFrontendFtpDoc::CloseDialogs() {
    m_state = FTP_IDLE;
    m_message.reset();
    m_progress.reset();
}

void CZeqObexFrontendFtpDoc::ShowDialogText(UINT textId, const std::string& insert) {
    m_progress.reset();
    if (!m_message) {
        m_message = std::make_unique<CDlgMelde>(MainWindow());
        m_message->m_owner = this;
    }
    m_message->SetText(FormatString3(LoadText(textId), insert));
}

void CZeqObexFrontendFtpDoc::ShowResultError(const ObexResultRecord& result) {
    const std::string text = result.m_text.GetString();
    if ((result.m_win32Error != 0 || result.m_obexError != 0) && !text.empty()) {
        FrontendMessageBox(text, MB_OK | MB_ICONERROR);
    }
}

INT_PTR CZeqObexFrontendFtpDoc::AskOverwrite(UINT textId, const std::string& path) {
    const bool mainWasDisabled = MainWindow() && !::IsWindowEnabled(MainWindow());
    if (m_progress) {
        m_progress->Enable(false);
    }
    CDlgAskOverwrite ask(textId, path);
    const INT_PTR answer = ask.DoModal();
    if (mainWasDisabled) {
        ::EnableWindow(MainWindow(), FALSE);
    }
    if (m_progress) {
        m_progress->Enable(true);
    }
    return answer;
}

bool CZeqObexFrontendFtpDoc::RecycleLocal(const std::string& path) {
    const std::string list = path + std::string(1, '\0');
    SHFILEOPSTRUCTA operation{};
    operation.hwnd = MainWindow();
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.c_str();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT;
    return ::SHFileOperationA(&operation) == 0;
}

void CZeqObexFrontendFtpDoc::AddJobFromEntry(const CNDirEntry& entry) {
    auto* job = new CJobEntry;
    job->m_name = entry.m_name;
    job->m_flags = entry.IsFolder() ? DWORD{CJobEntry::kFolder} : DWORD{0};
    job->m_time = entry.m_time;
    job->m_size = entry.m_size;
    m_jobs.AddTail(job);
    m_totalBytes += entry.m_size;
}

void CZeqObexFrontendFtpDoc::StorePassword(const std::string& password, bool remember) {
    TheApp()->WriteProfileInt("FtpClient", "IdRequest", remember ? 0 : 1);
    if (!remember) {
        TheApp()->WriteProfileString("FtpClient", "Id", nullptr);
        return;
    }
    DATA_BLOB in{static_cast<DWORD>(password.size()), reinterpret_cast<BYTE*>(const_cast<char*>(password.data()))};
    DATA_BLOB out{};
    if (::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        TheApp()->WriteProfileString("FtpClient", "Id", ToHex(out.pbData, out.cbData).c_str());
        ::LocalFree(out.pbData);
    }
}

std::string CZeqObexFrontendFtpDoc::LoadPassword() {
    const std::string stored = TheApp()->GetProfileString("FtpClient", "Id", "");
    std::vector<BYTE> sealed;
    if (FromHex(stored, sealed)) {
        DATA_BLOB in{static_cast<DWORD>(sealed.size()), sealed.data()};
        DATA_BLOB out{};
        if (::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            std::string password(reinterpret_cast<const char*>(out.pbData), out.cbData);
            ::LocalFree(out.pbData);
            return password;
        }
    }
    return UnscramblePassword(stored);
}

void CZeqObexFrontendFtpDoc::TakeRole() {
    const ObexDwordRecord process(::GetCurrentProcessId());
    Send(OBEXREQ_TAKE_FTP_CLIENT, &process);
}

void CZeqObexFrontendFtpDoc::OnSessionStarting(const ObexAddressNameRecord& peer) {
    UpdateAllViews(nullptr, HINT_ALL);
    m_peerAddress = CObexBtAddress(peer.m_address);
    m_peerName = peer.m_name.GetString();
    ZEQ_TRACE(kTrace, "session offered for %s", m_peerName.c_str());
    std::string password;
    if (TheApp()->GetProfileInt("FtpClient", "IdRequest", 1) != 0) {
        if (!BeginUserDialog()) {
            Send(OBEXREQ_FTP_ABORT);
            return;
        }
        CWizardPassword page;
        const bool ok = page.DoModal() == IDOK;
        if (ok) {
            password = page.m_password;
            StorePassword(password, page.m_remember);
        }
        EndUserDialog();
        if (!ok) {
            Send(OBEXREQ_FTP_ABORT);
            return;
        }
    } else {
        password = LoadPassword();
    }
    ObexStringRecord record;
    record.m_string.NewString(password.c_str());
    Send(OBEXREQ_FTP_PASSWORD, &record);
    ZEQ_TRACE(kTrace, "password given");
    UpdateAllViews(nullptr, HINT_ALL);
    ShowDialogText(IDS_CONNECTING);
}

void CZeqObexFrontendFtpDoc::OnSessionOpen() {
    ZEQ_TRACE(kTrace, "session open");
    CloseDialogs();
    m_session = true;
    UpdateAllViews(nullptr, HINT_ALL);
    std::string start = GetFtpLocalDir();
    if (::GetFileAttributesA(start.c_str()) == INVALID_FILE_ATTRIBUTES) {
        start = m_defaultFolder;
    }
    if (!start.empty()) {
        m_local.ChangeFolder(start);
        UpdateAllViews(nullptr, HINT_LOCAL);
    }
    m_remote.SetPath("\\");
    RefreshRemote();
}

void CZeqObexFrontendFtpDoc::OnSessionEnded(const ObexResultRecord& result) {
    ZEQ_TRACE(kTrace, "session ended: error %u, engine error %u", static_cast<unsigned>(result.m_win32Error),
              static_cast<unsigned>(result.m_obexError));
    CloseDialogs();
    m_session = false;
    if (const std::string text = ErrorText(result); !text.empty()) {
        FrontendMessageBox(text, MB_OK | MB_ICONERROR);
    }
    m_listing.clear();
    UpdateAllViews(nullptr, HINT_ALL);
}

void CZeqObexFrontendFtpDoc::OnAborted() {
    const bool browsing = m_state == FTP_LISTING || m_state == FTP_CHANGING;
    m_currentName.clear();
    CloseDialogs();
    if (!browsing && !EndOperation()) {
        RereadLocal();
        RefreshRemote();
    }
}

void CZeqObexFrontendFtpDoc::OnProgress(const ObexProgressRecord& progress) {
    if (!m_progress) {
        return;
    }
    m_progress->m_transferred = progress.m_done;
    if (CDlgTransferingN* all = m_progress->AllFiles()) {
        all->m_allTransferred = m_doneBytes + progress.m_done;
    }
    m_progress->Refresh();
}

void CZeqObexFrontendFtpDoc::OnResult(const ObexResultRecord& result) {
    switch (result.m_requestType) {
    case OBEXREQ_FTP_LIST: {
        const std::vector<ObexFolderEntry> listing = std::move(m_listing);
        m_listing.clear();
        ListReply(listing);
        break;
    }
    case OBEXREQ_FTP_CHANGE_FOLDER: ChangeFolderReply(result); break;
    case OBEXREQ_FTP_CREATE_FOLDER: CreateFolderReply(result); break;
    case OBEXREQ_FTP_DELETE: DeleteReply(result); break;
    case OBEXREQ_FTP_GET_FILE: GetReply(result); break;
    case OBEXREQ_FTP_PUT_FILE: PutReply(result); break;
    default: break;
    }
    ZEQ_TRACE(kTrace, "answer to request %u handled: state %u, operation %u", static_cast<unsigned>(result.m_requestType),
              static_cast<unsigned>(m_state), static_cast<unsigned>(m_kind));
}

LRESULT CZeqObexFrontendFtpDoc::OnServiceMessage(UINT message, LPARAM lParam) {
    switch (message) {
    case WM_OBEX_CONNECTED:
        TakeRole();
        break;
    case WM_OBEX_DISCONNECTED:
        RequestRefresh(0);
        if (!m_closing) {
            Reconnect();
        }
        break;
    case WM_OBEX_FTP_GRANTED:
        ZEQ_TRACE(kTrace, "client role granted");
        KillRetryTimer();
        break;
    case WM_OBEX_FTP_RELEASED:
        ZEQ_TRACE(kTrace, "client role refused or given up");
        StartRetryTimer();
        break;
    case WM_OBEX_FTP_STARTING: OnSessionStarting(*reinterpret_cast<const ObexAddressNameRecord*>(lParam)); break;
    case WM_OBEX_FTP_OPEN: OnSessionOpen(); break;
    case WM_OBEX_FTP_ENDED: OnSessionEnded(*reinterpret_cast<const ObexResultRecord*>(lParam)); break;
    case WM_OBEX_FTP_ABORTED: OnAborted(); break;
    case WM_OBEX_PROGRESS: OnProgress(*reinterpret_cast<const ObexProgressRecord*>(lParam)); break;
    case WM_OBEX_FOLDER_LISTING: {
        const auto& part = *reinterpret_cast<const ObexFolderListing*>(lParam);
        m_listing.insert(m_listing.end(), part.m_entries.begin(), part.m_entries.end());
        break;
    }
    case WM_OBEX_FTP_RESULT: OnResult(*reinterpret_cast<const ObexResultRecord*>(lParam)); break;
    default: break;
    }
    return 0;
}

bool CZeqObexFrontendFtpDoc::ExpandFolders(bool remote) {
    for (;;) {
        CJobEntry* job = m_jobs.First();
        while (job && (!job->IsFolder() || (job->m_flags & CJobEntry::kExpanded))) {
            job = m_jobs.Next();
        }
        if (!job) {
            return false;
        }
        job->m_flags |= CJobEntry::kExpanded;
        if (remote) {
            ShowDialogText(IDS_TRANSFER_FOLDER);
            m_currentName = job->RelativePath();
            m_prefix = m_currentName;
            RequestChangeFolder(FTP_ENTERING_GET, JoinPath(m_remoteBase, m_currentName));
            return true;
        }
        const std::string folder = JoinPath(m_localBase, job->RelativePath());
        const std::string prefix = job->RelativePath();
        WIN32_FIND_DATAA data;
        HANDLE find = ::FindFirstFileA(JoinPath(folder, "*.*").c_str(), &data);
        for (bool more = find != INVALID_HANDLE_VALUE; more; more = ::FindNextFileA(find, &data)) {
            const std::string name = data.cFileName;
            const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (name == "." || name == ".." || (!isFolder && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE))) {
                continue;
            }
            auto* added = new CJobEntry;
            added->m_folder = prefix;
            added->m_name = name;
            added->m_flags = isFolder ? DWORD{CJobEntry::kFolder} : DWORD{0};
            ::FileTimeToLocalFileTime(&data.ftLastWriteTime, &added->m_time);
            added->m_size = isFolder ? 0 : data.nFileSizeLow;
            m_totalBytes += added->m_size;
            m_jobs.AddTail(added);
        }
        if (find != INVALID_HANDLE_VALUE) {
            ::FindClose(find);
        }
    }
}
