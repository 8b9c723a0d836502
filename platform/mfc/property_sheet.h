#pragma once
// CPropertySheet and CPropertyPage on the window manager's property sheets (PropertySheetA).
// Each page is a CDialog made from its template when the sheet first shows it; the sheet's
// notifications reach the page's virtual functions: PSN_SETACTIVE OnSetActive (the fields into
// the controls again, after the first time), PSN_KILLACTIVE OnKillActive (the fields from the
// controls; FALSE keeps the page), PSN_APPLY OnApply (OnOK; FALSE keeps the sheet open on the
// page), PSN_RESET OnReset (OnCancel), PSN_QUERYCANCEL OnQueryCancel. A page's OnOK and OnCancel
// end nothing: the sheet ends.
#include <string>
#include <vector>

#include "platform/mfc/dialog.h"
#include "platform/ui/prsht.h"

class CPropertySheet;

class CPropertyPage : public CDialog {
public:
    // `captionId`: the tab's text from the string table (0: the template's caption).
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);

    // Apply follows: PSM_CHANGED, or PSM_UNCHANGED, to the sheet.
    void SetModified(BOOL changed = TRUE);
    CPropertySheet* GetSheet() const;

    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    virtual void OnReset();
    virtual BOOL OnQueryCancel();

    PROPSHEETPAGEA m_psp{};

protected:
    void OnOK() override {}
    void OnCancel() override {}
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    // The page's dialog procedure: binds the object at WM_INITDIALOG, before it handles it.
    static INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::string m_caption;
    bool m_firstSetActive = true;
    friend class CPropertySheet;
};

class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(LPCSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);

    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const { return m_pages[static_cast<size_t>(index)]; }
    // The page shown, and its index (the start page while the sheet is not open).
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    BOOL SetActivePage(int index);

    // Runs the sheet modally: IDOK when pages were applied, IDCANCEL when not, -1 when it could
    // not be made. The owner: the parent, else the application's main window.
    virtual INT_PTR DoModal();
    // Makes the modeless sheet (shown at once); the program destroys it once it ended
    // (GetActivePage answers null then).
    BOOL Create(CWnd* parent = nullptr);

    // The header as the caller may change it (flags such as PSH_NOAPPLYNOW) before DoModal.
    PROPSHEETHEADERA m_psh{};

private:
    void BuildHeader();

    CWnd* m_pParentWnd;
    std::string m_caption;
    std::vector<CPropertyPage*> m_pages;
    std::vector<PROPSHEETPAGEA> m_built;
};
