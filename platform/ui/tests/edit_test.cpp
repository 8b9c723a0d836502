// The edit control in a dialog, driven by injected keys and clicks: typing over the selection,
// the limit, caret moves and selection with Shift, password, read-only and number edits, and a
// multi-line edit that takes Enter.
#include <cctype>

#include "platform/ui/screen.h"
#include "platform/ui/tests/dialog_test_support.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace zeq::ui::test {
namespace {

class EditTest : public Dialogs {
protected:
    void SetUp() override {
        Dialogs::SetUp();
        ClearBeeps();
        ASSERT_TRUE(Open(102));
    }
    std::string TextOf(int id) const {
        char text[64]{};
        GetDlgItemTextA(m_dialog, id, text, sizeof text);
        return text;
    }
    std::pair<DWORD, DWORD> Selection(int id) const {
        DWORD start = 0;
        DWORD end = 0;
        SendDlgItemMessageA(m_dialog, id, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                            reinterpret_cast<LPARAM>(&end));
        return {start, end};
    }
    void Type(const std::string& keys) {
        for (char c : keys) {
            const bool upper = std::isupper(static_cast<unsigned char>(c));
            Press(static_cast<BYTE>(std::toupper(static_cast<unsigned char>(c))), upper);
        }
    }
    void FocusOn(int id) {
        SendMessageA(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(m_dialog, id)), TRUE);
        PumpDialog();
    }
};

