#include "obex/service/IpcCommServer.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>

namespace {

constexpr DWORD kReapIntervalMs = 500;
constexpr std::string_view kInboxPrefix = "Global\\ZeqObexFrontend_IPC_";

// The process id of an inbox name of the clients' pattern, written exactly as a client formats
// it; 0 for any other name.
DWORD ProcessIdOfInbox(const std::string& name) {
    if (!std::string_view(name).starts_with(kInboxPrefix)) {
        return 0;
    }
    const char* first = name.data() + kInboxPrefix.size();
    const char* last = name.data() + name.size();
    unsigned long pid = 0;
    unsigned long tick = 0;
    auto [afterPid, pidError] = std::from_chars(first, last, pid, 16);
    if (pidError != std::errc() || afterPid == last || *afterPid != '_') {
        return 0;
    }
    auto [afterTick, tickError] = std::from_chars(afterPid + 1, last, tick, 16);
    if (tickError != std::errc() || afterTick != last || pid > 0xFFFFFFFF || tick > 0xFFFFFFFF) {
        return 0;
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, kObexClientQueueFormat, pid, tick);
    return name == expected ? static_cast<DWORD>(pid) : 0;
}

class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h = nullptr) : m_h(h) {}
    ~ScopedHandle() {
        if (m_h) {
            ::CloseHandle(m_h);
        }
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE Get() const { return m_h; }
    HANDLE* Out() { return &m_h; }
    HANDLE Release() { return std::exchange(m_h, nullptr); }

private:
    HANDLE m_h;
};

class WellKnownSid {
public:
    WellKnownSid(BYTE count, DWORD s0, DWORD s1 = 0) {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        ::AllocateAndInitializeSid(&nt, count, s0, s1, 0, 0, 0, 0, 0, 0, &m_sid);
    }
    ~WellKnownSid() { ::FreeSid(m_sid); }
    WellKnownSid(const WellKnownSid&) = delete;
    WellKnownSid& operator=(const WellKnownSid&) = delete;
    PSID Get() const { return m_sid; }

private:
    PSID m_sid = nullptr;
};

bool TokenHolds(HANDLE token, PSID sid) {
    BOOL member = FALSE;
    return sid && ::CheckTokenMembership(token, sid, &member) && member;
}

// Whether the process's user made the mapping; `administrator` tells whether that user is
// SYSTEM or one of the Administrators, `owner` receives the SID.
bool ProcessUserOwns(HANDLE process, HANDLE mapping, bool& administrator, std::vector<BYTE>& ownerSid) {
    ScopedHandle token;
    if (!::OpenProcessToken(process, TOKEN_QUERY, token.Out())) {
        return false;
    }
    DWORD needed = 0;
    ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> user(needed);
    if (needed == 0 ||
        !::GetTokenInformation(token.Get(), TokenUser, user.data(), needed, &needed)) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(mapping, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool same = ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    const auto* sid = static_cast<const BYTE*>(owner);
    ownerSid.assign(sid, sid + ::GetLengthSid(owner));
    ::LocalFree(descriptor);
    const WellKnownSid system(1, SECURITY_LOCAL_SYSTEM_RID);
    const WellKnownSid administrators(2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
    administrator =
        TokenHolds(token.Get(), system.Get()) || TokenHolds(token.Get(), administrators.Get());
    return same;
}

bool ProcessRuns(HANDLE process) {
    DWORD code = 0;
    return ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
}

}  // namespace

CIpcCommServer::CIpcCommServer(LPCSTR serviceQueueName, DWORD size, DWORD clientQueueSize)
    : CIpcCommBase(serviceQueueName, size), m_clientQueueSize(clientQueueSize) {
    Start();
}

CIpcCommServer::~CIpcCommServer() {
    Close();
}

void CIpcCommServer::Close() {
    BeginClosing();
    {
        Lock lock(*this);
        if (m_closed) {
            return;
        }
        m_closed = true;
        for (auto& client : m_clients) {
            if (client) {
                CIpcMessage disconnect;
                if (disconnect.BuildDisconnectConf(client->id, 0)) {
                    WriteTo(*client, disconnect);
                }
            }
        }
    }
    StopThread();
    Lock lock(*this);
    for (auto& client : m_clients) {
        if (client && client->process) {
            ::CloseHandle(client->process);
        }
    }
    m_clients.clear();
}

DWORD CIpcCommServer::GetClientCount() {
    Lock lock(*this);
    return static_cast<DWORD>(ClientIds().size());
}

CIpcCommServer::Client* CIpcCommServer::FindClient(DWORD clientId) {
    for (auto& client : m_clients) {
        if (client && client->id == clientId) {
            return client.get();
        }
    }
    return nullptr;
}

std::vector<DWORD> CIpcCommServer::ClientIds() const {
    std::vector<DWORD> ids;
    for (const auto& client : m_clients) {
        if (client) {
            ids.push_back(client->id);
        }
    }
    return ids;
}

bool CIpcCommServer::WriteTo(Client& client, const CIpcMessage& message) {
    return client.inbox->Write(message, kIpcWriteTimeoutMs);
}

// The service queue is read outside the critical section: its own lock guards it, and senders on
// other threads must not wait for an idle read. The teardown's wake ends the wait.
bool CIpcCommServer::ReadMessage(CIpcMessage& message) {
    ReapEndedClients();
    return m_serviceQueue.Read(message, kIpcReadTimeoutMs, WakeEvent());
}

void CIpcCommServer::ReapEndedClients() {
    const DWORD now = ::GetTickCount();
    if (now - m_lastReap < kReapIntervalMs) {
        return;
    }
    m_lastReap = now;
    std::vector<DWORD> ended;
    {
        Lock lock(*this);
        for (const auto& client : m_clients) {
            if (client && !ProcessRuns(client->process)) {
                ended.push_back(client->id);
            }
        }
    }
    for (const DWORD id : ended) {
        if (FreeClient(id)) {
            OnClientGone(id);
        }
    }
}

std::unique_ptr<CIpcCommServer::Client> CIpcCommServer::AdmitClient(const std::string& inboxName) {
    const DWORD processId = ProcessIdOfInbox(inboxName);
    if (processId == 0) {
        return nullptr;
    }
    auto client = std::make_unique<Client>();
    client->inboxName = inboxName;
    client->processId = processId;
    ScopedHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, processId));
    if (!process.Get() || !ProcessRuns(process.Get())) {
        return nullptr;
    }
    try {
        client->inbox = std::make_unique<CIpcQueue>(inboxName.c_str(), m_clientQueueSize,
                                                    IpcQueueAccess::Inbox, IpcQueueOpen::Existing);
    } catch (DWORD) {
        return nullptr;
    }
    if (!ProcessUserOwns(process.Get(), client->inbox->GetMapping(), client->administrator, client->owner)) {
        return nullptr;
    }
    client->process = process.Release();
    return client;
}

