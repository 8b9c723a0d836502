// The dialog with every control, from its template: driven by injected mouse and keys, each
// control ends in the state the input gave it, and the whole dialog matches its golden image.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/richedit.h"
#include "platform/ui/screen.h"
#include "platform/ui/tests/dialog_test_support.h"
#include "platform/ui/tests/gdi_test_support.h"
#include "platform/win32/dll.h"

namespace zeq::ui::test {
namespace {

class AllControlsTest : public Dialogs {
protected:
    void SetUp() override {
        Dialogs::SetUp();
        INITCOMMONCONTROLSEX init{sizeof init, ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS | ICC_ANIMATE_CLASS |
                                                   ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        m_richEdit = LoadLibraryA("RICHED32.DLL");
        ASSERT_TRUE(m_richEdit);
        ASSERT_TRUE(Open(105));
        Fill();
        PumpDialog();
    }
    void TearDown() override {
        Dialogs::TearDown();
        FreeLibrary(m_richEdit);
    }
    HWND Item(int id) const { return GetDlgItem(m_dialog, id); }
    LRESULT Send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return SendDlgItemMessageA(m_dialog, id, message, wParam, lParam);
    }
    // A click at a point of a control's window, and the messages it makes handled.
    void ClickIn(int id, int dx, int dy) {
        RECT r{};
        GetWindowRect(Item(id), &r);
        InjectClick(r.left + dx, r.top + dy);
        PumpDialog();
        m_clock->AdvanceMs(1000);  // no double click with the next
        PumpDialog();
    }
    void Type(const std::string& keys) {
        for (const char key : keys) {
            Press(static_cast<BYTE>(key));
        }
    }

    void Fill() {
        // Three 16 x 15 pictures for the toolbar: red, green, blue.
        MemBitmap strip(48, 15, 32, RGB(192, 192, 192));
        const COLORREF colours[] = {RGB(200, 0, 0), RGB(0, 160, 0), RGB(0, 0, 200)};
        for (int i = 0; i < 3; ++i) {
            const RECT square{i * 16 + 3, 2, i * 16 + 13, 12};
            HBRUSH brush = CreateSolidBrush(colours[i]);
            FillRect(strip.Dc(), &square, brush);
            DeleteObject(brush);
        }
        TBADDBITMAP add{nullptr, reinterpret_cast<UINT_PTR>(strip.Bitmap())};
        Send(620, TB_SETBUTTONSIZE, 0, MAKELONG(22, 21));
        Send(620, TB_ADDBITMAP, 3, reinterpret_cast<LPARAM>(&add));
        const int ids[] = {701, 0, 702, 703};
        for (int i = 0, image = 0; i < 4; ++i) {
            TBBUTTON b{};
            b.idCommand = ids[i];
            b.iBitmap = ids[i] ? image++ : 0;
            b.fsState = TBSTATE_ENABLED;
            b.fsStyle = ids[i] == 0 ? TBSTYLE_SEP : ids[i] == 701 ? TBSTYLE_BUTTON : TBSTYLE_CHECKGROUP;
            Send(620, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&b));
        }
        for (const char* text : {"COM1", "COM2", "COM3", "COM4", "COM5"}) {
            Send(605, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        }
        for (const char* text : {"Headset", "Modem", "Printer"}) {
            Send(606, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
            Send(607, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        }
        Send(609, UDM_SETRANGE, 0, MAKELONG(10, 0));
        Send(609, UDM_SETPOS, 0, 0);
        Send(610, PBM_SETPOS, 40);
        Send(611, ACM_OPENA, reinterpret_cast<WPARAM>(Module()), reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(161)));
        FillList();
        FillTree();
        FillRichEdit();
    }
    void FillList() {
        for (const char* title : {"Name", "Address"}) {
            LVCOLUMNA column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH;
            column.pszText = const_cast<LPSTR>(title);
            column.cx = 130;
            Send(612, LVM_INSERTCOLUMNA, 9, reinterpret_cast<LPARAM>(&column));
        }
        const char* rows[][2] = {{"Headset", "00:11:22:33:44:55"}, {"Modem", "00:11:22:33:44:66"},
                                 {"Printer", "00:11:22:33:44:77"}};
        for (int i = 0; i < 3; ++i) {
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = const_cast<LPSTR>(rows[i][0]);
            Send(612, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
            item.iSubItem = 1;
            item.pszText = const_cast<LPSTR>(rows[i][1]);
            Send(612, LVM_SETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        }
        Send(612, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    }
    HTREEITEM AddNode(const char* text, HTREEITEM parent) {
        TVINSERTSTRUCTA insert{};
        insert.hParent = parent;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT;
        insert.item.pszText = const_cast<LPSTR>(text);
        return reinterpret_cast<HTREEITEM>(Send(613, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
    }
    void FillTree() {
        HTREEITEM home = AddNode("Home", TVI_ROOT);
        AddNode("Phone", home);
        m_headset = AddNode("Headset", home);
        HTREEITEM office = AddNode("Office", TVI_ROOT);
        AddNode("Printer", office);
        Send(613, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(home));
    }
    void FillRichEdit() {
        SetDlgItemTextA(m_dialog, 614, "Headset\r\nAddress\t00:11:22\r\nVersion\t2.1 with a long line that wraps");
        CHARFORMATA base{};
        base.cbSize = sizeof base;
        base.dwMask = CFM_FACE | CFM_SIZE | CFM_COLOR;
        base.yHeight = 170;
        std::snprintf(base.szFaceName, sizeof base.szFaceName, "Arial");
        Send(614, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&base));
        Send(614, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_3DFACE)));
        const int stop[] = {30};
        Send(614, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(stop));
        FINDTEXTEXA find{{0, -1}, "Headset", {}};
        ASSERT_EQ(Send(614, EM_FINDTEXTEX, FR_DOWN | FR_MATCHCASE, reinterpret_cast<LPARAM>(&find)), 0);
        Send(614, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&find.chrgText));
        CHARFORMATA heading{};
        heading.cbSize = sizeof heading;
        heading.dwMask = CFM_BOLD | CFM_COLOR;
        heading.dwEffects = CFE_BOLD;
        heading.crTextColor = RGB(0, 0, 160);
        Send(614, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&heading));
        CHARRANGE none{0, 0};
        Send(614, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&none));
    }

