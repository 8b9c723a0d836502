// The tab control and the property sheet: selection as a user makes it (refusable) and as a
// program sets it, the pages' notifications in order, Apply's enabling, a page that will not be
// left, and the modal and modeless sheet's ends.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/prsht.h"
#include "platform/ui/tests/dialog_test_support.h"

namespace zeq::ui::test {
namespace {

// Drives the tab control and the property sheet with injected input and with messages, and checks
// what the program is told and what ends up selected. The first fixture puts a tab control in a
// plain parent that logs notification codes and can refuse a change. The second opens a sheet over
// pages whose procedure logs events in a script and answers from it, so a test arms an answer,
// acts, pumps messages and then takes the log. Taking empties the log, and one table of cases
// carries the selection from row to row, so the order of steps matters.
class TabControlTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        INITCOMMONCONTROLSEX init{sizeof init, ICC_TAB_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        m_parent = Make(nullptr, WS_POPUP | WS_VISIBLE);
        MoveWindow(m_parent, 100, 100, 300, 200, TRUE);
        m_tab = Keep(CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 300, 200,
                                     m_parent, reinterpret_cast<HMENU>(77), nullptr, nullptr));
        ASSERT_TRUE(m_tab);
        for (const char* text : {"General", "Folder", "Advanced"}) {
            TCITEMA item{};
            item.mask = TCIF_TEXT | TCIF_PARAM;
            item.pszText = const_cast<LPSTR>(text);
            item.lParam = 10 + Count();
            ASSERT_EQ(SendMessageA(m_tab, TCM_INSERTITEMA, Count(), reinterpret_cast<LPARAM>(&item)), Count() - 1);
        }
        // The tab control reports to its parent, and the recorder hands that message to this
        // lambda. The value returned is the parent's answer: nonzero to TCN_SELCHANGING refuses
        // the change, and other codes get 0.
        Recorder::Get().On(WM_NOTIFY, [this](HWND, WPARAM, LPARAM lParam) -> LRESULT {
            const auto* n = reinterpret_cast<const NMHDR*>(lParam);
            m_codes.push_back(n->code);
            return n->code == TCN_SELCHANGING ? m_refuse : 0;
        });
        SendMessageA(m_tab, TCM_SETCURSEL, 0, 0);
        PumpPending();
    }
    int Count() const { return static_cast<int>(SendMessageA(m_tab, TCM_GETITEMCOUNT, 0, 0)); }
    int Selected() const { return static_cast<int>(SendMessageA(m_tab, TCM_GETCURSEL, 0, 0)); }
    // A click in the middle of a tab.
    void ClickTab(int index) {
        // The tab's rectangle is in the control's client coordinates while the click goes to a
        // screen point, so the centre is converted first.
        RECT r{};
        ASSERT_TRUE(SendMessageA(m_tab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r)));
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(m_tab, &p);
        InjectClick(p.x, p.y);
        PumpPending();
    }

    HWND m_parent = nullptr;
    HWND m_tab = nullptr;
    std::vector<UINT> m_codes;
    LRESULT m_refuse = 0;
};

