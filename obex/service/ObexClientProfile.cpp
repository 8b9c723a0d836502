#include "obex/service/ObexClientProfile.h"

#include <vector>

#include "obex/ipc/ObexMessages.h"
#include "obex/service/ObexClients.h"
#include "obex/service/ObexResultText.h"
#include "platform/win32/impersonation.h"
#include "platform/win32/timer_queue.h"

namespace {

// Whether this thread wears a token that RevertToSelf must take off: impersonation is per thread.
thread_local bool t_revertOwed = false;

constexpr UINT kCreateForWriting = CFile::modeCreate | CFile::modeWrite;
constexpr UINT kReopenForTime = CFile::modeWrite | CFile::shareDenyNone;

}  // namespace

CObexClientProfile::CObexClientProfile(CObexService* service, CClients* clients)
    : CObexProfile(service, clients), m_worker(std::make_unique<CObexSessionThrd>()), m_timerQueue(::CreateTimerQueue()) {}

CObexClientProfile::~CObexClientProfile() {
    Unlink();
    {
        std::lock_guard lock(m_eventLock);
        m_events.clear();
    }
    m_localFile.Close();
    m_worker.reset();
    ReleaseToken();
}

void CObexClientProfile::Unlink() {
    CObexProfile::Unlink();
    HANDLE queue = nullptr;
    {
        std::lock_guard lock(m_timerLock);
        std::swap(queue, m_timerQueue);
    }
    if (queue != nullptr) {
        ::DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
    }
}

void CObexClientProfile::ReleaseToken() {
    if (m_token != nullptr) {
        ::CloseHandle(m_token);
        m_token = nullptr;
    }
    t_revertOwed = false;
}

void CObexClientProfile::SetOwnerProcess(DWORD processId) {
    if (m_ownerProcess != 0 && m_ownerProcess != processId) {
        ReleaseToken();
        m_ownerProcess = 0;
    }
    if (processId == 0 || m_ownerProcess != 0) {
        return;
    }
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return;
    }
    HANDLE processToken = nullptr;
    HANDLE duplicate = nullptr;
    if (::OpenProcessToken(process, TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY, &processToken) &&
        TokenIsClientUsers(processToken, processId) &&
        ::DuplicateTokenEx(processToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation,
                           &duplicate)) {
        m_token = duplicate;
        m_ownerProcess = processId;
    }
    if (processToken != nullptr) {
        ::CloseHandle(processToken);
    }
    ::CloseHandle(process);
}

// The process must still be a connected client's whose inbox the token's user made: a process id
// that ended and came back under another user gives no token.
bool CObexClientProfile::TokenIsClientUsers(HANDLE token, DWORD processId) const {
    if (m_clients == nullptr) {
        return false;
    }
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> user(needed);
    return needed != 0 && ::GetTokenInformation(token, TokenUser, user.data(), needed, &needed) &&
           m_clients->IsClientProcessOf(processId, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

bool CObexClientProfile::ImpersonateOwner() {
    if (m_token == nullptr || !::ImpersonateLoggedOnUser(m_token)) {
        return false;
    }
    t_revertOwed = true;
    return true;
}

bool CObexClientProfile::RevertToService() {
    if (m_token == nullptr) {
        return false;
    }
    if (t_revertOwed) {
        t_revertOwed = false;
        return ::RevertToSelf();
    }
    return ::SetThreadToken(nullptr, nullptr);
}

void CObexClientProfile::PostEventRecord(const ProfileEvent& event) {
    std::lock_guard timers(m_timerLock);
    if (m_timerQueue == nullptr) {
        return;
    }
    {
        std::lock_guard lock(m_eventLock);
        m_events.push_back(event);
    }
    HANDLE timer = nullptr;
    ::CreateTimerQueueTimer(&timer, m_timerQueue, DeliverTimer, this, kEventDelayMs, 0,
                            WT_EXECUTEINTIMERTHREAD | WT_EXECUTEONLYONCE);
}

bool CObexClientProfile::ArmTimer(DWORD ms) {
    std::lock_guard timers(m_timerLock);
    HANDLE timer = nullptr;
    return m_timerQueue != nullptr &&
           ::CreateTimerQueueTimer(&timer, m_timerQueue, TickTimer, this, ms, 0,
                                   WT_EXECUTEINTIMERTHREAD | WT_EXECUTEONLYONCE);
}

VOID CObexClientProfile::DeliverTimer(PVOID profile, BOOLEAN /*fired*/) {
    static_cast<CObexClientProfile*>(profile)->ProcessNextEvent();
}

VOID CObexClientProfile::TickTimer(PVOID profile, BOOLEAN /*fired*/) {
    static_cast<CObexClientProfile*>(profile)->OnTick();
}

void CObexClientProfile::ProcessNextEvent() {
    std::lock_guard dispatch(m_dispatchLock);
    ProfileEvent event;
    {
        std::lock_guard lock(m_eventLock);
        if (m_events.empty()) {
            return;
        }
        event = std::move(m_events.front());
        m_events.pop_front();
    }
    DispatchEvent(event);
}

void CObexClientProfile::OnTick() {
    std::lock_guard dispatch(m_dispatchLock);
    {
        std::lock_guard timers(m_timerLock);
        if (m_timerQueue == nullptr) {
            return;
        }
    }
    DispatchEvent(ProfileEvent(kTickEvent));
}

bool CObexClientProfile::SendToOwner(DWORD type, const CObexMsgBody* body) {
    return m_ownerId != 0 && m_clients != nullptr && m_clients->SendTyped(m_ownerId, type, body);
}

void CObexClientProfile::SendProgress(bool force) {
    DWORD tick = ::GetTickCount();
    if (tick == 0) {
        tick = 1;
    }
    if (!force && m_lastProgressTick != 0 && tick - m_lastProgressTick < kProgressIntervalMs) {
        return;
    }
    m_lastProgressTick = tick;
    ObexProgressRecord progress;
    progress.m_total = m_totalSize;
    progress.m_done = GetBytesDone();
    SendToOwner(OBEXNOTE_PROGRESS, &progress);
}

void CObexClientProfile::SetObexResult(DWORD code) {
    m_win32Error = 0;
    m_obexResult = code;
    m_resultText = ObexResultText(code);
}

void CObexClientProfile::SetWin32Result(DWORD code) {
    m_win32Error = code;
    m_obexResult = 0;
    m_resultText.clear();
}

bool CObexClientProfile::OpenLocalFile(const char* path, UINT flags, CFileException* error) {
    bool opened = m_localFile.Open(path, flags, error);
    if (!opened && path != nullptr) {
        char shortPath[MAX_PATH + 1] = {};
        const DWORD length = ::GetShortPathNameA(path, shortPath, sizeof shortPath);
        opened = length != 0 && length < sizeof shortPath && m_localFile.Open(shortPath, flags, error);
    }
    m_createdForWriting = opened && (flags & kCreateForWriting) == kCreateForWriting;
    return opened;
}

void CObexClientProfile::CloseLocalFile(bool success, const FILETIME* time) {
    if (!m_localFile.IsOpen()) {
        return;
    }
    const std::string path = m_localFile.GetFilePath();
    m_localFile.Close();
    if (!m_createdForWriting) {
        return;
    }
    m_createdForWriting = false;
    if (!success) {
        ::DeleteFileA(path.c_str());
    } else if (time != nullptr && !path.empty()) {
        CFile stamp;
        if (stamp.Open(path.c_str(), kReopenForTime)) {
            ::SetFileTime(stamp.m_hFile, time, time, time);
        }
    }
}
