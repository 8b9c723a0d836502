#pragma once
// The settings sheet of the OBEX service: the Object Push page (template 136) and the File
// Transfer page (template 149) over the settings the status document collected under the
// service's configuration lock. OK leaves the document's settings edited (and the File Transfer
// client's start folder stored); Cancel leaves them as they were.
#include <string>
#include <vector>

#include "lib/shared/zeqhemi/toolbar2.h"
#include "obex/frontend/SmallDialogs.h"
#include "platform/mfc/property_sheet.h"

class CZeqObexFrontendServerDoc;

// Object Push: the two roles, the inbox and the server's default objects, one list row per
// entry in the same order, so a row's commands act on its own entry. The page is not left while
// the objects pass what the service's message holds.
class CConfigPushDialog : public CPropertyPage {
public:
    CConfigPushDialog() : CPropertyPage(136) {}

    int m_outgoing = 0;
    int m_incoming = 0;
    std::string m_inbox;
    std::vector<CObexPushObject> m_objects;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    int SelectedCount() const;
    int FirstSelected() const;
    void ShowRow(int row, bool insert);
    void UpdateButtons();
    void Add();
    void Change();
    void Remove();
    void ShowContextMenu(LPARAM at);

    CToolBar2Ctrl m_folderBar;
    CToolBar2Ctrl m_objectBar;
};

// File Transfer: the client role and its start folder, the server role, its share and its
// password. The password edits only ever show a placeholder; what the user types over it
// replaces the page's password (or its confirmation).
class CConfigFtpDialog : public CPropertyPage {
public:
    CConfigFtpDialog() : CPropertyPage(149) {}

    static constexpr char kPlaceholder[] = "hhcruycf";

    int m_outgoing = 0;
    std::string m_localDir;
    int m_incoming = 0;
    std::string m_share;
    int m_useAuth = 0;
    std::string m_password;      // the page's password text
    std::string m_confirmation;  // and its confirmation

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void EnablePassword();
    void EnableForget();

    CToolBar2Ctrl m_localBar;
    CToolBar2Ctrl m_shareBar;
};

// The sheet (caption 144, no Apply) preset from the document; DoModal's IDOK writes the pages'
// results back into it.
class CConfigSheet : public CPropertySheet {
public:
    explicit CConfigSheet(CZeqObexFrontendServerDoc& doc);
    INT_PTR DoModal() override;

    CZeqObexFrontendServerDoc& m_doc;
    CConfigPushDialog m_push;
    CConfigFtpDialog m_ftp;
};
