#pragma once
// CIpcCommServer: the service's end of the OBEX IPC transport. Clients announce their inbox in
// the service queue; the server opens it (never makes it), answers with the client's id and from
// then on writes the client's messages into it.
//
// Who a client is: the principal that made its inbox (the mapping's owner). A connect request is
// taken only for an inbox name of the clients' pattern whose process (the pid in the name) runs
// under that same principal and that no other client holds. The process stays open, so a client
// whose process has ended is disconnected as if it had confirmed a disconnect.
//
// Client ids are random, nonzero and unique among the clients; messages naming another id are
// dropped and counted.
//
// Threads: the receiving thread of the base handles one transport message at a time; Send and
// Confirm come from any thread. The object's critical section guards the client table and is held
// during a write into a client's inbox (up to 2000 ms), never during the wait for a request.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "obex/ipc/IpcComm.h"

class CIpcCommServer : public CIpcCommBase {
public:
    // Opens or makes the service queue and starts the receiving thread; throws as the queue.
    CIpcCommServer(LPCSTR serviceQueueName, DWORD size, DWORD clientQueueSize);
    // Close; a class that overrides the upcalls calls Close in its own destructor.
    ~CIpcCommServer() override;

    bool ReadMessage(CIpcMessage& message) override;
    void HandleConnectReq(const CIpcMessage& message) override;
    void HandleDisconnectReq(const CIpcMessage& message) override;
    void HandleDisconnectConf(const CIpcMessage& message) override;
    void HandleDataReq(const CIpcMessage& message) override;
    void HandleDataConf(const CIpcMessage& message) override;

    // IPC_DATA_REQ into the client's inbox; false for no data, an unknown id or a full inbox.
    virtual bool Send(DWORD clientId, DWORD handle, const void* data, DWORD size);
    // IPC_DATA_CONF into the client's inbox; false for an unknown id or a full inbox.
    virtual bool Confirm(DWORD clientId, DWORD handle, DWORD error);
    virtual void OnDataConfirmed(DWORD /*clientId*/, DWORD /*handle*/, DWORD /*error*/) {}
    virtual void Received(DWORD /*clientId*/, DWORD /*handle*/, const BYTE* /*data*/,
                          DWORD /*size*/) {}
    // A client's slot was freed: it disconnected, confirmed a disconnect or its process ended.
    virtual void OnClientGone(DWORD /*clientId*/) {}

    // Whether the process is a connected client's (and still runs) whose inbox the user made.
    bool IsClientProcessOf(DWORD processId, PSID user);

    // Messages dropped for naming no connected client.
    DWORD GetUnknownIdCount() const { return m_unknownIds; }
    DWORD GetClientCount();

    // The teardown: no message is handled any more, every client gets an unsolicited
    // IPC_DISCONNECT_CONF, then the receiving thread ends. Idempotent.
    void Close();

protected:
    // One connected client.
    struct Client {
        DWORD id = 0;
        std::string inboxName;
        std::unique_ptr<CIpcQueue> inbox;
        HANDLE process = nullptr;  // the inbox's process, to see it end
        DWORD processId = 0;
        bool administrator = false;  // SYSTEM or a member of the Administrators
        std::vector<BYTE> owner;     // the SID of the inbox's maker
    };

    // With the critical section held: the client of the id, or null.
    Client* FindClient(DWORD clientId);
    // With the critical section held: a write into the client's inbox (2000 ms at most).
    static bool WriteTo(Client& client, const CIpcMessage& message);
    // With the critical section held: every client's id.
    std::vector<DWORD> ClientIds() const;

private:
    // The client a connect request names when everything about it checks; null otherwise.
    std::unique_ptr<Client> AdmitClient(const std::string& inboxName);
    DWORD NewClientId();
    // Frees the client's slot; false when the id names none.
    bool FreeClient(DWORD clientId);
    void ReapEndedClients();
    DWORD KnownOrCounted(DWORD clientId);

    const DWORD m_clientQueueSize;
    std::vector<std::unique_ptr<Client>> m_clients;  // by slot; null: free
    std::atomic<DWORD> m_unknownIds{0};
    DWORD m_lastReap = 0;
    bool m_closed = false;
};
