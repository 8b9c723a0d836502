#pragma once
// CBaseSheet: the client's skinned property sheet, a dialog with a page area (control 624), a
// column of tab buttons, three push buttons and a painted title. Ctrl+Tab and Ctrl+Shift+Tab
// go round the pages; OK, Cancel and the close button end every page, then the sheet.
#include "client/BaseDialog.h"
#include "client/PageList.h"
#include "lib/classlib/Str.h"

class CBasePage;

class CBaseSheet : public CBaseDialog {
public:
    static constexpr int kPageAreaId = 624;
    static constexpr int kHelpButtonId = 526;
    // Asks the sheet for the current page's window.
    static constexpr UINT kGetCurrentPage = WM_APP + 0x54;
    static constexpr int kTitleWidth = 300;
    static constexpr int kTitleHeight = 22;
    // Skin pictures and band ratio of the sheet's background.
    static constexpr int kSkinImage = 579;
    static constexpr int kSkinBandMarker = 201;
    static constexpr int kSkinRatioMarker = 202;
    // The skin is drawn for 92 dots per inch in this ratio.
    static constexpr int kSkinDpi = 92;

    CBaseSheet();
    ~CBaseSheet() override;

    INT_PTR OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnDestroy(WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnCommand(WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnKeyDown(WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnKeyUp(WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnActivate(WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnCtlColorStatic(WPARAM dc, LPARAM control) override;
    INT_PTR OnNotify(WPARAM wParam, LPARAM lParam) override;

    // The current page's window, also as the dialog's message result.
    virtual INT_PTR GetCurrentPageHwnd(WPARAM wParam, LPARAM lParam);
    // Before the sheet is created; 0 for a null page.
    virtual BOOL AddPage(CBasePage* page);
    virtual BOOL PreTranslate(LPMSG message);
    // The message loop of a sheet without parent, until WM_QUIT; 0.
    virtual int RunModal();
    virtual BOOL SetPageOrder(const int* order, int length, int start);
    virtual BOOL SelectTab(int index, BOOL selected);
    // The push buttons and the tab of the page (-1: of every page).
    virtual BOOL RefreshButtons(int index);
    virtual BOOL ShowFirstPage();
    virtual BOOL NextPage();
    virtual BOOL PreviousPage();
    virtual BOOL SelectPage(int index);
    virtual int GetPageCount();
    // Loads the sheet's background and composes it for the sheet's window; 0 when it could not
    // be composed (no window, or a skin without the pictures).
    virtual BOOL InitSkin();
    virtual BOOL DrawTitle(LPCSTR text, COLORREF colour);

    int GetCurrentPage() const { return m_current; }
    void SetTitle(LPCSTR title) { m_title = title; }
    // The rectangle the skin painter was given for a screen that is not 96 dpi (empty else).
    const RECT& GetSkinTargetRect() const { return m_skinTargetRect; }

protected:
    // Ends every page with the code, then the sheet: EndDialog with a parent, else destroyed.
    void End(int code);
    // The next (or previous) visible tab stop after the focus.
    void MoveFocus(BOOL previous);

    BOOL m_shiftHeld = FALSE;
    BOOL m_ctrlHeld = FALSE;
    BOOL m_filterInstalled = FALSE;
    int m_current = -1;
    CPageList m_pages;
    CSkinButton m_buttons[3];
    SIZE m_titleSize{kTitleWidth, kTitleHeight};
    CStr m_title;
    RECT m_skinTargetRect{};
};