TEST_F(EditTest, TypingReplacesTheSelectionTheDialogSelectedAndNotifiesEachChange) {
    ASSERT_EQ(GetDlgCtrlID(GetFocus()), 301);
    EXPECT_EQ(Selection(301), (std::pair<DWORD, DWORD>{0, 4}));  // all of "Name", as focus came
    m_log.got.clear();
    Type("Bob");
    EXPECT_EQ(TextOf(301), "Bob");
    EXPECT_EQ(m_log.Commands(EN_CHANGE), (std::vector<int>{301, 301, 301}));
    EXPECT_TRUE(SendDlgItemMessageA(m_dialog, 301, EM_GETMODIFY, 0, 0));

    // Caret moves, selection with Shift, deletion both ways.
    struct Step {
        BYTE key;
        bool shift;
        std::string text;
        std::pair<DWORD, DWORD> selection;
    };
    for (const Step& s : {Step{VK_HOME, false, "Bob", {0, 0}}, Step{VK_RIGHT, true, "Bob", {0, 1}},
                          Step{VK_DELETE, false, "ob", {0, 0}}, Step{VK_END, false, "ob", {2, 2}},
                          Step{VK_BACK, false, "o", {1, 1}}, Step{VK_LEFT, false, "o", {0, 0}},
                          Step{VK_BACK, false, "o", {0, 0}}}) {
        Press(s.key, s.shift);
        EXPECT_EQ(TextOf(301), s.text) << int(s.key);
        EXPECT_EQ(Selection(301), s.selection) << int(s.key);
    }

    // The limit cuts what is typed and says so.
    SendDlgItemMessageA(m_dialog, 301, EM_LIMITTEXT, 3, 0);
    m_log.got.clear();
    Type("abc");
    EXPECT_EQ(TextOf(301), "abo");
    EXPECT_EQ(m_log.Commands(EN_MAXTEXT), std::vector<int>{301});
    SendDlgItemMessageA(m_dialog, 301, EM_SETSEL, 1, -1);
    SendDlgItemMessageA(m_dialog, 301, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("xyz"));
    EXPECT_EQ(TextOf(301), "axy");
    // EM_SETSEL with -1 as the start takes the selection away.
    SendDlgItemMessageA(m_dialog, 301, EM_SETSEL, 0, 2);
    SendDlgItemMessageA(m_dialog, 301, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(Selection(301), (std::pair<DWORD, DWORD>{2, 2}));
}

TEST_F(EditTest, PasswordReadOnlyAndNumberEditsKeepToTheirKind) {
    FocusOn(302);
    Type("Secret");
    EXPECT_EQ(TextOf(302), "Secret");  // the text itself, though stars are shown
    EXPECT_EQ(SendDlgItemMessageA(m_dialog, 302, EM_GETPASSWORDCHAR, 0, 0), '*');

    FocusOn(303);
    Type("x");
    Press(VK_DELETE);
    EXPECT_EQ(TextOf(303), "fixed");
    int asked = 0;
    m_log.handlers[WM_CTLCOLORSTATIC] = [&](HWND, WPARAM, LPARAM lParam) -> INT_PTR {
        asked += reinterpret_cast<HWND>(lParam) == GetDlgItem(m_dialog, 303);
        return 0;
    };
    RedrawWindow(GetDlgItem(m_dialog, 303), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_GT(asked, 0);  // a read-only edit is coloured as a static

    FocusOn(304);
    ClearBeeps();
    Type("4a2");
    EXPECT_EQ(TextOf(304), "42");
    EXPECT_EQ(Beeps(), std::vector<UINT>{MB_OK});
    BOOL translated = FALSE;
    EXPECT_EQ(GetDlgItemInt(m_dialog, 304, &translated, FALSE), 42u);
    EXPECT_TRUE(translated);
}

TEST_F(EditTest, AMultiLineEditTakesEnterAndMovesBetweenLines) {
    FocusOn(305);
    m_log.got.clear();
    Type("ab");
    Press(VK_RETURN);
    Type("c");
    EXPECT_TRUE(m_log.Commands().empty());  // Enter stayed in the edit
    EXPECT_EQ(TextOf(305), "ab\r\nc");
    EXPECT_EQ(SendDlgItemMessageA(m_dialog, 305, EM_GETLINECOUNT, 0, 0), 2);
    EXPECT_EQ(SendDlgItemMessageA(m_dialog, 305, EM_LINEINDEX, 1, 0), 4);
    Press(VK_UP);
    EXPECT_EQ(Selection(305), (std::pair<DWORD, DWORD>{1, 1}));  // same column, line above
    EXPECT_EQ(SendDlgItemMessageA(m_dialog, 305, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0), 0);
    Press(VK_END);
    Press(VK_RIGHT);  // over the line break at once
    EXPECT_EQ(Selection(305), (std::pair<DWORD, DWORD>{4, 4}));
    Press(VK_BACK);
    EXPECT_EQ(TextOf(305), "abc");
    // Enter in a single-line edit goes to the dialog's default button.
    FocusOn(301);
    m_log.got.clear();
    Press(VK_RETURN);
    EXPECT_EQ(m_log.Commands(), std::vector<int>{IDOK});
}

// The starts of the lines of an edit, from EM_GETLINECOUNT and EM_LINEINDEX.
std::vector<LRESULT> LineStartsOf(HWND edit) {
    std::vector<LRESULT> starts;
    const LRESULT count = SendMessageA(edit, EM_GETLINECOUNT, 0, 0);
    for (LRESULT line = 0; line < count; ++line) {
        starts.push_back(SendMessageA(edit, EM_LINEINDEX, static_cast<WPARAM>(line), 0));
    }
    return starts;
}

TEST_F(EditTest, AMultiLineEditWrapsAtSpacesUnlessItScrollsSideways) {
    const HWND edit = GetDlgItem(m_dialog, 305);
    const std::string words = "one two three four five six seven eight nine ten eleven twelve";
    SetWindowTextA(edit, words.c_str());
    const std::vector<LRESULT> starts = LineStartsOf(edit);
    ASSERT_GT(starts.size(), 2u);
    for (size_t i = 1; i < starts.size(); ++i) {
        const auto at = static_cast<size_t>(starts[i]);
        EXPECT_EQ(words[at - 1], ' ') << at;  // each wrapped line starts a word
        EXPECT_NE(words[at], ' ') << at;
    }
    // A word longer than the width is cut; a CR LF still ends its line.
    SetWindowTextA(edit, (std::string(60, 'x') + "\r\nab").c_str());
    const std::vector<LRESULT> cut = LineStartsOf(edit);
    ASSERT_GT(cut.size(), 2u);
    EXPECT_EQ(cut.back(), 62);
    EXPECT_LT(cut[1], 60);
    // The caret follows the wrapped lines.
    SendMessageA(edit, EM_SETSEL, 61, 61);
    EXPECT_EQ(SendMessageA(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0),
              static_cast<LRESULT>(cut.size()) - 2);

    SetWindowLongPtrA(edit, GWL_STYLE, GetWindowLongPtrA(edit, GWL_STYLE) | ES_AUTOHSCROLL);
    SetWindowTextA(edit, words.c_str());
    EXPECT_EQ(SendMessageA(edit, EM_GETLINECOUNT, 0, 0), 1);
}

TEST_F(EditTest, AClickPutsTheCaretAndADragSelects) {
    HWND edit = GetDlgItem(m_dialog, 301);
    RECT r{};
    GetWindowRect(edit, &r);
    const int y = (r.top + r.bottom) / 2;
    InjectClick(r.right - 3, y);  // beyond the text: the end
    PumpDialog();
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(Selection(301), (std::pair<DWORD, DWORD>{4, 4}));
    InjectMouseMove(r.left + 1, y);
    InjectMouseButton(VK_LBUTTON, true);
    InjectMouseMove(r.right - 3, y);
    InjectMouseButton(VK_LBUTTON, false);
    PumpDialog();
    EXPECT_EQ(Selection(301), (std::pair<DWORD, DWORD>{0, 4}));
}

TEST_F(EditTest, SnapshotOfTheEditsMatchesItsGoldenImage) {
    Press(VK_END);
    Press(VK_LEFT, true);  // "e" selected
    SetDlgItemTextA(m_dialog, 302, "pin");
    SetDlgItemTextA(m_dialog, 304, "1234");
    SetDlgItemTextA(m_dialog, 305, "first line\r\nsecond");
    PumpDialog();
    TempFolder dir;
    const std::string shot = (dir.Path() / "edits.png").string();
    ASSERT_TRUE(SaveWindowPng(m_dialog, shot));
    ExpectGolden(shot, "edit_dialog.png");
}

}  // namespace
}  // namespace zeq::ui::test