TEST_F(TabControlTest, ItemsKeepTheirTextsAndDataAndTheSelectionFollowsDeletion) {
    char text[8] = {};
    TCITEMA item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    ASSERT_TRUE(SendMessageA(m_tab, TCM_GETITEMA, 2, reinterpret_cast<LPARAM>(&item)));
    EXPECT_STREQ(text, "Advance");  // cut to the buffer
    EXPECT_EQ(item.lParam, 12);
    EXPECT_FALSE(SendMessageA(m_tab, TCM_GETITEMA, 3, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(SendMessageA(m_tab, TCM_SETCURSEL, 2, 0), 0);  // the previous selection
    EXPECT_EQ(SendMessageA(m_tab, TCM_SETCURSEL, 5, 0), -1);
    // Deleting a tab before the selected one moves the index from 2 to 1 and keeps the same tab
    // selected. Deleting the selected tab itself leaves nothing selected; no neighbour takes over.
    EXPECT_TRUE(SendMessageA(m_tab, TCM_DELETEITEM, 0, 0));
    EXPECT_EQ(Selected(), 1);  // still "Advanced"
    EXPECT_TRUE(SendMessageA(m_tab, TCM_DELETEITEM, 1, 0));
    EXPECT_EQ(Selected(), -1);
    EXPECT_TRUE(m_codes.empty());  // a program's changes are not told

    RECT tabs[2]{};
    SendMessageA(m_tab, TCM_INSERTITEMA, 1, reinterpret_cast<LPARAM>(&item));
    SendMessageA(m_tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tabs[0]));
    SendMessageA(m_tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&tabs[1]));
    EXPECT_EQ(tabs[1].left, tabs[0].right);
    TCHITTESTINFO hit{{tabs[1].left + 3, tabs[1].bottom - 3}, 0};
    EXPECT_EQ(SendMessageA(m_tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
    EXPECT_EQ(hit.flags, TCHT_ONITEMLABEL);
    hit.pt = POINT{tabs[1].right + 50, 5};
    EXPECT_EQ(SendMessageA(m_tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
    EXPECT_EQ(hit.flags, TCHT_NOWHERE);
}

TEST_F(TabControlTest, TheDisplayAreaLiesBelowTheTabsAndAdjustsBothWays) {
    RECT area{0, 0, 300, 200};
    // FALSE turns the control's rectangle into the area left for content, and TRUE does the
    // reverse. Feeding the first result into the second call must give back exactly 0, 0, 300,
    // 200, so both directions have to use the same margins.
    SendMessageA(m_tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    RECT tab{};
    SendMessageA(m_tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tab));
    EXPECT_GT(area.top, tab.bottom);
    EXPECT_GT(area.left, 0);
    EXPECT_LT(area.right, 300);
    EXPECT_LT(area.bottom, 200);
    SendMessageA(m_tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&area));
    EXPECT_EQ(area.left, 0);
    EXPECT_EQ(area.top, 0);
    EXPECT_EQ(area.right, 300);
    EXPECT_EQ(area.bottom, 200);
}

// Clicks and keys ask the parent first; a refusal keeps the selection.
TEST_F(TabControlTest, ClicksAndKeysAskTheParentWhichMayRefuse) {
    // One step of a chain: `selected` is the tab after the act, and the next row starts from it.
    // Moving or removing a row changes what the rows after it should expect.
    struct Case {
        const char* name;
        std::function<void()> act;
        LRESULT refuse;
        int selected;
        std::vector<UINT> codes;
    };
    const auto key = [](BYTE vk) {
        return [vk] {
            InjectKey(vk, true);
            InjectKey(vk, false);
            PumpPending();
        };
    };
    // From tab 0 the selection runs 2, 2, 1, 0, 0, 0, 0. Keys give TCN_KEYDOWN even when nothing
    // moves, a refusal ends the sequence after TCN_SELCHANGING, and a step that would not change
    // the tab does not ask the parent.
    const Case cases[] = {
        {"a click on another tab", [this] { ClickTab(2); }, 0, 2, {TCN_SELCHANGING, TCN_SELCHANGE}},
        {"a refused click", [this] { ClickTab(1); }, 1, 2, {TCN_SELCHANGING}},
        {"Left", key(VK_LEFT), 0, 1, {TCN_KEYDOWN, TCN_SELCHANGING, TCN_SELCHANGE}},
        {"Home", key(VK_HOME), 0, 0, {TCN_KEYDOWN, TCN_SELCHANGING, TCN_SELCHANGE}},
        {"Left on the first tab", key(VK_LEFT), 0, 0, {TCN_KEYDOWN}},
        {"a refused End", key(VK_END), 1, 0, {TCN_KEYDOWN, TCN_SELCHANGING}},
        {"a click on the selected tab", [this] { ClickTab(0); }, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_codes.clear();
        m_refuse = c.refuse;
        c.act();
        EXPECT_EQ(GetFocus(), m_tab);  // the first click took the focus, which the keys need
        EXPECT_EQ(m_codes, c.codes);
        EXPECT_EQ(Selected(), c.selected);
    }
}

// ---------------------------------------------------------------------------------------------
// The sheet over the two test pages (106, 107): each page's procedure logs what it is told and
// answers as the test says.

struct PageEvent {
    int page;
    UINT code;  // a PSN_ code, or WM_INITDIALOG
    LPARAM lParam;
    bool operator==(const PageEvent&) const = default;
};

// Shared by the page procedure and the test: the procedure appends events and looks up its
// answers. An answer that is not listed counts as 0, which lets the sheet go ahead.
struct PageScript {
    std::vector<PageEvent> events;
    std::map<std::pair<int, UINT>, LRESULT> answers;  // page and code
};
// The page procedure is a plain callback without access to the fixture, so it finds the running
// test's script here. It has to be set before a sheet opens and stay set while pages can still be
// notified.
PageScript* g_pages = nullptr;

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // The sheet passes the page's own PROPSHEETPAGEA with WM_INITDIALOG. Later messages do not
        // carry it, so the index is kept in the dialog's DWLP_USER slot, where the WM_NOTIFY
        // branch reads it.
        const auto* psp = reinterpret_cast<const PROPSHEETPAGEA*>(lParam);
        SetWindowLongPtrA(page, DWLP_USER, psp->lParam);
        g_pages->events.push_back({static_cast<int>(psp->lParam), WM_INITDIALOG, 0});
        return TRUE;
    }
    if (message != WM_NOTIFY) {
        return FALSE;
    }
    const auto* n = reinterpret_cast<const PSHNOTIFY*>(lParam);
    const int index = static_cast<int>(GetWindowLongPtrA(page, DWLP_USER));
    g_pages->events.push_back({index, n->hdr.code, n->lParam});
    const auto it = g_pages->answers.find({index, n->hdr.code});
    // The return value of a dialog procedure says whether it handled the message; the sheet takes
    // the real answer from DWLP_MSGRESULT. It is written for each notification, with 0 when
    // nothing is scripted, so an earlier answer cannot linger.
    SetWindowLongPtrA(page, DWLP_MSGRESULT, it == g_pages->answers.end() ? 0 : it->second);
    return TRUE;
}

class PropertySheetTest : public Dialogs {
protected:
    void SetUp() override {
        Dialogs::SetUp();
        g_pages = &m_script;
        for (int i = 0; i < 2; ++i) {
            m_pages[i] = PROPSHEETPAGEA{sizeof(PROPSHEETPAGEA), PSP_DEFAULT, Module(), MAKEINTRESOURCEA(106 + i),
                                        nullptr, nullptr, PageProc, i};
        }
    }
    void TearDown() override {
        // A modeless sheet is destroyed by the program, even after it has ended. That happens
        // here, while the pages can still reach the script.
        if (m_sheet && IsWindow(m_sheet)) {
            DestroyWindow(m_sheet);
        }
        Dialogs::TearDown();
        g_pages = nullptr;
    }
    PROPSHEETHEADERA Header(DWORD flags) {
        return PROPSHEETHEADERA{sizeof(PROPSHEETHEADERA), PSH_PROPSHEETPAGE | flags, nullptr, nullptr, nullptr,
                                "Settings", 2, 0, m_pages};
    }
    void OpenModeless(DWORD flags = 0) {
        const PROPSHEETHEADERA header = Header(PSH_MODELESS | flags);
        m_sheet = reinterpret_cast<HWND>(PropertySheetA(&header));
        ASSERT_TRUE(m_sheet);
        m_dialog = nullptr;
        Pump();
    }
    // A modeless sheet's message loop.
    void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The sheet sees each message first, because keys such as Ctrl+Tab and Escape are its
            // own to handle. What it declines is translated and dispatched as usual.
            if (!PropSheet_IsDialogMessage(m_sheet, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    }
    void Key(BYTE vk) {
        InjectKey(vk, true);
        InjectKey(vk, false);
        Pump();
    }
    void Click(int id) {
        SendMessageA(GetDlgItem(m_sheet, id), BM_CLICK, 0, 0);
        Pump();
    }
    HWND Page() const { return PropSheet_GetCurrentPageHwnd(m_sheet); }
    int Selected() const {
        return static_cast<int>(SendMessageA(PropSheet_GetTabControl(m_sheet), TCM_GETCURSEL, 0, 0));
    }
    // Hands over the log and leaves it empty, so a check sees what happened since the last call.
    // Calling it without using the result drops the events of a preparation step.
    std::vector<PageEvent> Take() { return std::exchange(m_script.events, {}); }
    bool ApplyEnabled() const { return IsWindowEnabled(GetDlgItem(m_sheet, ID_APPLY_NOW)); }

    PROPSHEETPAGEA m_pages[2]{};
    PageScript m_script;
    HWND m_sheet = nullptr;
};

using Events = std::vector<PageEvent>;

TEST_F(PropertySheetTest, PagesAreMadeWhenFirstShownAndToldInOrder) {
    OpenModeless();
    EXPECT_EQ(Take(), (Events{{0, WM_INITDIALOG, 0}, {0, PSN_SETACTIVE, 0}}));
    char caption[32] = {};
    GetWindowTextA(m_sheet, caption, sizeof caption);
    EXPECT_STREQ(caption, "Settings");
    const HWND tab = PropSheet_GetTabControl(m_sheet);
    EXPECT_EQ(SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(GetFocus(), tab);
    // The page lies in the tab control's display area, which fits the larger page.
    RECT area{}, page{};
    GetWindowRect(tab, &area);
    // A RECT passes as two points, hence the 2. Both rectangles are brought from screen to the
    // sheet's client coordinates so that their edges can be compared.
    MapWindowPoints(nullptr, m_sheet, reinterpret_cast<POINT*>(&area), 2);
    SendMessageA(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    GetWindowRect(Page(), &page);
    MapWindowPoints(nullptr, m_sheet, reinterpret_cast<POINT*>(&page), 2);
    EXPECT_EQ(page.left, area.left);
    EXPECT_EQ(page.top, area.top);
    EXPECT_EQ(page.right - page.left, area.right - area.left);
    EXPECT_EQ(page.bottom - page.top, area.bottom - area.top);
    EXPECT_EQ(GetParent(Page()), m_sheet);
    EXPECT_FALSE(GetWindowLongPtrA(Page(), GWL_STYLE) & WS_CAPTION);

    // Ctrl+Tab to the second page, made now; Ctrl+PageUp back to the first, made before.
    const HWND first = Page();
    // Control stays down over both key strokes and is released after the second, so Tab and PageUp
    // arrive as Ctrl combinations.
    InjectKey(VK_CONTROL, true);
    Key(VK_TAB);
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(Take(), (Events{{0, PSN_KILLACTIVE, 0}, {1, WM_INITDIALOG, 0}, {1, PSN_SETACTIVE, 0}}));
    EXPECT_FALSE(IsWindowVisible(first));
    EXPECT_TRUE(IsWindowVisible(Page()));
    Key(VK_PRIOR);
    InjectKey(VK_CONTROL, false);
    EXPECT_EQ(Take(), (Events{{1, PSN_KILLACTIVE, 0}, {0, PSN_SETACTIVE, 0}}));
    EXPECT_EQ(Page(), first);
}

TEST_F(PropertySheetTest, APageThatRefusesToBeLeftKeepsTheSelection) {
    OpenModeless();
    EXPECT_TRUE(PropSheet_SetCurSel(m_sheet, 1));
    Take();
    m_script.answers[{1, PSN_KILLACTIVE}] = TRUE;
    const HWND second = Page();
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"a click on the other tab",
         [this] {
             const HWND tab = PropSheet_GetTabControl(m_sheet);
             RECT r{};
             SendMessageA(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
             POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
             ClientToScreen(tab, &p);
             InjectClick(p.x, p.y);
             Pump();
         }},
        {"PSM_SETCURSEL", [this] { EXPECT_FALSE(PropSheet_SetCurSel(m_sheet, 0)); }},
        {"OK", [this] { Click(IDOK); }},
        {"Apply", [this] { EXPECT_FALSE(PropSheet_Apply(m_sheet)); }},
    };
    // All four ways ask the current page with PSN_KILLACTIVE, and its refusal stops them there. OK
    // and Apply ask too, although they select no other page, so a page can block applying by
    // refusing to be left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_EQ(Take(), (Events{{1, PSN_KILLACTIVE, 0}}));  // no PSN_APPLY, no other page
        EXPECT_EQ(Selected(), 1);
        EXPECT_EQ(Page(), second);
        EXPECT_TRUE(IsWindowVisible(second));
    }
}

TEST_F(PropertySheetTest, ApplyIsEnabledByAChangedPageUntilApplied) {
    OpenModeless();
    EXPECT_FALSE(ApplyEnabled());
    const HWND first = Page();
    PropSheet_Changed(m_sheet, first);
    EXPECT_TRUE(ApplyEnabled());
    PropSheet_UnChanged(m_sheet, first);
    EXPECT_FALSE(ApplyEnabled());
    PropSheet_Changed(m_sheet, m_sheet);  // not a page: nothing
    EXPECT_FALSE(ApplyEnabled());

    // The changed page need not be the one in front. Apply first asks page 1, the current one, and
    // then tells pages 0 and 1 in index order, with FALSE because the sheet is not closing.
    PropSheet_SetCurSel(m_sheet, 1);
    PropSheet_Changed(m_sheet, first);
    Take();
    Click(ID_APPLY_NOW);
    EXPECT_EQ(Take(), (Events{{1, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, FALSE}, {1, PSN_APPLY, FALSE}}));
    EXPECT_FALSE(ApplyEnabled());
    EXPECT_EQ(Page(), PropSheet_GetCurrentPageHwnd(m_sheet));  // the sheet stays

    // A page that finds its data invalid is shown, and the sheet stays open.
    PropSheet_Changed(m_sheet, first);
    // PSNRET_INVALID from page 0 ends the round before page 1 gets PSN_APPLY, and the sheet turns
    // to page 0. The change is still not applied, so Apply stays enabled.
    m_script.answers[{0, PSN_APPLY}] = PSNRET_INVALID;
    Click(IDOK);
    EXPECT_EQ(Take(), (Events{{1, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, TRUE}, {0, PSN_SETACTIVE, 0}}));
    EXPECT_EQ(Page(), first);
    EXPECT_TRUE(ApplyEnabled());
    m_script.answers[{0, PSN_APPLY}] = PSNRET_INVALID_NOCHANGEPAGE;
    PropSheet_SetCurSel(m_sheet, 1);
    Take();
    Click(IDOK);
    EXPECT_EQ(Take(), (Events{{1, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, TRUE}}));
    EXPECT_EQ(Selected(), 1);

    m_script.answers.clear();
    Click(IDOK);
    EXPECT_EQ(Take(), (Events{{1, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, TRUE}, {1, PSN_APPLY, TRUE}}));
    EXPECT_EQ(PropSheet_GetCurrentPageHwnd(m_sheet), nullptr);  // ended: the program destroys it
}

TEST_F(PropertySheetTest, CancelAsksTheCurrentPageThenResetsEveryPageMade) {
    OpenModeless(PSH_NOAPPLYNOW);
    EXPECT_EQ(GetDlgItem(m_sheet, ID_APPLY_NOW), nullptr);
    Take();
    // TRUE vetoes the cancel: no page is told PSN_RESET, and the sheet still has a current page.
    m_script.answers[{0, PSN_QUERYCANCEL}] = TRUE;
    Key(VK_ESCAPE);
    EXPECT_EQ(Take(), (Events{{0, PSN_QUERYCANCEL, 0}}));
    EXPECT_NE(Page(), nullptr);
    m_script.answers.clear();
    Click(IDCANCEL);
    EXPECT_EQ(Take(), (Events{{0, PSN_QUERYCANCEL, 0}, {0, PSN_RESET, 0}}));  // page 1 was never made
    EXPECT_EQ(Page(), nullptr);
}

// A modal sheet runs its own loop with the owner disabled, and answers whether pages were
// applied.
TEST_F(PropertySheetTest, AModalSheetAnswersWhetherPagesWereApplied) {
    const HWND owner = Make(nullptr, WS_POPUP | WS_VISIBLE);
    struct Case {
        const char* name;
        std::vector<WPARAM> buttons;
        INT_PTR result;
    };
    // The third row answers 1 although it ends with Cancel: what was applied earlier in the same
    // run still counts.
    const Case cases[] = {
        {"OK", {PSBTN_OK}, 1},
        {"Cancel", {PSBTN_CANCEL}, 0},
        {"Apply, then Cancel", {PSBTN_APPLYNOW, PSBTN_CANCEL}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_script.answers.clear();
        // The buttons are pressed once the sheet's loop runs: a message posted to the owner before.
        bool ownerDisabled = false;
        PROPSHEETHEADERA header = Header(0);
        header.hwndParent = owner;
        // PropertySheetA does not return until the sheet ends, so code after it could not press
        // the buttons. The posted message is delivered by the sheet's own loop instead, and the
        // handler finds the sheet by class and caption. The locals captured by reference are still
        // alive because the message is handled during that call.
        Recorder::Get().On(WM_USER + 5, [&](HWND, WPARAM, LPARAM) -> LRESULT {
            const HWND sheet = FindWindowA(MAKEINTATOM(kDialogClassAtom), "Settings");
            ownerDisabled = !IsWindowEnabled(owner);
            PropSheet_Changed(sheet, PropSheet_GetCurrentPageHwnd(sheet));
            for (WPARAM b : c.buttons) {
                PropSheet_PressButton(sheet, b);
            }
            return 0;
        });
        PostMessageA(owner, WM_USER + 5, 0, 0);
        EXPECT_EQ(PropertySheetA(&header), c.result);
        EXPECT_TRUE(ownerDisabled);
        EXPECT_TRUE(IsWindowEnabled(owner));
    }
    // A template that cannot be found gives -1 and not 0, which would read as a cancelled sheet.
    // Working on a copy leaves the fixture's page as it was.
    PROPSHEETPAGEA missing = m_pages[0];
    missing.pszTemplate = MAKEINTRESOURCEA(999);
    PROPSHEETHEADERA header = Header(0);
    header.ppsp = &missing;
    header.nPages = 1;
    EXPECT_EQ(PropertySheetA(&header), -1);
    header.dwSize = 4;
    EXPECT_EQ(PropertySheetA(&header), -1);
}

}  // namespace
}  // namespace zeq::ui::test
