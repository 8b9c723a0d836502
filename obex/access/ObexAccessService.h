#pragma once
// CService: the library's connection to the OBEX service, a client of its queue whose inbox is
// named for this process. Each message of the service is confirmed; those the library waits for
// reach the receiver as reply codes.
#include <atomic>

#include "obex/ipc/IpcComm.h"
#include "obex/ipc/ObexMsgBody.h"

class CObexReplyReceiver;

class CService : public CIpcCommClient {
public:
    explicit CService(CObexReplyReceiver& receiver) : m_receiver(receiver) {}
    ~CService() override { Close(); }

    // Makes the inbox and sends the connect request; false when either failed.
    bool ConnectToService();
    DWORD NextHandle() { return m_handle++; }
    // [type][the body's bytes] to the service.
    bool SendTyped(DWORD type, const CObexMsgBody* body = nullptr);

    void Received(DWORD handle, const BYTE* data, DWORD size) override;
    // The service's goodbye also ends a wait for its reply: none will come.
    void HandleDisconnectConf(const CIpcMessage& message) override;

private:
    CObexReplyReceiver& m_receiver;
    std::atomic<DWORD> m_handle{0};
};