    HMODULE m_richEdit = nullptr;
    HTREEITEM m_headset = nullptr;
};

TEST_F(AllControlsTest, InputDrivesEachControlAndTheDialogMatchesItsGoldenImage) {
    ClickIn(601, 10, 5);  // the name
    Type("PHONE");
    ClickIn(602, 5, 8);     // Remember
    ClickIn(604, 5, 8);     // USB
    ClickIn(605, 10, 20);   // the second port
    ClickIn(609, 7, 3);     // up, twice
    ClickIn(609, 7, 3);
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    Send(612, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row));
    ClickIn(612, 30, (row.top + row.bottom) / 2 + 1);  // the list's third row (inside its border)
    ClickIn(613, 70, 42);   // the tree's "Headset"
    ClickIn(620, 6 + 30, 10);  // the toolbar's first check button
    ClickIn(606, 20, 8);    // the drop-down list opens; Down and Enter choose
    Press(VK_DOWN);
    Press(VK_RETURN);

    char text[32]{};
    GetDlgItemTextA(m_dialog, 601, text, sizeof text);
    EXPECT_STREQ(text, "phone");
    EXPECT_EQ(IsDlgButtonChecked(m_dialog, 602), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(m_dialog, 603), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(m_dialog, 604), BST_CHECKED);
    EXPECT_EQ(Send(605, LB_GETCURSEL), 1);
    EXPECT_EQ(LOWORD(Send(609, UDM_GETPOS)), 2);
    EXPECT_EQ(Send(612, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
    EXPECT_EQ(reinterpret_cast<HTREEITEM>(Send(613, TVM_GETNEXTITEM, TVGN_CARET, 0)), m_headset);
    EXPECT_TRUE(Send(620, TB_ISBUTTONCHECKED, 702));
    EXPECT_EQ(Send(606, CB_GETCURSEL), 0);
    EXPECT_EQ(m_log.Commands(BN_CLICKED), (std::vector<int>{602, 604, 702}));

    TempFolder dir;
    const std::string shot = (dir.Path() / "controls.png").string();
    ASSERT_TRUE(SaveWindowPng(m_dialog, shot));
    ExpectGolden(shot, "all_controls_dialog.png", 80);
}

}  // namespace
}  // namespace zeq::ui::test
