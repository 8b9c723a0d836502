#include "obex/access/ObexAccessService.h"

#include <cstdio>

#include "obex/access/ObexReplyReceiver.h"
#include "obex/ipc/IpcQueue.h"
#include "platform/win32/process.h"
#include "platform/win32/sysinfo.h"

bool CService::ConnectToService() {
    char inbox[64];
    std::snprintf(inbox, sizeof inbox, kObexClientQueueFormat, static_cast<unsigned long>(::GetCurrentProcessId()),
                  static_cast<unsigned long>(::GetTickCount()));
    return Connect(inbox);
}

bool CService::SendTyped(DWORD type, const CObexMsgBody* body) {
    const std::vector<BYTE> message = BuildObexMessage(type, body);
    return Send(NextHandle(), message.data(), static_cast<DWORD>(message.size()));
}

void CService::Received(DWORD handle, const BYTE* data, DWORD size) {
    Confirm(handle, 0);
    DWORD type = 0;
    const BYTE* body = nullptr;
    DWORD bodySize = 0;
    if (!SplitObexMessage(data, size, type, body, bodySize)) {
        return;
    }
    if (const DWORD code = CObexReplyReceiver::ReplyOf(type); code != 0) {
        m_receiver.OnReply(code, bodySize != 0 ? body : nullptr, bodySize);
    }
}

void CService::HandleDisconnectConf(const CIpcMessage& message) {
    CIpcCommClient::HandleDisconnectConf(message);
    if (!HasInbox()) {
        m_receiver.OnReply(0, nullptr, 0);
    }
}
