#pragma once
// CZeqObexFrontendFtpDoc: the File Transfer client's document. It holds the service's File
// Transfer client role, answers a session start with the device's password, keeps the local and
// the remote folder side by side and carries out the user's commands as chains of single
// requests, one outstanding at a time: each answer drives the next step.
#include <memory>
#include <string>
#include <vector>

#include "obex/frontend/Dialogs.h"
#include "obex/frontend/DlgTransfering.h"
#include "obex/frontend/DirModel.h"
#include "obex/frontend/FrontendDoc.h"
#include "obex/frontend/JobList.h"
#include "obex/ipc/ObexBtAddress.h"

// The two panes, by their lists' control ids.
enum FtpPane : UINT { PANE_LOCAL = 1046, PANE_REMOTE = 1047 };

// Where a chain stands (the request outstanding).
enum FtpState : DWORD {
    FTP_IDLE = 0,
    FTP_LISTING = 1,
    FTP_LISTING_GET = 2,        // a remote folder listed while expanding a get
    FTP_LISTING_PUT = 3,        // a remote folder listed while checking a put
    FTP_CHANGING = 4,           // browsing, or back to the base
    FTP_ENTERING_GET = 5,       // into a remote folder to expand a get
    FTP_ENTERING_PUT = 6,       // into a remote folder to check a put
    FTP_ENTERING_JOB = 7,       // into the remote folder of the next job
    FTP_CREATING = 8,
    FTP_DELETING = 9,
    FTP_DELETING_SOURCE = 10,   // the remote source after a moving get
    FTP_GETTING = 11,
    FTP_PUTTING = 12,
};

enum FtpKind : DWORD { KIND_NONE = 0, KIND_DELETE = 9, KIND_GET = 11, KIND_PUT = 12 };

// The overwrite policies.
enum FtpPolicy : int { POLICY_ALWAYS = 0, POLICY_ASK = 1, POLICY_NEWER = 2 };

// The view update hints; HINT_CLOSING: the models go away with the document.
enum FtpHint : LPARAM { HINT_ALL = 0, HINT_REMOTE = 1, HINT_LOCAL = 2, HINT_CLOSING = 99 };

class CZeqObexFrontendFtpDoc : public CZeqObexFrontendDoc {
    DECLARE_DYNCREATE(CZeqObexFrontendFtpDoc)
public:
    BOOL OnNewDocument() override;
    void OnCloseDocument() override;
    bool Disconnect() override;
    LRESULT OnServiceMessage(UINT message, LPARAM lParam) override;

    virtual void ApplyListing();
    virtual void RereadLocal();
    virtual void Abort();

    // Command 32783: ends the session.
    bool CanEndConnection() const { return m_session; }
    void OnEndConnection();

    // What the view's copy, move and delete commands start with the selected entries of a pane;
    // one file goes under the target name when one is given.
    void TransferEntries(FtpPane pane, const std::vector<std::string>& names, bool move,
                         const std::string& target = {});
    void DeleteEntries(FtpPane pane, const std::vector<std::string>& names);

    // The operations of a chain.
    void PrepareDelete(FtpPane pane);
    void PrepareGet(bool move);
    void PreparePut(bool move);
    void ClearJobs();
    void ChangeDrive(FtpPane pane, int drive);
    void ChangeFolder(FtpPane pane, const std::string& name);
    void CreateFolder(FtpPane pane, const std::string& name);
    void DeleteNext(FtpPane pane);
    void DeleteFoldersPass(FtpPane pane);
    void RefreshRemote();
    void GetNext(bool move);
    void PutNext(bool move);
    void ListReply(const std::vector<ObexFolderEntry>& listing);
    void CreateFolderReply(const ObexResultRecord& result);
    void DeleteReply(const ObexResultRecord& result);
    void GetReply(const ObexResultRecord& result);
    void PutReply(const ObexResultRecord& result);
    void ChangeFolderReply(const ObexResultRecord& result);

    bool ExpandFolders(bool remote);
    bool CheckRemoteForPut();
    void ConfirmTransfer(bool remotePane);
    bool EndOperation();
    void CloseDialogs();
    void ShowDialogText(UINT textId, const std::string& insert = {});
    void ShowResultError(const ObexResultRecord& result);
    INT_PTR AskOverwrite(UINT textId, const std::string& path);
    bool RecycleLocal(const std::string& path);
    void AddJobFromEntry(const CNDirEntry& entry);
    void StorePassword(const std::string& password, bool remember);
    std::string LoadPassword();

    CObexBtAddress m_peerAddress;
    std::string m_peerName;
    bool m_session = false;
    std::vector<ObexFolderEntry> m_listing;  // since the last list request
    CNDirModel m_local;
    CNRemoteDirModel m_remote;
    int m_policy = POLICY_ALWAYS;
    std::string m_remoteTarget;  // the folder of the last change-folder request
    bool m_multi = false;
    bool m_move = false;
    bool m_folderPass = false;
    bool m_closing = false;
    std::unique_ptr<CDlgMelde> m_message;
    std::unique_ptr<CDlgTransfering> m_progress;
    DWORD m_state = FTP_IDLE;
    CJobList m_jobs;
    CJobList m_folders;
    DWORD m_kind = KIND_NONE;
    FtpPane m_deletePane = PANE_REMOTE;
    std::string m_localBase;
    std::string m_prefix;
    std::string m_remoteBase;
    std::string m_currentName;
    std::string m_targetName;
    std::string m_localPath;
    DWORD m_totalBytes = 0;
    DWORD m_doneBytes = 0;
    DWORD m_runningBytes = 0;

protected:
    void TakeRole() override;

private:
    void OnSessionStarting(const ObexAddressNameRecord& peer);
    void OnSessionOpen();
    void OnSessionEnded(const ObexResultRecord& result);
    void OnAborted();
    void OnProgress(const ObexProgressRecord& progress);
    void OnResult(const ObexResultRecord& result);
    void SendName(DWORD type, const std::string& name);
    void RequestChangeFolder(DWORD state, const std::string& name);
    void ShowProgress(bool localToRemote);
    // A file of the operation is through: its bytes count as done, also in the all-files progress.
    void FileDone();
    // The running job's transfer: progress shown, the job consumed, the request sent.
    void StartTransfer(DWORD state, DWORD request, const std::string& source, const std::string& target, DWORD size);
    enum class Overwrite { Transfer, Skip, Stop };
    // The overwrite question for an existing target.
    Overwrite AskOverwritePolicy(const std::string& path);
    // The remote folder of a job during an operation.
    std::string RemoteFolderOf(const CJobEntry& job) const;
    // A job's local folder: the base joined with its folder part.
    std::string LocalFolderOf(const CJobEntry& job) const;
    bool EnterLocalFolder(const std::string& folder);
    void FinishGetLoop(bool move);
    void FinishPutLoop(bool move);
    bool FolderPassDue(bool move) const { return move && m_kind != KIND_NONE && !m_folders.IsEmpty(); }
    // A name from the device that cannot become a local name refuses the operation.
    bool RefuseHostileName(const std::string& name);
};

// A name listed by a device that may become a local file or folder name.
bool IsSafeRemoteName(const std::string& name);
