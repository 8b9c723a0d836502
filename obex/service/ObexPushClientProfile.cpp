#include "obex/service/ObexPushClientProfile.h"

#include <ctime>

#include "obex/engine/ObexErrors.h"
#include "obex/ipc/ObexMessages.h"
#include "obex/ipc/ObexNames.h"
#include "obex/service/ObexClients.h"
#include "obex/service/ObexEngine.h"

namespace {

const CObexClientProfile::ClientEngine kObexPushClientProfileEngine = {ObexDll::PUSHOBEX_ActivateClientService,
                                                   ObexDll::PUSHOBEX_SignalizeResponse};

}  // namespace

CObexPushClientProfile::CObexPushClientProfile(CObexService* service, CClients* clients)
    : CObexClientProfile(service, clients, &kObexPushClientProfileEngine) {}

void CObexPushClientProfile::Refuse(DWORD clientId) {
    const ObexResultRecord empty;
    SendToClient(clientId, OBEXNOTE_PUSH_RESULT, &empty);
}

void CObexPushClientProfile::OnOwnerRequest(DWORD clientId, DWORD type, const BYTE* body, DWORD size) {
    if (body == nullptr || Connected()) {
        Refuse(clientId);
        return;
    }
    std::lock_guard lock(m_requestLock);
    if (m_requestWaits) {
        Refuse(clientId);
        return;
    }
    if (type == OBEXREQ_PUSH_JOB && m_state == kIdle && clientId == RoleOwner(kObexPushClient)) {
        const ObexPushJobRecord job(body, size);
        m_ownerId = clientId;
        m_remoteAddress = CObexBtAddress(job.m_address);
        {
            std::lock_guard offer(m_offerLock);
            m_offerText.clear();
        }
        m_type = job.m_mimeType.GetString();
        m_path = job.m_path.GetString();
        m_push = true;
    } else if ((type == OBEXREQ_PUSH_OBJECT || type == OBEXREQ_PULL_OBJECT) && m_state == kOffered &&
               clientId == m_ownerId) {
        const ObexTwoStringRecord object(body, size);  // the MIME type, the local path
        m_type = object.m_first.GetString();
        m_path = object.m_second.GetString();
        m_push = type == OBEXREQ_PUSH_OBJECT;
    } else {
        Refuse(clientId);
        return;
    }
    m_requestWaits = true;
    PostEvent(kEventGo);
}

void CObexPushClientProfile::DispatchEvent(const ProfileEvent& event) {
    if (event.kind == kEventGo) {
        std::lock_guard lock(m_requestLock);
        m_requestWaits = false;
    }
    switch (m_state) {
    case kEnded:
        if (event.kind == kEventEngineGone) {
            RequestIdleCheck();
        }
        break;
    case kIdle: Idle(event); break;
    case kOffered:
        if (event.kind == kEventGo) {
            OpenSession();
        } else if (event.kind == kEventEngineGone || event.kind == kEventClose) {
            AnswerPendingOffer(kOfferRefused);
            m_state = kClosing;
            DispatchEvent(event);
        }
        break;
    case kOpening: Opening(event); break;
    case kOpen: Open(event); break;
    case kPulling:
    case kPushing:
    case kPushHanded: Transferring(event); break;
    case kClosing:
        if (EndsSession(event.kind)) {
            {
                std::lock_guard lock(m_requestLock);
                m_type.clear();
                m_path.clear();
            }
            CloseSessionState(event, OBEXNOTE_PUSH_RESULT);
        }
        break;
    default: break;
    }
}

void CObexPushClientProfile::Idle(const ProfileEvent& event) {
    switch (event.kind) {
    case kEventEngineGone:
        m_state = kEnded;
        DispatchEvent(event);
        break;
    case kEventOffer: OfferToOwner(kObexPushClient, OBEXNOTE_PUSH_SESSION_OPEN, kOffered); break;
    case kEventGo: OpenSession(); break;
    default: break;
    }
}

void CObexPushClientProfile::OpenSession() {
    ClearResult();
    std::string text;
    {
        std::lock_guard lock(m_offerLock);
        text = m_offerText;
    }
    if (m_worker->OpenPushSession(m_remoteAddress, text)) {
        AnswerPendingOffer(kOfferAccepted);
        m_state = kOpening;
    } else {
        AnswerPendingOffer(kOfferBusy);
        m_state = kClosing;
        DispatchEvent(ObexOutcome(kEventClose, m_worker->GetResult()));
    }
}

void CObexPushClientProfile::Opening(const ProfileEvent& event) {
    switch (event.kind) {
    case kEventOpened:
        m_connectTime = static_cast<int64_t>(std::time(nullptr));
        m_state = kOpen;
        PostEventRecord(event);
        break;
    case kEventEngineGone:
    case kEventFailed:
    case kEventClose: LeaveSession(event, kClosing); break;
    default: break;
    }
}

void CObexPushClientProfile::Open(const ProfileEvent& event) {
    switch (event.kind) {
    case kEventOpened:
        BroadcastChanged();
        StartObject();
        break;
    case kEventGet:
    case kEventPut:
        m_state = event.kind == kEventGet ? kPulling : kPushing;
        PostEventRecord(event);
        break;
    case kEventEngineGone:
    case kEventFailed:
    case kEventClose:
        AbandonTransfer();
        LeaveSession(event, kClosing);
        break;
    default: break;
    }
}

// Every failure ends the session with kind 8 carrying it.
void CObexPushClientProfile::StartObject() {
    std::string type;
    std::string path;
    {
        std::lock_guard lock(m_requestLock);
        type = m_type;
        path = m_path;
    }
    ProfileEvent failure;
    const bool opened = m_push ? OpenSentFile(path, kEventClose, failure) : OpenReceivedFile(path, kEventClose, failure);
    if (!opened) {
        PostEventRecord(failure);
        return;
    }
    const bool started = m_push ? m_worker->StartPush(type, FileNameFromPath(path), m_totalSize, kChunkSize)
                                : m_worker->StartPull(type, kChunkSize);
    if (!started) {
        const DWORD result = m_worker->GetResult();
        PostEventRecord(ObexOutcome(kEventClose, result != 0 ? result : DWORD{obex_dll_currently_not_allowed}));
        return;
    }
    PostEvent(m_push ? kEventPut : kEventGet);
}

void CObexPushClientProfile::Transferring(const ProfileEvent& event) {
    ProfileEvent end;
    bool allHanded = false;
    switch (event.kind) {
    case kEventEngineGone:
    case kEventFailed:
    case kEventClose:
        SendProgress(true);
        AbandonTransfer();
        m_state = kOpen;
        DispatchEvent(event);
        return;
    case kEventAllHanded:
        m_state = kPushHanded;
        break;
    case kEventTick:
    case kEventGet:
    case kEventPut: break;
    default: return;
    }
    bool ended = false;
    if (m_state == kPulling) {
        ended = ReceiveTurn(kEventClose, end);
    } else if (m_state == kPushing) {
        ended = SendTurn(kEventClose, end, allHanded);
        if (!ended && allHanded) {
            PostEvent(kEventAllHanded);
        }
    } else {
        ended = SendWaitTurn(kEventClose, end);
    }
    if (ended) {
        PostEventRecord(end);
    }
}

std::unique_ptr<CObexServiceProfile> MakeObexPushClientProfile(CObexService& service) {
    return std::make_unique<CObexPushClientProfile>(&service, service.Clients());
}