DWORD CIpcCommServer::NewClientId() {
    static thread_local std::random_device source;
    for (;;) {
        const DWORD id = source();
        if (id != 0 && !FindClient(id)) {
            return id;
        }
    }
}

void CIpcCommServer::HandleConnectReq(const CIpcMessage& message) {
    const std::string name = message.GetClientName();
    {
        Lock lock(*this);
        for (const auto& client : m_clients) {
            if (client && client->inboxName == name) {
                return;  // one client per inbox
            }
        }
    }
    std::unique_ptr<Client> client = AdmitClient(name);
    if (!client) {
        return;
    }
    Lock lock(*this);
    for (const auto& other : m_clients) {
        if (other && other->inboxName == name) {
            ::CloseHandle(client->process);
            return;
        }
    }
    client->id = NewClientId();
    CIpcMessage answer;
    if (!answer.BuildConnectConf(client->id, 0) || !WriteTo(*client, answer)) {
        ::CloseHandle(client->process);
        return;
    }
    for (auto& slot : m_clients) {
        if (!slot) {
            slot = std::move(client);
            return;
        }
    }
    m_clients.push_back(std::move(client));
}

bool CIpcCommServer::FreeClient(DWORD clientId) {
    Lock lock(*this);
    for (auto& client : m_clients) {
        if (client && client->id == clientId) {
            ::CloseHandle(client->process);
            client.reset();
            return true;
        }
    }
    return false;
}

DWORD CIpcCommServer::KnownOrCounted(DWORD clientId) {
    Lock lock(*this);
    if (FindClient(clientId)) {
        return clientId;
    }
    ++m_unknownIds;
    return 0;
}

void CIpcCommServer::HandleDisconnectReq(const CIpcMessage& message) {
    const DWORD id = message.GetId();
    {
        Lock lock(*this);
        Client* client = FindClient(id);
        if (!client) {
            ++m_unknownIds;
            return;
        }
        CIpcMessage answer;
        if (!answer.BuildDisconnectConf(id, 0) || !WriteTo(*client, answer)) {
            return;  // the client keeps its slot
        }
    }
    if (FreeClient(id)) {
        OnClientGone(id);
    }
}

void CIpcCommServer::HandleDisconnectConf(const CIpcMessage& message) {
    const DWORD id = KnownOrCounted(message.GetId());
    if (id != 0 && message.GetValue() == 0 && FreeClient(id)) {
        OnClientGone(id);
    }
}

void CIpcCommServer::HandleDataReq(const CIpcMessage& message) {
    const BYTE* data = nullptr;
    DWORD size = 0;
    const DWORD id = KnownOrCounted(message.GetId());
    if (id != 0 && message.GetData(data, size)) {
        Received(id, message.GetHandle(), data, size);
    }
}

void CIpcCommServer::HandleDataConf(const CIpcMessage& message) {
    const DWORD id = KnownOrCounted(message.GetId());
    if (id != 0) {
        OnDataConfirmed(id, message.GetHandle(), message.GetValue());
    }
}

bool CIpcCommServer::Send(DWORD clientId, DWORD handle, const void* data, DWORD size) {
    if (!data || size == 0) {
        return false;
    }
    Lock lock(*this);
    Client* client = FindClient(clientId);
    CIpcMessage request;
    return client && request.BuildData(clientId, handle, data, size) && WriteTo(*client, request);
}

bool CIpcCommServer::Confirm(DWORD clientId, DWORD handle, DWORD error) {
    Lock lock(*this);
    Client* client = FindClient(clientId);
    CIpcMessage confirmation;
    return client && confirmation.BuildDataConf(clientId, error, handle) &&
           WriteTo(*client, confirmation);
}

bool CIpcCommServer::IsClientProcessOf(DWORD processId, PSID user) {
    Lock lock(*this);
    for (const auto& client : m_clients) {
        if (client && client->processId == processId && ProcessRuns(client->process) &&
            ::EqualSid(user, client->owner.data())) {
            return true;
        }
    }
    return false;
}
