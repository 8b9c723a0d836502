#include "obex/frontend/PushDoc.h"

#include "obex/frontend/Dialogs.h"
#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/ipc/ObexMessages.h"
#include "obex/ipc/ObexNames.h"
#include "platform/base/trace.h"
#include "platform/win32/process.h"

namespace {

const zeq::TraceTag kPushDocTrace("obex.pushclient");

// Stack errors that end every queued object, not only those for the same device.
bool EndsWholeQueue(DWORD stackCode) { return stackCode == 0x1101 || stackCode == 0x1105 || stackCode == 0x6403; }

}  // namespace

IMPLEMENT_DYNCREATE(CZeqObexFrontendPushDoc, CZeqObexFrontendDoc)

BOOL CZeqObexFrontendPushDoc::OnNewDocument() { return NewDocumentTitled(IDS_PUSH_TITLE); }

bool CZeqObexFrontendPushDoc::Disconnect() { return DisconnectClosing(m_closing); }

void CZeqObexFrontendPushDoc::Cancel(bool all) {
    if (all) {
        ClearQueue();
    }
    Send(OBEXREQ_CLOSE_PUSH);
}

void CZeqObexFrontendPushDoc::RemoveJobsFor(const CObexBtAddress& address) {
    std::erase_if(m_queue, [&](const CPushQueueEntry& e) { return e.m_address.IsEqual(address); });
}

std::string CZeqObexFrontendPushDoc::GetPushLocalDir() {
    return TheApp()->GetProfileString("PushClient", "LocalDir", m_defaultFolder.c_str());
}

void CZeqObexFrontendPushDoc::SetPushLocalDir(const std::string& folder) {
    TheApp()->WriteProfileString("PushClient", "LocalDir", folder.c_str());
}

std::string CZeqObexFrontendPushDoc::TypeText() const {
    CObjectTypeText type;
    type.m_major = m_major;
    type.m_minor = m_minor;
    return type.Type();
}

void CZeqObexFrontendPushDoc::TakeRole() {
    const ObexDwordRecord process(::GetCurrentProcessId());
    Send(OBEXREQ_TAKE_PUSH_CLIENT, &process);
}

void CZeqObexFrontendPushDoc::ClearObject() {
    m_major.clear();
    m_minor.clear();
    m_path.clear();
    m_total = m_transferred = 0;
}

void CZeqObexFrontendPushDoc::OnSessionOpen(const ObexAddressNameRecord& peer) {
    m_busy = true;
    m_major.clear();
    m_minor.clear();
    if (m_send) {
        m_path.clear();
    }
    m_total = m_transferred = 0;
    UpdateAllViews(nullptr, 0);
    m_peerAddress = CObexBtAddress(peer.m_address);
    m_peerName = peer.m_name.GetString();
    if (!BeginUserDialog()) {
        Send(OBEXREQ_CLOSE_PUSH);
        m_busy = false;
        return;
    }
    if (PrepareByWizard(m_peerAddress) == 1) {
        ObexTwoStringRecord object;
        object.m_first.NewString(TypeText().c_str());
        object.m_second.NewString(m_path.c_str());
        m_total = m_transferred = 0;
        Send(m_send ? OBEXREQ_PUSH_OBJECT : OBEXREQ_PULL_OBJECT, &object);
        UpdateAllViews(nullptr, 0);
    } else {
        Send(OBEXREQ_CLOSE_PUSH);
        m_busy = false;
    }
    EndUserDialog();
}

void CZeqObexFrontendPushDoc::OnResult(const ObexResultRecord& result) {
    ZEQ_TRACE(kPushDocTrace, "result for %s: Win32 error %lu, OBEX error 0x%lX", m_path.c_str(),
              static_cast<unsigned long>(result.m_win32Error), static_cast<unsigned long>(result.m_obexError));
    if (const std::string text = ErrorText(result); !text.empty()) {
        FrontendMessageBox(text, MB_OK | MB_ICONERROR);
    }
    ClearObject();
    m_busy = false;
    UpdateAllViews(nullptr, 0);
    if (result.m_obexError >= 0x10000 && result.m_obexError <= 0x1FFFF) {
        if (EndsWholeQueue(result.m_obexError & 0xFFFF)) {
            ClearQueue();
        } else {
            RemoveJobsFor(m_peerAddress);
        }
    }
    StartNextQueued();
}

LRESULT CZeqObexFrontendPushDoc::OnServiceMessage(UINT message, LPARAM lParam) {
    switch (message) {
    case WM_OBEX_CONNECTED:
        TakeRole();
        break;
    case WM_OBEX_DISCONNECTED:
        RequestRefresh(0);
        m_ready = false;
        if (!m_closing) {
            Reconnect();
        }
        break;
    case WM_OBEX_PUSH_GRANTED:
        ZEQ_TRACE(kPushDocTrace, "client role granted");
        m_ready = true;
        KillRetryTimer();
        break;
    case WM_OBEX_PUSH_RELEASED:
        ZEQ_TRACE(kPushDocTrace, "client role refused or given up");
        m_ready = false;
        StartRetryTimer();
        break;
    case WM_OBEX_PUSH_SESSION:
        OnSessionOpen(*reinterpret_cast<const ObexAddressNameRecord*>(lParam));
        break;
    case WM_OBEX_PROGRESS: {
        const auto& progress = *reinterpret_cast<const ObexProgressRecord*>(lParam);
        m_total = progress.m_total;
        m_transferred = progress.m_done;
        UpdateAllViews(nullptr, 0);
        break;
    }
    case WM_OBEX_PUSH_RESULT:
        OnResult(*reinterpret_cast<const ObexResultRecord*>(lParam));
        break;
    default:
        break;
    }
    return 0;
}
