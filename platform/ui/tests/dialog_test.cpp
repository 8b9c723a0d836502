// The dialog manager: templates, WM_INITDIALOG's focus rule, the keyboard interface over injected
// keys, the default button, modal loops (nested, and on a thread other than the owner's), the
// dialog procedure's result rules, and a snapshot of a dialog against its golden image.
#include <atomic>
#include <tuple>
#include <utility>

#include "platform/ui/dialog_template.h"
#include "platform/ui/screen.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/dialog_test_support.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace zeq::ui::test {
namespace {

TEST(DialogTemplate, ParsesTheTextFormatAndRefusesWhatIsMalformed) {
    const auto t = ParseDialogTemplate(
        "# comment\r\n"
        "DIALOG 1, 2, 30, 40\n"
        "STYLE WS_POPUP | WS_CAPTION | NOT WS_CAPTION | 0x10\n"
        "CAPTION \"A \\\"b\\\"\"\n"
        "FONT 8, \"MS Sans Serif\", 700, 1\n"
        "CONTROL \"&Go\", IDOK, \"Button\", BS_DEFPUSHBUTTON | NOT WS_VISIBLE, 3, 4, 5, 6, "
        "WS_EX_STATICEDGE\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->style, WS_POPUP | 0x10u);
    EXPECT_EQ(t->caption, "A \"b\"");
    EXPECT_EQ(t->pointSize, 8);
    EXPECT_EQ(t->weight, 700);
    EXPECT_TRUE(t->italic);
    ASSERT_EQ(t->items.size(), 1u);
    EXPECT_EQ(t->items[0].id, IDOK);
    EXPECT_EQ(t->items[0].style, WS_CHILD | BS_DEFPUSHBUTTON);  // visible unless NOT WS_VISIBLE
    EXPECT_EQ(t->items[0].exStyle, WS_EX_STATICEDGE);
    EXPECT_EQ(t->items[0].units.right, 8);

    for (const char* bad : {
             "STYLE WS_POPUP\n",                                    // no DIALOG line
             "DIALOG 0, 0, -1, 10\n",                               // negative size
             "DIALOG 0, 0, 10, 10 extra\n",                         // trailing words
             "DIALOG 2147483647, 0, 10, 10\n",                      // beyond 16 bits
             "DIALOG 0, 0, 10, 10\nSTYLE WS_NOSUCHSTYLE\n",          // unknown name
             "DIALOG 0, 0, 10, 10\nCAPTION \"open\n",                // unterminated text
             "DIALOG 0, 0, 10, 10\nCONTROL \"\", 1, \"\", 0, 0, 0, 1, 1\n",  // no class
             "DIALOG 0, 0, 10, 10\nFONT 0, \"x\"\n",                 // no size
         }) {
        EXPECT_FALSE(ParseDialogTemplate(bad)) << bad;
    }
}

TEST(DialogTemplate, DialogUnitsComeFromTheFontsFixedBaseUnits) {
    DialogTemplate t;
    t.hasFont = true;
    t.pointSize = 8;
    const SIZE base = DialogBaseUnits(t);
    EXPECT_EQ(base.cx, 6);
    EXPECT_EQ(base.cy, 13);
    // Place and size are each rounded: x 7 -> 10.5 -> 11, width 50 -> 75, y 9 -> 14.6 -> 15.
    const RECT r = DialogUnitsToPixels(RECT{7, 9, 57, 23}, base);
    EXPECT_EQ(r.left, 11);
    EXPECT_EQ(r.top, 15);
    EXPECT_EQ(r.right - r.left, 75);
    EXPECT_EQ(r.bottom - r.top, 23);
}

TEST_F(Dialogs, InitDialogGetsTheParameterAndItsAnswerDecidesTheFocus) {
    HWND firstSeen = nullptr;
    LPARAM paramSeen = 0;
    m_log.handlers[WM_INITDIALOG] = [&](HWND, WPARAM wParam, LPARAM lParam) -> INT_PTR {
        firstSeen = reinterpret_cast<HWND>(wParam);
        paramSeen = lParam;
        return TRUE;
    };
    ASSERT_TRUE(Open(100, 77));
    EXPECT_EQ(paramSeen, 77);
    EXPECT_EQ(firstSeen, GetDlgItem(m_dialog, 201));
    EXPECT_EQ(FocusId(), 201);  // the first visible, enabled tab stop
    EXPECT_EQ(FindWindowExA(nullptr, nullptr, "#32770", nullptr), m_dialog);
    EXPECT_EQ(FindWindowExA(nullptr, nullptr, MAKEINTATOM(32770), nullptr), m_dialog);
    DestroyWindow(m_dialog);

    // FALSE: the focus stays where the procedure put it.
    m_log.handlers[WM_INITDIALOG] = [](HWND dialog, WPARAM, LPARAM) -> INT_PTR {
        SetFocus(GetDlgItem(dialog, IDCANCEL));
        return FALSE;
    };
    ASSERT_TRUE(Open());
    EXPECT_EQ(FocusId(), IDCANCEL);
}

TEST_F(Dialogs, TabAndArrowsMoveOverVisibleEnabledControls) {
    ASSERT_TRUE(Open());
    ASSERT_EQ(FocusId(), 201);
    struct Step {
        BYTE key;
        bool shift;
        int focus;
    };
    // The hidden (205) and disabled (206) tab stops are passed over; Tab wraps; the arrows move
    // within the radio group and click the automatic radio button they reach.
    for (const Step& s : {Step{VK_TAB, false, 204}, Step{VK_TAB, false, IDOK},
                          Step{VK_TAB, false, IDCANCEL}, Step{VK_TAB, false, 201},
                          Step{VK_TAB, true, IDCANCEL}, Step{VK_TAB, true, IDOK},
                          Step{VK_TAB, true, 204}, Step{VK_TAB, true, 201},
                          Step{VK_DOWN, false, 202}, Step{VK_DOWN, false, 203},
                          Step{VK_DOWN, false, 201}, Step{VK_UP, false, 203}}) {
        Press(s.key, s.shift);
        EXPECT_EQ(FocusId(), s.focus) << "key " << int(s.key) << " shift " << s.shift;
    }
    EXPECT_EQ(IsDlgButtonChecked(m_dialog, 203), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(m_dialog, 201), BST_UNCHECKED);
    // Tab characters never reach the controls.
    for (const auto& [message, wParam] : m_log.got) {
        EXPECT_FALSE(message == WM_CHAR && wParam == '\t');
    }
}

// Tab from a window inside a control (a combo box's edit) goes on from that control.
TEST_F(Dialogs, TabFromAWindowInsideAControlGoesOnFromTheControl) {
    ASSERT_TRUE(Open());
    const HWND inner = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 20, 10,
                                       GetDlgItem(m_dialog, 204), nullptr, nullptr, nullptr);
    ASSERT_TRUE(inner);
    EXPECT_EQ(GetNextDlgTabItem(m_dialog, inner, FALSE), GetDlgItem(m_dialog, IDOK));
    EXPECT_EQ(GetNextDlgTabItem(m_dialog, inner, TRUE), GetDlgItem(m_dialog, 201));
    SendMessageA(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(inner), TRUE);
    PumpDialog();
    Press(VK_TAB, false);
    EXPECT_EQ(FocusId(), IDOK);
}

TEST_F(Dialogs, EnterGoesToTheFocusedOrDefaultButtonAndEscapeCancels) {
    ASSERT_TRUE(Open());
    struct Case {
        int focus;
        BYTE key;
        std::vector<int> commands;
    };
    for (const Case& c : {Case{204, VK_RETURN, {IDOK}},           // the default button
                          Case{IDCANCEL, VK_RETURN, {IDCANCEL}},  // the focused push button
                          Case{204, VK_ESCAPE, {IDCANCEL}},
                          Case{204, VK_SPACE, {204}}}) {  // the check box's own key
        SendMessageA(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(m_dialog, c.focus)),
                     TRUE);
        PumpDialog();
        m_log.got.clear();
        Press(c.key);
        EXPECT_EQ(m_log.Commands(), c.commands) << "focus " << c.focus << " key " << int(c.key);
    }
    // The focused push button looks like the default one meanwhile, and OK gets its look back.
    SendMessageA(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(m_dialog, IDCANCEL)),
                 TRUE);
    EXPECT_EQ(GetWindowLongPtrA(GetDlgItem(m_dialog, IDCANCEL), GWL_STYLE) & BS_TYPEMASK,
              BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongPtrA(GetDlgItem(m_dialog, IDOK), GWL_STYLE) & BS_TYPEMASK,
              BS_PUSHBUTTON);
    SendMessageA(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(m_dialog, 204)), TRUE);
    EXPECT_EQ(GetWindowLongPtrA(GetDlgItem(m_dialog, IDOK), GWL_STYLE) & BS_TYPEMASK,
              BS_DEFPUSHBUTTON);

    // A new default button takes Enter; a disabled default button takes nothing.
    EXPECT_EQ(SendMessageA(m_dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    SendMessageA(m_dialog, DM_SETDEFID, 206, 0);
    EnableWindow(GetDlgItem(m_dialog, 206), TRUE);
    m_log.got.clear();
    Press(VK_RETURN);
    EXPECT_EQ(m_log.Commands(), std::vector<int>{206});
    EnableWindow(GetDlgItem(m_dialog, 206), FALSE);
    m_log.got.clear();
    Press(VK_RETURN);
    EXPECT_TRUE(m_log.Commands().empty());
    // No default button at all: Enter stands for IDOK.
    SendMessageA(m_dialog, DM_SETDEFID, 0, 0);
    EXPECT_EQ(SendMessageA(m_dialog, DM_GETDEFID, 0, 0), 0);
    m_log.got.clear();
    Press(VK_RETURN);
    EXPECT_EQ(m_log.Commands(), std::vector<int>{IDOK});
}

// A hidden dialog that brings itself to the foreground as it is shown (from its WM_SHOWWINDOW, as
// a window a menu command opens does) has a focused control once it shows, so Escape cancels it;
// without one its keys were system keys no dialog takes.
TEST_F(Dialogs, ADialogActivatedAsItIsShownTakesItsFocusAndEscape) {
    const HWND owner = MakeAt(300, 300, 200, 100, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE);
    SetForegroundWindow(owner);
    m_log.handlers[WM_SHOWWINDOW] = [](HWND dialog, WPARAM shown, LPARAM) -> INT_PTR {
        if (shown) {
            SetForegroundWindow(dialog);
        }
        return FALSE;
    };
    m_dialog = CreateDialogParamA(Module(), MAKEINTRESOURCEA(100), owner, TestDialogProc, 0);
    ASSERT_NE(m_dialog, nullptr);
    ShowWindow(m_dialog, SW_HIDE);
    PumpDialog();
    SetForegroundWindow(owner);
    ShowWindow(m_dialog, SW_SHOW);
    PumpDialog();
    EXPECT_EQ(GetForegroundWindow(), m_dialog);
    EXPECT_EQ(FocusId(), 201);
    m_log.got.clear();
    Press(VK_ESCAPE);
    EXPECT_EQ(m_log.Commands(), std::vector<int>{IDCANCEL});
}

// A top-level dialog lies wholly on the work area: a template at 0, 0 puts the client area at
// the corner, and the frame with its caption is moved on; so is one that would pass the far
// edges from its owner. The client area stays where the template puts it when there is room.
TEST_F(Dialogs, ATopLevelDialogIsPlacedWhollyOnTheWorkArea) {
    const RECT area = WorkArea();
    // The window's rectangle and its client area's corner on the screen.
    const auto placed = [&](HWND owner) {
        const HWND dialog =
            CreateDialogParamA(Module(), MAKEINTRESOURCEA(101), owner, TestDialogProc, 0);
        RECT r{};
        GetWindowRect(dialog, &r);
        POINT client{};
        ClientToScreen(dialog, &client);
        DestroyWindow(dialog);
        return std::pair{r, client};
    };
    auto [r, client] = placed(nullptr);
    EXPECT_EQ(r.left, area.left);
    EXPECT_EQ(r.top, area.top);
    std::tie(r, client) =
        placed(MakeAt(area.right - 20, area.bottom - 20, 10, 10, WS_POPUP | WS_VISIBLE));
    EXPECT_EQ(r.right, area.right);
    EXPECT_EQ(r.bottom, area.bottom);
    std::tie(r, client) = placed(MakeAt(100, 100, 10, 10, WS_POPUP | WS_VISIBLE));
    EXPECT_EQ(client.x, 100);
    EXPECT_EQ(client.y, 100);
    EXPECT_LT(r.top, 100) << "the caption above the client area";
}

TEST_F(Dialogs, TheMessageFilterHookSeesDialogKeysFirstAndMayTakeThem) {
    static std::vector<int> codes;
    codes.clear();
    HHOOK hook = SetWindowsHookExA(
        WH_MSGFILTER,
        [](int code, WPARAM, LPARAM lParam) -> LRESULT {
            codes.push_back(code);
            const auto* msg = reinterpret_cast<const MSG*>(lParam);
            return msg->message == WM_KEYDOWN && msg->wParam == VK_TAB;  // takes Tab
        },
        nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);
    ASSERT_TRUE(Open());
    Press(VK_TAB);
    EXPECT_EQ(FocusId(), 201);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), MSGF_DIALOGBOX);
    UnhookWindowsHookEx(hook);
    Press(VK_TAB);
    EXPECT_EQ(FocusId(), 204);
}

