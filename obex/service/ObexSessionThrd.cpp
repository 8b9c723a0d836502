#include "obex/service/ObexSessionThrd.h"

#include <new>
#include <optional>

#include "obex/engine/ObexErrors.h"
#include "obex/service/ObexEngine.h"
#include "obex/service/ObexEngineCallbacks.h"

namespace {

constexpr DWORD kReadAccess = 1;
constexpr DWORD kWriteAccess = 2;

bool IsTransfer(DWORD command) {
    return command == CObexSessionThrd::kGet || command == CObexSessionThrd::kPut ||
           command == CObexSessionThrd::kPush || command == CObexSessionThrd::kPull;
}

}  // namespace

CObexSessionThrd::CObexSessionThrd()
    : m_commandEvent(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_doneEvent(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_dataEvent(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    auto thread = std::make_unique<CWinThread>(WorkerEntry, this);
    thread->m_bAutoDelete = FALSE;
    if (m_commandEvent && m_doneEvent && m_dataEvent && thread->CreateThread(CREATE_SUSPENDED)) {
        m_thread = std::move(thread);
        m_thread->ResumeThread();
    }
}

CObexSessionThrd::~CObexSessionThrd() {
    if (m_thread) {
        {
            Lock lock(m_lock);
            m_command = kQuit;
            m_abort = true;
            ::SetEvent(m_dataEvent);
        }
        Post();
        ::WaitForSingleObject(m_thread->m_hThread, INFINITE);
        m_thread.reset();
    }
    for (HANDLE event : {m_commandEvent, m_doneEvent, m_dataEvent}) {
        if (event) {
            ::CloseHandle(event);
        }
    }
}

UINT CObexSessionThrd::WorkerEntry(LPVOID self) {
    static_cast<CObexSessionThrd*>(self)->Run();
    return 0;
}

void CObexSessionThrd::PostAndWait() {
    ::ResetEvent(m_doneEvent);
    Post();
    ::WaitForSingleObject(m_doneEvent, INFINITE);
}

bool CObexSessionThrd::OpenFtpSession(const CObexBtAddress& address, const std::string& offer,
                                      const std::string& password) {
    return OpenSession(kOpenFtp, address, offer, password);
}

bool CObexSessionThrd::OpenPushSession(const CObexBtAddress& address, const std::string& offer) {
    return OpenSession(kOpenPush, address, offer, {});
}

bool CObexSessionThrd::OpenSession(Command command, const CObexBtAddress& address, const std::string& offer,
                                   const std::string& password) {
    {
        Lock lock(m_lock);
        if (!m_thread || m_session != 0) {
            m_result = m_thread ? obex_dll_invalid_handle : obex_dll_outofressource;
            return m_session != 0;
        }
        m_address.Copy(address);
        m_offer = offer;
        m_password = password;
        m_command = command;
        m_result = 0;
        m_abort = false;
    }
    PostAndWait();
    return IsOpen();
}

void CObexSessionThrd::RequestClose(Command command) {
    {
        Lock lock(m_lock);
        if (!m_thread || m_session == 0 || m_command == kCloseAndSignal || m_command == kClose) {
            return;
        }
        m_command = command;
        m_abort = true;
        ::SetEvent(m_dataEvent);
    }
    if (command == kCloseAndSignal) {
        PostAndWait();
    } else {
        Post();
    }
}

void CObexSessionThrd::CloseAndWait() { RequestClose(kCloseAndSignal); }
void CObexSessionThrd::Close() { RequestClose(kClose); }

bool CObexSessionThrd::IsOpen() { return Locked(m_session) != 0; }
DWORD CObexSessionThrd::GetSessionHandle() { return Locked(m_session); }
DWORD CObexSessionThrd::GetResult() { return Locked(m_result); }
DWORD CObexSessionThrd::GetChunkSize() { return Locked(m_chunkSize); }
bool CObexSessionThrd::IsAborted() { return Locked(m_abort); }

bool CObexSessionThrd::StartSimple(Command command, const std::string& text) {
    {
        Lock lock(m_lock);
        if (m_command != kIdle) {
            return false;
        }
        if (command == kList) {
            m_list.clear();
        }
        m_first = text;
        m_result = 0;
        m_abort = false;
        m_command = command;
    }
    Post();
    return true;
}

bool CObexSessionThrd::StartList(const std::string& pattern) { return StartSimple(kList, pattern); }
bool CObexSessionThrd::StartCreateFolder(const std::string& name) { return StartSimple(kCreateFolder, name); }
bool CObexSessionThrd::StartChangeFolder(const std::string& name) { return StartSimple(kChangeFolder, name); }
bool CObexSessionThrd::StartDelete(const std::string& name) { return StartSimple(kDelete, name); }

bool CObexSessionThrd::IsNot(Command command) {
    Lock lock(m_lock);
    return m_command != command;
}

bool CObexSessionThrd::IsListDone() { return IsNot(kList); }
bool CObexSessionThrd::IsCreateFolderDone() { return IsNot(kCreateFolder); }
bool CObexSessionThrd::IsChangeFolderDone() { return IsNot(kChangeFolder); }
bool CObexSessionThrd::IsDeleteDone() { return IsNot(kDelete); }

bool CObexSessionThrd::PopListEntry(WIN32_FIND_DATAA& entry) {
    Lock lock(m_lock);
    if (m_list.empty()) {
        return false;
    }
    entry = m_list.front();
    m_list.pop_front();
    return true;
}

DWORD CObexSessionThrd::GetListEntryCount() {
    Lock lock(m_lock);
    return static_cast<DWORD>(m_list.size());
}

void CObexSessionThrd::ClearList() {
    Lock lock(m_lock);
    m_list.clear();
}

bool CObexSessionThrd::StartTransfer(Command command, const std::string& first, const std::string& second,
                                     DWORD length, DWORD chunkSize) {
    {
        Lock lock(m_lock);
        if (m_command != kIdle) {
            return false;
        }
        m_first = first;
        m_second = second;
        m_length = length;
        m_chunkSize = chunkSize;
        m_result = 0;
        m_abort = false;
        m_chunks.clear();
        m_command = command;
    }
    Post();
    return true;
}

bool CObexSessionThrd::StartGet(const std::string& path, DWORD chunkSize) {
    return StartTransfer(kGet, path, {}, 0, chunkSize);
}

bool CObexSessionThrd::StartPull(const std::string& mimeType, DWORD chunkSize) {
    return StartTransfer(kPull, mimeType, {}, 0, chunkSize);
}

bool CObexSessionThrd::StartPut(const std::string& path, DWORD length, DWORD chunkSize) {
    return StartTransfer(kPut, path, {}, length, chunkSize);
}

bool CObexSessionThrd::StartPush(const std::string& mimeType, const std::string& objectName, DWORD length,
                                 DWORD chunkSize) {
    return StartTransfer(kPush, mimeType, objectName, length, chunkSize);
}

bool CObexSessionThrd::IsChunkQueueEmpty() {
    Lock lock(m_lock);
    return m_chunks.empty();
}

bool CObexSessionThrd::IsChunkQueueFull() {
    Lock lock(m_lock);
    return m_chunks.size() > kMaxChunks;
}

DWORD CObexSessionThrd::GetQueuedBytes() {
    Lock lock(m_lock);
    DWORD bytes = 0;
    for (const Chunk& chunk : m_chunks) {
        bytes += chunk.count;
    }
    return bytes;
}

DWORD CObexSessionThrd::PopChunk(std::unique_ptr<BYTE[]>& buffer) {
    Lock lock(m_lock);
    if (m_chunks.empty()) {
        return 0;
    }
    Chunk chunk = std::move(m_chunks.front());
    m_chunks.pop_front();
    buffer = std::move(chunk.data);
    ::SetEvent(m_dataEvent);
    return chunk.count;
}

bool CObexSessionThrd::QueueData(std::unique_ptr<BYTE[]>& buffer, DWORD count) {
    Lock lock(m_lock);
    if ((m_command != kPut && m_command != kPush) || m_chunks.size() > kMaxChunks || !buffer) {
        return false;
    }
    m_chunks.push_back(Chunk{std::move(buffer), count});
    ::SetEvent(m_dataEvent);
    return true;
}

bool CObexSessionThrd::EndData() {
    Lock lock(m_lock);
    if (m_command != kPut && m_command != kPush) {
        return false;
    }
    m_chunks.push_back(Chunk{});
    ::SetEvent(m_dataEvent);
    return true;
}

bool CObexSessionThrd::IsTransferDone() {
    Lock lock(m_lock);
    return !IsTransfer(m_command);
}

void CObexSessionThrd::Abort() {
    Lock lock(m_lock);
    if (m_command == kList || IsTransfer(m_command)) {
        m_abort = true;
        ::SetEvent(m_dataEvent);
    }
}

void CObexSessionThrd::Finished(Command command) {
    Lock lock(m_lock);
    if (m_command == command) {
        m_command = kIdle;
    }
}

bool CObexSessionThrd::WaitForData() {
    ::WaitForSingleObject(m_dataEvent, INFINITE);
    return !IsAborted();
}

void CObexSessionThrd::Run() {
    for (;;) {
        ::WaitForSingleObject(m_commandEvent, INFINITE);
        Command command;
        DWORD session;
        bool push;
        {
            Lock lock(m_lock);
            command = m_command;
            session = m_session;
            push = m_push;
        }
        switch (command) {
        case kQuit:
        case kCloseAndSignal:
        case kClose:
            DoClose(session, push);
            if (command != kClose) {
                ::SetEvent(m_doneEvent);
            }
            if (command == kQuit) {
                return;
            }
            break;
        case kOpenFtp:
        case kOpenPush: DoOpen(command); break;
        case kCreateFolder:
        case kChangeFolder:
        case kDelete: DoSimple(command, session); break;
        case kList: DoList(session); break;
        case kGet:
        case kPull: DoReceive(command, session); break;
        case kPut:
        case kPush: DoSend(command, session); break;
        case kIdle: break;
        }
    }
}

void CObexSessionThrd::DoClose(DWORD session, bool push) {
    if (session != 0) {
        push ? ObexDll::PUSHOBEX_CloseSession(session) : ObexDll::FTPOBEX_CloseSession(session);
    }
    Lock lock(m_lock);
    m_session = 0;
    if (m_command != kQuit) {
        m_command = kIdle;
    }
}

void CObexSessionThrd::DoOpen(Command command) {
    CObexBtAddress address;
    std::string offer;
    std::string password;
    {
        Lock lock(m_lock);
        address.Copy(m_address);
        offer = m_offer;
        password = m_password;
    }
    BYTE bytes[8] = {};
    for (int i = 0; i < 6; ++i) {
        bytes[i] = address.Byte(i);
    }
    DWORD error = 0;
    const DWORD session =
        command == kOpenFtp
            ? ObexDll::FTPOBEX_OpenSession(bytes, offer.c_str(), password.c_str(), ObexCallbacks::FtpSessionOpen, &error)
            : ObexDll::PUSHOBEX_OpenSession(bytes, offer.c_str(), ObexCallbacks::PushSessionOpen, &error);
    {
        Lock lock(m_lock);
        m_session = session;
        m_push = command == kOpenPush;
        if (m_command == command) {
            m_command = kIdle;
        }
        m_result = session != 0 ? 0 : error;
    }
    ::SetEvent(m_doneEvent);
}

void CObexSessionThrd::DoSimple(Command command, DWORD session) {
    std::string name;
    {
        Lock lock(m_lock);
        name = m_first;
    }
    DWORD result = 0;
    switch (command) {
    case kCreateFolder: result = ObexDll::FTPOBEX_CreateDirectoryW(session, name.c_str()); break;
    case kChangeFolder: result = ObexDll::FTPOBEX_SetCurrentDirectoryW(session, name.c_str()); break;
    default: result = ObexDll::FTPOBEX_DeleteFileW(session, name.c_str()); break;
    }
    {
        Lock lock(m_lock);
        m_result = result;
    }
    Finished(command);
}

void CObexSessionThrd::DoList(DWORD session) {
    WIN32_FIND_DATAA record{};
    {
        Lock lock(m_lock);
        m_first.copy(record.cFileName, MAX_PATH - 1);
    }
    DWORD result = 0;
    const DWORD find = ObexDll::FTPOBEX_FindFirstFileW(session, &record, &result);
    bool aborted = false;
    while (find != 0) {
        {
            Lock lock(m_lock);
            m_list.push_back(record);
        }
        while (!(aborted = IsAborted()) && GetListEntryCount() >= kListPauseEntries) {
            ::WaitForSingleObject(m_dataEvent, kListPauseMs);
        }
        if (aborted || (result = ObexDll::FTPOBEX_FindNextFileW(session, find, &record)) != 0) {
            break;
        }
    }
    if (find != 0) {
        ObexDll::FTPOBEX_FindClose(session, find);
    }
    if (!aborted) {
        Lock lock(m_lock);
        m_result = result;
    }
    Finished(kList);
}

void CObexSessionThrd::StoreTransferResult(DWORD result) {
    Lock lock(m_lock);
    if (!m_abort) {
        m_result = result == obex_dll_eof ? 0 : result;
    }
}

// Get and pull: chunks from the engine into the queue.
void CObexSessionThrd::DoReceive(Command command, DWORD session) {
    std::string first;
    DWORD chunkSize = 0;
    {
        Lock lock(m_lock);
        first = m_first;
        chunkSize = m_chunkSize;
    }
    const bool pull = command == kPull;
    DWORD result = 0;
    const DWORD handle = pull ? ObexDll::PUSHOBEX_CreateObjectW(session, "", first.c_str(), kReadAccess, 0, &result)
                              : ObexDll::FTPOBEX_CreateFileW(session, first.c_str(), kReadAccess, 0, &result);
    auto cancel = [&] {
        pull ? ObexDll::PUSHOBEX_CancelObject(session, handle) : ObexDll::FTPOBEX_CancelIo(session, handle);
    };
    while (handle != 0) {
        if (IsAborted()) {
            cancel();
            break;
        }
        if (IsChunkQueueFull()) {
            WaitForData();
            continue;
        }
        std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[chunkSize == 0 ? 1 : chunkSize]);
        if (!buffer) {
            cancel();
            result = obex_dll_outofressource;
            break;
        }
        DWORD count = 0;
        result = pull ? ObexDll::PUSHOBEX_ReadObject(session, handle, buffer.get(), chunkSize, &count)
                      : ObexDll::FTPOBEX_ReadFile(session, handle, buffer.get(), chunkSize, &count);
        if (count > 0) {
            size_t queued = 0;
            {
                Lock lock(m_lock);
                m_chunks.push_back(Chunk{std::move(buffer), count});
                queued = m_chunks.size();
            }
            NotifyReceived(queued, false);
        }
        if (result != 0) {
            break;
        }
    }
    if (handle != 0) {
        pull ? ObexDll::PUSHOBEX_CloseObject(session, handle) : ObexDll::FTPOBEX_CloseHandle(session, handle);
    }
    StoreTransferResult(result);
    Finished(command);
    NotifyReceived(0, true);
}

// Put and push: chunks from the queue to the engine, up to the end-of-data chunk.
void CObexSessionThrd::DoSend(Command command, DWORD session) {
    std::string first;
    std::string second;
    DWORD length = 0;
    {
        Lock lock(m_lock);
        first = m_first;
        second = m_second;
        length = m_length;
    }
    const bool push = command == kPush;
    DWORD result = 0;
    const DWORD handle =
        push ? ObexDll::PUSHOBEX_CreateObjectW(session, second.c_str(), first.c_str(), kWriteAccess, length, &result)
             : ObexDll::FTPOBEX_CreateFileW(session, first.c_str(), kWriteAccess, length, &result);
    while (handle != 0) {
        if (IsAborted()) {
            if (!push) {
                ObexDll::FTPOBEX_CancelIo(session, handle);
            } else if (IsNot(kClose)) {
                ObexDll::PUSHOBEX_CancelObject(session, handle);
            }
            break;
        }
        std::optional<Chunk> chunk;
        {
            Lock lock(m_lock);
            if (!m_chunks.empty()) {
                chunk = std::move(m_chunks.front());
                m_chunks.pop_front();
            }
        }
        if (!chunk) {
            WaitForData();
            continue;
        }
        if (!chunk->data) {
            break;  // the end of the data
        }
        result = push ? ObexDll::PUSHOBEX_WriteObject(session, handle, chunk->data.get(), chunk->count)
                      : ObexDll::FTPOBEX_WriteFile(session, handle, chunk->data.get(), chunk->count);
        if (result != 0) {
            Lock lock(m_lock);
            if (push) {
                m_result = result;  // a push's write error counts at once
            }
            m_chunks.push_front(std::move(*chunk));
            break;
        }
    }
    if (handle != 0) {
        // The engine sends the object's last part as it closes it: the peer's answer to it is
        // the put's outcome unless a write failed first.
        const DWORD closed =
            push ? ObexDll::PUSHOBEX_CloseObject(session, handle) : ObexDll::FTPOBEX_CloseHandle(session, handle);
        result = result != 0 ? result : closed;
    }
    StoreTransferResult(result);
    Finished(command);
}
