#pragma once
// CZeqObexFrontendPushDoc: the Object Push client's document. It holds the service's Object Push
// client role and a queue of objects to push (from push jobs and the user) and carries each
// object through one service session: announced (43), sent (44) or fetched (45), progress (47),
// result (46), then the next queued object.
#include <deque>
#include <string>

#include "obex/frontend/FrontendDoc.h"
#include "obex/frontend/PushQueueEntry.h"

class CZeqObexFrontendPushDoc : public CZeqObexFrontendDoc {
    DECLARE_DYNCREATE(CZeqObexFrontendPushDoc)
public:
    BOOL OnNewDocument() override;
    bool Disconnect() override;
    LRESULT OnServiceMessage(UINT message, LPARAM lParam) override;

    // With all, the queue is emptied first; the session is closed or cancelled.
    virtual void Cancel(bool all);
    virtual bool IsQueueEmpty() const { return m_queue.empty(); }
    // 1 accepted, 2 cancelled.
    virtual int PrepareByWizard(const CObexBtAddress& address);
    virtual void StartNextQueued();
    // The folder's files (the whole tree, asked about first) put at the front of the queue.
    virtual void ExpandFolder(const CPushQueueEntry& entry);
    virtual void RemoveJobsFor(const CObexBtAddress& address);
    virtual void ClearQueue() { m_queue.clear(); }
    // The registered push-job message: 1 when the job was taken.
    LRESULT TakeOverJob(DWORD job);

    std::string GetPushLocalDir();
    void SetPushLocalDir(const std::string& folder);
    // "major/minor" when both are set, else whichever is.
    std::string TypeText() const;

    CObexBtAddress m_peerAddress;
    std::string m_peerName;
    bool m_send = true;
    std::string m_major;
    std::string m_minor;
    std::string m_path;
    DWORD m_total = 0;
    DWORD m_transferred = 0;
    bool m_closing = false;
    bool m_ready = false;
    bool m_busy = false;
    std::deque<CPushQueueEntry> m_queue;

protected:
    void TakeRole() override;

private:
    void OnSessionOpen(const ObexAddressNameRecord& peer);
    void OnResult(const ObexResultRecord& result);
    void ClearObject();
};