TEST_F(Dialogs, F1AsksForHelpAboutTheFocusedControl) {
    int helpId = 0;
    HWND helpItem = nullptr;
    m_log.handlers[WM_HELP] = [&](HWND, WPARAM, LPARAM lParam) -> INT_PTR {
        const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
        helpId = info->iCtrlId;
        helpItem = static_cast<HWND>(info->hItemHandle);
        return TRUE;
    };
    ASSERT_TRUE(Open());
    Press(VK_TAB);
    Press(VK_F1);
    EXPECT_EQ(helpId, 204);
    EXPECT_EQ(helpItem, GetDlgItem(m_dialog, 204));
}

TEST_F(Dialogs, TheProceduresAnswerIsTheResultOnlyForTheMessagesThatSaySo) {
    HBRUSH brush = GetSysColorBrush(COLOR_INFOBK);
    m_log.handlers[WM_NOTIFY] = [](HWND dialog, WPARAM wParam, LPARAM) -> INT_PTR {
        if (wParam == 1) {
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 55);
            return TRUE;
        }
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 66);
        return FALSE;  // not handled: the message result is not taken
    };
    m_log.handlers[WM_CTLCOLORSTATIC] = [&](HWND, WPARAM, LPARAM) -> INT_PTR {
        return reinterpret_cast<INT_PTR>(brush);
    };
    m_log.handlers[WM_APP] = [](HWND dialog, WPARAM, LPARAM) -> INT_PTR {
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 9);
        return TRUE;
    };
    ASSERT_TRUE(Open());
    NMHDR header{GetDlgItem(m_dialog, 204), 204, 0};
    EXPECT_EQ(SendMessageA(m_dialog, WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&header)), 55);
    EXPECT_EQ(SendMessageA(m_dialog, WM_NOTIFY, 2, reinterpret_cast<LPARAM>(&header)), 0);
    EXPECT_EQ(SendMessageA(m_dialog, WM_CTLCOLORSTATIC, 0, 0), reinterpret_cast<LRESULT>(brush));
    EXPECT_EQ(SendMessageA(m_dialog, WM_APP, 0, 0), 9);
    // Left to the default: the face colour for the dialog.
    m_log.handlers.clear();
    HDC dc = GetDC(m_dialog);
    EXPECT_EQ(SendMessageA(m_dialog, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), 0),
              reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_3DFACE)));
    ReleaseDC(m_dialog, dc);
}

