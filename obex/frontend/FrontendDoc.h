#pragma once
// The frontend's documents: CZeqObexFrontendDoc owns the connection to the OBEX service
// (rebuilt whenever it is lost), a default local folder and the process-wide user-dialog flag;
// CZeqObexFrontendServerDoc follows the service's state and edits its settings under the
// service's configuration lock.
#include <string>
#include <vector>

#include "obex/frontend/FrontendView.h"
#include "obex/frontend/Service.h"
#include "obex/ipc/ObexMsgBody.h"
#include "platform/mfc/document.h"

class CZeqObexFrontendDoc : public CDocument {
public:
    ~CZeqObexFrontendDoc() override;

    BOOL OnNewDocument() override;
    void DeleteContents() override;

    // True when the connection holds a client id; a missing connection is built (its
    // confirmation comes as WM_OBEX_CONNECTED).
    virtual bool Connect();
    virtual bool Disconnect();
    virtual void RequestRefresh(LPARAM value);

    // The service's messages and the timers, as the notify window hands them on.
    virtual LRESULT OnServiceMessage(UINT message, LPARAM lParam) = 0;
    // The retry timer: the client role is asked for again while connected.
    virtual void OnTimer(UINT_PTR id);

    // False when another document is already asking the user, else the flag is taken.
    static bool BeginUserDialog();
    static void EndUserDialog();

    // The File Transfer client's local start folder: the user's, else the machine's, else the
    // default folder. Setting the machine's value itself removes the user's.
    std::string GetFtpLocalDir();
    void SetFtpLocalDir(const std::string& folder);

    bool HasClientId() const { return m_service && m_service->GetClientId() != 0; }
    bool Send(DWORD type, const CObexMsgBody* body = nullptr) { return m_service && m_service->SendTyped(type, body); }
    CZeqObexFrontendView* NotifyView() const;

    CService* m_service = nullptr;
    std::string m_defaultFolder;
    UINT_PTR m_retryTimer = 0;

    // The text a failed result is reported with: its own, else the system's for its Win32 error,
    // else the Bluetooth error text; empty for a success.
    static std::string ErrorText(const ObexResultRecord& result);

protected:
    // OnNewDocument of a derived document: the base's, then the title from the string table.
    BOOL NewDocumentTitled(UINT titleId);
    // Asks the service for the document's client role (none for the status document).
    virtual void TakeRole() {}
    // A retry of the role every 2000 ms until it is granted.
    void StartRetryTimer();
    void KillRetryTimer();
    // The reconnection after a lost connection: the old one is released once its notification
    // has returned, a new one built at once.
    void Reconnect();
    // Sets the flag while the base's Disconnect runs.
    bool DisconnectClosing(bool& closing);
};

// The settings command.
inline constexpr UINT ID_SETTINGS = 32772;

class CZeqObexFrontendServerDoc : public CZeqObexFrontendDoc {
    DECLARE_DYNCREATE(CZeqObexFrontendServerDoc)
public:
    BOOL OnNewDocument() override;
    bool Disconnect() override;
    LRESULT OnServiceMessage(UINT message, LPARAM lParam) override;

    // Command 32772 (settings): asks for the lock once; whether it was asked.
    bool OnSettings();
    bool CanSettings() const { return HasClientId() && !m_settingsRequested; }
    // The settings command and its update handler.
    void OnSettingsCommand() { OnSettings(); }
    void OnUpdateSettings(CCmdUI* cmdUI) { cmdUI->Enable(CanSettings()); }
    // After the settings sheet's OK: a client instance is started when a client role is enabled
    // and none runs.
    virtual void ApplyClientFlags(bool pushClient, bool ftpClient);

    bool m_engineLoaded = false;
    int32_t m_states[4] = {-1, -1, -1, -1};  // push server, push client, FTP server, FTP client
    std::vector<ObexConnectionRecord> m_connections;
    ObexPushServerSettings m_pushServer;
    ObexFtpServerSettings m_ftpServer;
    bool m_pushClient = false;
    bool m_ftpClient = false;
    DWORD m_arrived = 0;  // bit 0..3: the four settings
    bool m_closing = false;
    bool m_settingsRequested = false;

private:
    void AskStatus();
    void OnSettingsArrived(DWORD bit);

    DECLARE_MESSAGE_MAP()
};
