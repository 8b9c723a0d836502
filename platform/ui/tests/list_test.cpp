// List boxes and combo boxes in a dialog, driven by injected keys and clicks: selection and its
// notifications, item data, sorting, scrolling, the dropped list with the mouse and the keys,
// and a drop-down combo box's edit.
#include <algorithm>

#include "platform/ui/screen.h"
#include "platform/ui/tests/dialog_test_support.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace zeq::ui::test {
namespace {

class ListTest : public Dialogs {
protected:
    void SetUp() override {
        Dialogs::SetUp();
        ASSERT_TRUE(Open(103));
        for (int i = 0; i < 8; ++i) {
            const std::string drive = std::string("Drive ") + char('A' + i) + ":";
            const auto at = SendDlgItemMessageA(m_dialog, 401, LB_ADDSTRING, 0,
                                                reinterpret_cast<LPARAM>(drive.c_str()));
            SendDlgItemMessageA(m_dialog, 401, LB_SETITEMDATA, static_cast<WPARAM>(at), 100 + i);
        }
        for (const char* type : {"image", "audio", "video"}) {
            SendDlgItemMessageA(m_dialog, 402, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(type));
            const auto at =
                SendDlgItemMessageA(m_dialog, 403, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(type));
            SendDlgItemMessageA(m_dialog, 403, CB_SETITEMDATA, static_cast<WPARAM>(at), at + 7);
            SendDlgItemMessageA(m_dialog, 404, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(type));
        }
        PumpDialog();
        m_log.got.clear();
    }
    LRESULT Item(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendDlgItemMessageA(m_dialog, id, message, wParam, lParam);
    }
    POINT Center(const RECT& r) const { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    // The screen point in the middle of a list box's row.
    POINT Row(int id, int index) {
        RECT r{};
        Item(id, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        POINT p = Center(r);
        ClientToScreen(GetDlgItem(m_dialog, id), &p);
        return p;
    }
    std::string Text(int id) {
        char text[32]{};
        GetDlgItemTextA(m_dialog, id, text, sizeof text);
        return text;
    }
};

TEST_F(ListTest, AListBoxSelectsWithKeysAndClicksAndScrollsToTheSelection) {
    EXPECT_EQ(Item(401, LB_GETCOUNT), 8);
    EXPECT_EQ(Item(401, LB_GETCURSEL), LB_ERR);
    ASSERT_EQ(GetDlgCtrlID(GetFocus()), 401);
    Press(VK_DOWN);  // nothing selected yet: the first row
    Press(VK_DOWN);
    EXPECT_EQ(Item(401, LB_GETCURSEL), 1);
    EXPECT_EQ(Item(401, LB_GETITEMDATA, 1), 101);
    EXPECT_EQ(m_log.Commands(LBN_SELCHANGE), (std::vector<int>{401, 401}));
    Press(VK_END);
    EXPECT_EQ(Item(401, LB_GETCURSEL), 7);
    EXPECT_GT(Item(401, LB_GETTOPINDEX), 0);  // scrolled to show it
    Press('D');  // the next row starting with the letter, from the top again
    EXPECT_EQ(Item(401, LB_GETCURSEL), 0);
    EXPECT_EQ(Item(401, LB_GETTOPINDEX), 0);

    m_log.got.clear();
    const POINT third = Row(401, 3);
    InjectClick(third.x, third.y);
    InjectClick(third.x, third.y);  // within the double-click time and place
    PumpDialog();
    EXPECT_EQ(Item(401, LB_GETCURSEL), 3);
    EXPECT_EQ(m_log.Commands(LBN_DBLCLK), std::vector<int>{401});
    EXPECT_EQ(m_log.Commands(LBN_SELCHANGE), std::vector<int>{401});  // once: the same row

    // Deleting rows keeps the selection on its row; deleting the selected row clears it.
    EXPECT_EQ(Item(401, LB_DELETESTRING, 0), 7);
    EXPECT_EQ(Item(401, LB_GETCURSEL), 2);
    EXPECT_EQ(Item(401, LB_GETITEMDATA, 2), 103);
    EXPECT_EQ(Item(401, LB_DELETESTRING, 2), 6);
    EXPECT_EQ(Item(401, LB_GETCURSEL), LB_ERR);
    EXPECT_EQ(Item(401, LB_DELETESTRING, 9), LB_ERR);
    EXPECT_EQ(Item(401, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("drive f")), 3);
    EXPECT_EQ(Item(401, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("drive f")),
              LB_ERR);
    char text[16]{};
    EXPECT_EQ(Item(401, LB_GETTEXT, 3, reinterpret_cast<LPARAM>(text)), 8);
    EXPECT_STREQ(text, "Drive F:");
}

TEST_F(ListTest, AMultipleSelectionListBoxTogglesSortedRows) {
    char text[16]{};
    Item(402, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "audio");  // sorted
    for (int row : {0, 2, 0, 1}) {
        const POINT p = Row(402, row);
        InjectClick(p.x, p.y);
        m_clock->AdvanceMs(1000);  // no double clicks
    }
    PumpDialog();
    int rows[4]{};
    EXPECT_EQ(Item(402, LB_GETSELCOUNT), 2);
    EXPECT_EQ(Item(402, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(rows)), 2);
    EXPECT_EQ(rows[0], 1);
    EXPECT_EQ(rows[1], 2);
    EXPECT_EQ(Item(402, LB_SETCURSEL, 0), LB_ERR);
    Item(402, LB_SETSEL, FALSE, -1);
    EXPECT_EQ(Item(402, LB_GETSELCOUNT), 0);
}

TEST_F(ListTest, ADropDownListChoosesWithKeysWhetherDroppedOrNot) {
    SendMessageA(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(m_dialog, 403)), TRUE);
    PumpDialog();
    m_log.got.clear();
    Press(VK_DOWN);  // closed: the selection moves at once
    EXPECT_EQ(Item(403, CB_GETCURSEL), 0);
    EXPECT_EQ(Text(403), "image");  // in the order added
    EXPECT_EQ(m_log.Commands(CBN_SELCHANGE), std::vector<int>{403});

    m_log.got.clear();
    Press(VK_F4);
    EXPECT_TRUE(Item(403, CB_GETDROPPEDSTATE));
    Press(VK_DOWN);
    Press(VK_DOWN);
    EXPECT_EQ(Item(403, CB_GETCURSEL), 0);  // not chosen until Enter
    Press(VK_RETURN);                       // closes the list; the dialog does not get it
    EXPECT_FALSE(Item(403, CB_GETDROPPEDSTATE));
    EXPECT_EQ(Item(403, CB_GETCURSEL), 2);
    EXPECT_EQ(Item(403, CB_GETITEMDATA, 2), 9);
    EXPECT_EQ(m_log.Commands(), std::vector<int>{});
    for (WORD code : {CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}) {
        EXPECT_EQ(m_log.Commands(code), std::vector<int>{403}) << code;
    }

    m_log.got.clear();
    Press(VK_F4);
    Press(VK_UP);
    Press(VK_ESCAPE);  // cancelled: the selection stays
    EXPECT_EQ(Item(403, CB_GETCURSEL), 2);
    EXPECT_EQ(m_log.Commands(CBN_SELENDCANCEL), std::vector<int>{403});
    EXPECT_TRUE(m_log.Commands(CBN_SELCHANGE).empty());
}

TEST_F(ListTest, TheMouseDropsTheListAndAClickOnARowChoosesIt) {
    HWND combo = GetDlgItem(m_dialog, 403);
    RECT r{};
    GetWindowRect(combo, &r);
    InjectClick(r.right - 5, (r.top + r.bottom) / 2);
    PumpDialog();
    ASSERT_TRUE(Item(403, CB_GETDROPPEDSTATE));
    HWND list = FindWindowExA(nullptr, nullptr, "ComboLBox", nullptr);
    ASSERT_TRUE(list);
    RECT l{};
    GetWindowRect(list, &l);
    EXPECT_EQ(l.top, r.bottom);  // below the box
    const int row = static_cast<int>(Item(403, CB_GETITEMHEIGHT));
    InjectMouseMove(l.left + 10, l.top + 1 + row + row / 2);  // the second row
    InjectClick(l.left + 10, l.top + 1 + row + row / 2);
    PumpDialog();
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(Item(403, CB_GETCURSEL), 1);
    EXPECT_EQ(Text(403), "audio");

    // A click elsewhere closes the list without a choice.
    InjectClick(r.right - 5, (r.top + r.bottom) / 2);
    PumpDialog();
    ASSERT_TRUE(Item(403, CB_GETDROPPEDSTATE));
    InjectClick(5, 700);
    PumpDialog();
    EXPECT_FALSE(Item(403, CB_GETDROPPEDSTATE));
    EXPECT_EQ(Item(403, CB_GETCURSEL), 1);
}

TEST_F(ListTest, ADropDownComboBoxTellsOfTypingButNotOfItsOwnChanges) {
    SendMessageA(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(m_dialog, 404)), TRUE);
    PumpDialog();
    // CBN_EDITCHANGE shares its code with LBN_KILLFOCUS: only the combo box's count.
    auto editChanges = [&] {
        const std::vector<int> ids = m_log.Commands(CBN_EDITCHANGE);
        return std::count(ids.begin(), ids.end(), 404);
    };
    Item(404, CB_SETCURSEL, 2);
    EXPECT_EQ(Text(404), "video");
    EXPECT_EQ(editChanges(), 0);
    SendMessageA(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(m_dialog, 404)), TRUE);
    PumpDialog();
    Press('X');
    EXPECT_EQ(Text(404), "x");  // typed over the selected text
    EXPECT_EQ(editChanges(), 1);
    EXPECT_EQ(Item(404, CB_GETCURSEL), 2);  // typing leaves the list's selection
}

TEST_F(ListTest, SnapshotOfTheListsMatchesItsGoldenImage) {
    Item(401, LB_SETCURSEL, 1);
    Item(402, LB_SETSEL, TRUE, 2);
    Item(403, CB_SETCURSEL, 0);
    SetDlgItemTextA(m_dialog, 404, "text/plain");
    PumpDialog();
    TempFolder dir;
    const std::string shot = (dir.Path() / "lists.png").string();
    ASSERT_TRUE(SaveWindowPng(m_dialog, shot));
    ExpectGolden(shot, "list_dialog.png");
}

}  // namespace
}  // namespace zeq::ui::test