TEST_F(Dialogs, ItemCallsAndEnumeration) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(SetDlgItemTextA(m_dialog, 204, "Keep"));
    char text[8]{};
    EXPECT_EQ(GetDlgItemTextA(m_dialog, 204, text, sizeof text), 4u);
    EXPECT_STREQ(text, "Keep");
    EXPECT_EQ(GetDlgItemTextA(m_dialog, 999, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(CheckDlgButton(m_dialog, 999, BST_CHECKED));
    EXPECT_TRUE(CheckDlgButton(m_dialog, 204, BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(m_dialog, 204), BST_CHECKED);
    EXPECT_EQ(SendDlgItemMessageA(m_dialog, 204, BM_GETCHECK, 0, 0), BST_CHECKED);

    struct Number {
        const char* text;
        BOOL isSigned;
        UINT value;
        BOOL translated;
    };
    for (const Number& n : {Number{"42", FALSE, 42, TRUE}, Number{" -7 ", TRUE, UINT(-7), TRUE},
                            Number{"-7", FALSE, 0, FALSE}, Number{"4294967295", FALSE, 0xFFFFFFFF, TRUE},
                            Number{"4294967296", FALSE, 0, FALSE}, Number{"2147483648", TRUE, 0, FALSE},
                            Number{"-2147483648", TRUE, 0x80000000, TRUE}, Number{"12a", FALSE, 0, FALSE},
                            Number{"", FALSE, 0, FALSE}}) {
        SetDlgItemTextA(m_dialog, 204, n.text);
        BOOL translated = -1;
        EXPECT_EQ(GetDlgItemInt(m_dialog, 204, &translated, n.isSigned), n.value) << n.text;
        EXPECT_EQ(translated, n.translated) << n.text;
    }

    std::vector<int> ids;
    auto collect = [](HWND w, LPARAM p) -> BOOL {
        auto* out = reinterpret_cast<std::vector<int>*>(p);
        out->push_back(GetDlgCtrlID(w));
        return out->size() < 3;
    };
    EXPECT_FALSE(EnumChildWindows(m_dialog, collect, reinterpret_cast<LPARAM>(&ids)));
    EXPECT_EQ(ids, (std::vector<int>{-1, 201, 202}));  // z-order: the template's order
}

TEST_F(Dialogs, AModalDialogDisablesItsOwnerAndNestsInAnother) {
    HWND owner = MakeAt(0, 0, 300, 200, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE);
    PumpPending();
    std::vector<std::string> seen;
    m_log.handlers[WM_INITDIALOG] = [&](HWND dialog, WPARAM, LPARAM param) -> INT_PTR {
        seen.push_back(std::string("init ") + std::to_string(param) + " owner " +
                       (IsWindowEnabled(GetWindow(dialog, GW_OWNER)) ? "on" : "off"));
        PostMessageA(dialog, WM_APP, 0, param);
        return TRUE;
    };
    m_log.handlers[WM_APP] = [&](HWND dialog, WPARAM, LPARAM param) -> INT_PTR {
        if (param == 1) {  // the outer dialog runs the inner one and ends with its result + 1
            const INT_PTR inner = DialogBoxParamA(Module(), MAKEINTRESOURCEA(101), dialog,
                                                  TestDialogProc, 2);
            seen.push_back("inner gave " + std::to_string(inner) + ", outer " +
                           (IsWindowEnabled(dialog) ? "on" : "off"));
            EndDialog(dialog, inner + 1);
        } else {
            EndDialog(dialog, 41);
        }
        return TRUE;
    };
    EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(101), owner, TestDialogProc, 1), 42);
    EXPECT_EQ(seen, (std::vector<std::string>{"init 1 owner off", "init 2 owner off",
                                              "inner gave 41, outer on"}));
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(FindWindowExA(nullptr, nullptr, "#32770", nullptr), nullptr);  // both destroyed
    EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(999), owner, TestDialogProc, 0), -1);
}

