// CPropertySheet and CPropertyPage: pages bound before their WM_INITDIALOG, data exchange when a
// page is shown again and when it is left, a page that will not be left, and what OK and Cancel
// leave in the pages' fields.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/mfc/property_sheet.h"

namespace {

constexpr UINT kNamePage = 310, kOptionsPage = 320;
constexpr int kPageName = 311, kPageRemember = 321;
constexpr UINT kSheetProbe = WM_APP + 7;

std::string Text(HWND dialog, int id) {
    char text[64] = {};
    ::GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

class CNamePage : public CPropertyPage {
public:
    CNamePage() : CPropertyPage(kNamePage) {}
    std::string name;
    bool boundAtInit = false;
    int resets = 0;
    std::function<void(CNamePage&)> probe;  // runs inside the sheet's loop

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, kPageName, name); }
    BOOL OnInitDialog() override {
        boundAtInit = FromHandlePermanent(m_hWnd) == this;
        CPropertyPage::OnInitDialog();
        PostMessage(kSheetProbe);
        return TRUE;
    }
    // An empty name keeps the page.
    BOOL OnKillActive() override { return CPropertyPage::OnKillActive() && !name.empty(); }
    void OnReset() override { ++resets; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kSheetProbe && probe) {
            probe(*this);
            return 0;
        }
        return CPropertyPage::WindowProc(message, wParam, lParam);
    }
};

class COptionsPage : public CPropertyPage {
public:
    COptionsPage() : CPropertyPage(kOptionsPage) {}
    int remember = 0;
    int applied = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Check(pDX, kPageRemember, remember); }
    void OnOK() override { ++applied; }
};

class MfcPropertySheet : public testing::Test {
protected:
    MfcPropertySheet() : sheet("Preferences") {
        sheet.AddPage(&names);
        sheet.AddPage(&options);
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    }
    static void Press(CPropertySheet& s, WPARAM button) {
        PropSheet_PressButton(s.m_hWnd, button);
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }

    CNamePage names;
    COptionsPage options;
    CPropertySheet sheet;
};

TEST_F(MfcPropertySheet, OkTakesTheEditsOfThePagesShown) {
    names.name = "alpha";
    options.remember = 1;
    std::string shown;
    bool sheetBound = false, remembered = false;
    names.probe = [&](CNamePage& page) {
        sheetBound = page.GetSheet() == &sheet && sheet.GetActivePage() == &page;
        shown = Text(page.m_hWnd, kPageName);
        ::SetDlgItemTextA(page.m_hWnd, kPageName, "beta");
        EXPECT_TRUE(sheet.SetActivePage(1));
        EXPECT_EQ(names.name, "beta");  // taken when the page was left
        remembered = ::IsDlgButtonChecked(options.m_hWnd, kPageRemember) == BST_CHECKED;
        ::SendDlgItemMessageA(options.m_hWnd, kPageRemember, BM_CLICK, 0, 0);
        // Back to the first page: its field goes to its controls again.
        names.name = "gamma";
        EXPECT_TRUE(sheet.SetActivePage(0));
        EXPECT_EQ(Text(page.m_hWnd, kPageName), "gamma");
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_TRUE(names.boundAtInit);
    EXPECT_TRUE(sheetBound);
    EXPECT_EQ(shown, "alpha");
    EXPECT_TRUE(remembered);
    EXPECT_EQ(names.name, "gamma");
    EXPECT_EQ(options.remember, 0);  // taken when the second page was left
    EXPECT_EQ(options.applied, 1);
    EXPECT_EQ(names.resets, 0);
    EXPECT_EQ(sheet.m_hWnd, nullptr);
}

TEST_F(MfcPropertySheet, APageWithAnInvalidFieldKeepsTheSheetAndCancelResetsIt) {
    names.name = "alpha";
    int activeAfterRefusal = -1;
    bool stillOpen = false;
    names.probe = [&](CNamePage& page) {
        EXPECT_EQ(Text(page.m_hWnd, kPageName), "alpha");
        ::SetDlgItemTextA(page.m_hWnd, kPageName, "");
        EXPECT_FALSE(sheet.SetActivePage(1));
        activeAfterRefusal = sheet.GetActiveIndex();
        Press(sheet, PSBTN_OK);
        stillOpen = sheet.GetActivePage() == &page;
        ::SetDlgItemTextA(page.m_hWnd, kPageName, "beta");
        PropSheet_PressButton(sheet.m_hWnd, PSBTN_CANCEL);
    };
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(activeAfterRefusal, 0);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(names.resets, 1);
    EXPECT_EQ(options.applied, 0);  // never shown: never applied
    EXPECT_EQ(names.name, "");      // what the refused leave took
}

}  // namespace
