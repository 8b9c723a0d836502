#pragma once
// CObexClientProfile: the base of the Object Push and File Transfer client profiles. It owns the
// profile's events (each posted event is delivered by a one-shot 50 ms timer on the profile's
// timer queue, first in first out, one at a time), the token of the process that owns the
// profile's role (local files are reached as that process's user), the local file of a transfer,
// the progress notifications to the role's owner and the last result.
//
// Lifetime: the service calls Unlink before it deletes a profile; that leaves the profile list
// and deletes the timer queue, waiting for a delivery that runs, so no callback reaches a profile
// being destroyed.
#include <deque>
#include <mutex>
#include <string>

#include "obex/ipc/ObexMsgBody.h"
#include "obex/service/ObexProfile.h"
#include "obex/service/ObexSessionThrd.h"
#include "platform/mfc/file.h"
#include "platform/win32/timer_queue.h"

// An event of a client profile; the kinds are the subclass's (1: a tick).
struct ProfileEvent {
    explicit ProfileEvent(DWORD kind = 0) : kind(kind) {}
    ProfileEvent(DWORD kind, DWORD code, std::string text, bool obexResult = false)
        : kind(kind), win32Error(obexResult ? 0 : code), obexResult(obexResult ? code : 0), text(std::move(text)) {}
    ProfileEvent(DWORD kind, std::string text, std::string secondText)
        : kind(kind), text(std::move(text)), secondText(std::move(secondText)) {}

    DWORD kind = 0;
    DWORD win32Error = 0;
    DWORD obexResult = 0;
    std::string text;
    std::string secondText;
};

class CObexClientProfile : public CObexProfile {
public:
    static constexpr DWORD kTickEvent = 1;
    static constexpr DWORD kEventDelayMs = 50;
    static constexpr DWORD kProgressIntervalMs = 1000;

    CObexClientProfile(CObexService* service, CClients* clients);
    ~CObexClientProfile() override;

    // Leaves the profile list, then deletes the timer queue (its timers that have not fired are
    // cancelled; a delivery that runs is waited for).
    void Unlink() override;

    // The token of the process as whose user local files are reached; 0 releases it. A process
    // that is not a client's of the same user gives no token.
    void SetOwnerProcess(DWORD processId) override;
    void PostEvent(DWORD kind) override { PostEventRecord(ProfileEvent(kind)); }
    // A session is open.
    bool IsActive() const override { return m_worker && m_worker->IsOpen(); }

    // One delivery: pops the oldest event and dispatches it.
    virtual void ProcessNextEvent();
    // A kind-1 event straight to the dispatcher.
    virtual void OnTick();
    virtual DWORD GetBytesDone() const { return m_bytesDone; }
    // Wear the owner's token on this thread, and give it back.
    virtual bool ImpersonateOwner();
    virtual bool RevertToService();
    // Queues the event and arms its 50 ms delivery; dropped without a timer queue.
    virtual void PostEventRecord(const ProfileEvent& event);
    // The subclass's state machine.
    virtual void DispatchEvent(const ProfileEvent& event) = 0;
    // A tick after ms; false without a timer queue.
    virtual bool ArmTimer(DWORD ms);
    virtual bool SendToOwner(DWORD type, const CObexMsgBody* body = nullptr);
    // Notification 47 with the total and the bytes done, at most once a second unless forced.
    virtual void SendProgress(bool force);
    virtual void SetObexResult(DWORD code);
    virtual void SetWin32Result(DWORD code);
    // Opens the local file with the class library's flags; a failed open is tried once more
    // under the path's short form (the current directory is left alone).
    virtual bool OpenLocalFile(const char* path, UINT flags, CFileException* error);
    // Closes the local file. One this profile created for writing gets the time (when given) on
    // success and is deleted on failure.
    virtual void CloseLocalFile(bool success, const FILETIME* time);

    DWORD GetOwnerProcess() const { return m_ownerProcess; }
    bool HasOwnerToken() const { return m_token != nullptr; }

protected:
    DWORD m_ownerId = 0;
    DWORD m_ownerProcess = 0;
    DWORD m_win32Error = 0;
    DWORD m_obexResult = 0;
    std::string m_resultText;
    std::unique_ptr<CObexSessionThrd> m_worker;
    CFile m_localFile;
    bool m_createdForWriting = false;
    DWORD m_totalSize = 0;
    DWORD m_bytesDone = 0;

private:
    static VOID DeliverTimer(PVOID profile, BOOLEAN fired);
    static VOID TickTimer(PVOID profile, BOOLEAN fired);
    void ReleaseToken();
    bool TokenIsClientUsers(HANDLE token, DWORD processId) const;

    HANDLE m_token = nullptr;
    std::mutex m_eventLock;  // the queue
    std::deque<ProfileEvent> m_events;
    std::mutex m_timerLock;  // the queue handle
    HANDLE m_timerQueue = nullptr;
    std::recursive_mutex m_dispatchLock;  // one delivery at a time
    DWORD m_lastProgressTick = 0;
};