TEST_F(Dialogs, AModalDialogOnAnotherThreadDisablesItsOwnerThroughTheOwnersThread) {
    HWND owner = MakeAt(0, 0, 300, 200, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE);
    PumpPending();
    Recorder::Get().Reset();
    std::atomic<bool> ownerWasEnabled{true};
    m_log.handlers[WM_INITDIALOG] = [&](HWND dialog, WPARAM, LPARAM) -> INT_PTR {
        ownerWasEnabled = IsWindowEnabled(GetWindow(dialog, GW_OWNER)) != FALSE;
        EndDialog(dialog, 5);
        return TRUE;
    };
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<INT_PTR> result{0};
    std::thread reader([&] {
        result = DialogBoxParamA(Module(), MAKEINTRESOURCEA(101), owner, TestDialogProc, 0);
        SetEvent(done);
    });
    // The owner's thread goes on with its own messages (and the sends it gets) meanwhile.
    while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        PumpPending();
    }
    reader.join();
    CloseHandle(done);
    EXPECT_EQ(result, 5);
    EXPECT_FALSE(ownerWasEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    std::vector<Received> enables;
    for (const Received& r : Recorder::Get().Log()) {
        if (r.window == owner && r.message == WM_ENABLE) {
            enables.push_back(r);
        }
    }
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_EQ(enables[0].wParam, FALSE);
    EXPECT_EQ(enables[1].wParam, TRUE);
    EXPECT_EQ(enables[0].thread, GetCurrentThreadId());  // the change ran on the owner's thread
}

TEST_F(Dialogs, SnapshotOfTheKeyboardDialogMatchesItsGoldenImage) {
    ASSERT_TRUE(Open());
    CheckDlgButton(m_dialog, 202, BST_CHECKED);
    CheckDlgButton(m_dialog, 204, BST_CHECKED);
    PumpDialog();
    TempFolder dir;
    const std::string shot = (dir.Path() / "dialog.png").string();
    ASSERT_TRUE(SaveWindowPng(m_dialog, shot));
    ExpectGolden(shot, "keyboard_dialog.png");
}

}  // namespace
}  // namespace zeq::ui::test
