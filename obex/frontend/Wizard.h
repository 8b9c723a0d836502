#pragma once
// The pages through which Object Push and File Transfer ask the user: a picture on the left, a
// line above the buttons, "&Weiter >" and "&Abbruch". CWizardObject asks what to do and which
// files or folder, CWizardType an object's MIME type, CWizardPassword the remote device's
// password; CWizardPushProgress shows a running push. The callers read the results after DoModal.
#include <string>
#include <vector>

#include "lib/shared/zeqhemi/toolbar2.h"
#include "obex/frontend/PathLabel.h"
#include "platform/mfc/dialog.h"

class CZeqObexFrontendPushView;

// The "Abb&ruch alle" answer of the type page: the whole queue ends.
inline constexpr INT_PTR IDCANCELALL = 3;

class CWizard : public CDialog {
public:
    using CDialog::CDialog;

protected:
    // The page stays above other windows.
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Shows the control `shown` and hides `hidden` (two texts in one place).
    void ShowOneOf(int shown, int hidden);
    // Without the cancel-all button: it is hidden and the buttons right of it move up.
    void DropCancelAll(bool moveOk);

private:
    // The picture stretched into its frame, and the line above the buttons.
    void Paint(HDC dc);
};

// Send files (m_files, chosen by browsing) or fetch the device's default object into a folder.
// "&Weiter >" ends the page only with something to send, or with a folder to fetch into.
class CWizardObject : public CWizard {
public:
    CWizardObject() : CWizard(152) {}

    bool m_send = true;
    std::vector<std::string> m_files;
    std::string m_folder;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void ShowModeText();
    void Browse();
    void BrowseFiles();

    CToolBar2Ctrl m_folderBar;
};

// The MIME type of an object to send or fetch; with the cancel-all button offered the page may
// also end with IDCANCELALL.
class CWizardType : public CWizard {
public:
    CWizardType() : CWizard(153) {}

    bool m_send = true;
    bool m_offerCancelAll = false;
    std::string m_path;
    std::string m_major;
    std::string m_minor;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CNPathLabel m_pathLabel;
};

// The remote device's File Transfer password, and whether to keep using it without asking.
class CWizardPassword : public CWizard {
public:
    CWizardPassword() : CWizard(157) {}

    std::string m_password;
    bool m_remember = false;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

// The modeless progress of a push, made by the Object Push view: the device, the object, its
// type and the byte counts. Cancel stops the current object, "Abb&ruch alle" the whole queue.
// The page deletes itself when its window is gone.
class CWizardPushProgress : public CWizard {
public:
    CWizardPushProgress(CZeqObexFrontendPushView* owner, bool offerCancelAll)
        : CWizard(154), m_owner(owner), m_offerCancelAll(offerCancelAll) {}

    // Makes the page over the view and shows it; false when the window cannot be made.
    bool Open();
    // The fields to the controls and the bar.
    void Refresh();

    CZeqObexFrontendPushView* const m_owner;
    const bool m_offerCancelAll;
    std::string m_name;
    std::string m_address;
    std::string m_path;
    std::string m_type;
    DWORD m_total = 0;
    DWORD m_transferred = 0;
    bool m_barShown = true;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override { delete this; }

private:
    void ShowBar(bool show);

    CNPathLabel m_pathLabel;
};
