// Property sheets and pages: page switching by keys, ending through every page, the page list's
// orders, the skin's rectangle on a 120-dpi screen, the page frame's pixels, the tab and close
// buttons, and the title painted over the skinned sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/BasePage.h"
#include "client/BaseSheet.h"
#include "client/core/DataPool.h"
#include "lib/classlib/tests/machine_fixture.h"
#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"

namespace {

using namespace zeq::ui;
using namespace zeq::ui::test;

constexpr int kSheetTemplate = 460;
constexpr int kFirstPageTemplate = 461;
constexpr int kFirstTab = 610;

// What pages and sheet did, in order.
std::vector<std::string> g_events;
// The focus when a page last heard a command.
HWND g_focusAtCommand = nullptr;

class TestPage : public CBasePage {
public:
    explicit TestPage(int number) : m_number(number) {}
    INT_PTR OnCommand(WPARAM wParam, LPARAM) override {
        g_events.push_back("page " + std::to_string(m_number) + " command " +
                           std::to_string(LOWORD(wParam)));
        g_focusAtCommand = GetFocus();
        return 0;
    }
    INT_PTR GetHelpText(WPARAM, LPARAM) override { return Answer(1000 + m_number); }

private:
    int m_number;
};

class TestSheet : public CBaseSheet {
public:
    INT_PTR OnDestroy(WPARAM wParam, LPARAM lParam) override {
        g_events.push_back("sheet destroyed");
        return CBaseSheet::OnDestroy(wParam, lParam);
    }
    BOOL NextPage() override {
        const BOOL result = CBaseSheet::NextPage();
        shown.push_back(m_current);
        return result;
    }
    BOOL PreviousPage() override {
        const BOOL result = CBaseSheet::PreviousPage();
        shown.push_back(m_current);
        return result;
    }
    INT_PTR OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_ENTERSIZEMOVE && whileMoving) {
            whileMoving();
        }
        if (message >= WM_APP) {
            appMessages.emplace_back(message, wParam);
        }
        return CBaseSheet::OnUserMessage(message, wParam, lParam);
    }
    CPageList& Pages() { return m_pages; }
    CSkinBackground& Skin() { return m_skinBackground; }

    std::vector<int> shown;
    std::vector<std::pair<UINT, WPARAM>> appMessages;
    std::function<void()> whileMoving;
};

class SheetTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        g_events.clear();
        m_owner = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
        for (int i = 0; i < 3; ++i) {
            m_pages.push_back(std::make_unique<TestPage>(i));
            m_pages[i]->SetTemplateId(kFirstPageTemplate + i);
            m_pages[i]->SetTab(kFirstTab + i, ("Page " + std::to_string(i)).c_str());
            EXPECT_TRUE(m_sheet.AddPage(m_pages[i].get()));
        }
        EXPECT_FALSE(m_sheet.AddPage(nullptr));
    }
    void TearDown() override {
        if (HWND sheet = m_sheet.GetOwnHwnd()) {
            DestroyWindow(sheet);
        }
        // Destroying the last window of the base asks the loop to end: not this test's loop.
        MSG quit;
        while (PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        UiTest::TearDown();
    }

    HWND Modeless(TestSheet& sheet) {
        const auto window = reinterpret_cast<HWND>(sheet.Create(nullptr, kSheetTemplate, TRUE, FALSE));
        PumpPending();
        return window;
    }
    HWND Modeless() { return Modeless(m_sheet); }
    // A modeless sheet skinned as the client's sheets are, from the generated skin `skin` given
    // as the [Settings] ResDll module `module` (each module name is read once per process): its
    // background composed for the window and the window's region cut from it. Null on failure.
    HWND Skinned(TestSheet& sheet, const std::string& skin, const std::string& module) {
        const std::string program = classlib_test::ModulePathWindows();
        const std::string folder = program.substr(0, program.rfind('\\'));
        const std::filesystem::path link = classlib_test::LinuxPath(folder) / (module + ".res");
        std::filesystem::remove(link);
        std::filesystem::create_directory_symlink(std::filesystem::path(ZEQ_SKIN_DIR) / skin, link);
        DataPool().SetResourceDllPath((folder + "\\" + module + ".dll").c_str());
        const HWND window = Modeless(sheet);
        const BOOL skinned = window != nullptr && sheet.InitSkin();
        DataPool().SetResourceDllPath("");
        std::filesystem::remove(link);
        return skinned && sheet.SetRegionFromBitmap(sheet.Skin().GetImage(0, nullptr)) ? window
                                                                                         : nullptr;
    }
    HWND Page(int i) { return m_pages[static_cast<size_t>(i)]->GetOwnHwnd(); }
    // The page shown, -1 for none or more than one.
    int ShownPage() {
        int shown = -1;
        for (int i = 0; i < 3; ++i) {
            if (IsWindowVisible(Page(i))) {
                if (shown != -1) {
                    return -1;
                }
                shown = i;
            }
        }
        return shown;
    }
    // Runs the sheet modally over the owner; `steps` runs inside its loop.
    INT_PTR RunModal(std::function<void()> steps) {
        Recorder::Get().On(WM_APP, [steps](HWND, WPARAM, LPARAM) -> LRESULT {
            steps();
            return 0;
        });
        PostMessageA(m_owner, WM_APP, 0, 0);
        return m_sheet.Create(m_owner, kSheetTemplate, TRUE, TRUE);
    }
    static void Press(BYTE key, bool down) { InjectKey(key, down); }
    static void Click(HWND control) {
        RECT r{};
        GetWindowRect(control, &r);
        InjectClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }

    zeq::ScopedVirtualClock m_clock;
    HWND m_owner = nullptr;
    std::vector<std::unique_ptr<TestPage>> m_pages;
    TestSheet m_sheet;
};

TEST_F(SheetTest, CtrlTabAndCtrlShiftTabGoRoundThePages) {
    const INT_PTR result = RunModal([] {
        Press(VK_CONTROL, true);
        for (int i = 0; i < 3; ++i) {
            Press(VK_TAB, true);
            Press(VK_TAB, false);
        }
        Press(VK_SHIFT, true);
        for (int i = 0; i < 2; ++i) {
            Press(VK_TAB, true);
            Press(VK_TAB, false);
        }
        Press(VK_SHIFT, false);
        Press(VK_CONTROL, false);
        Press(VK_ESCAPE, true);
        Press(VK_ESCAPE, false);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(m_sheet.shown, (std::vector<int>{1, 2, 0, 2, 1}));
}

TEST_F(SheetTest, TheSheetStartsOnItsFirstPageWithItsTabSelected) {
    const HWND sheet = Modeless();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(ShownPage(), 0);
    EXPECT_TRUE(m_pages[0]->IsTabSelected());
    EXPECT_FALSE(m_pages[1]->IsTabSelected());
    // Every page fills the page area.
    RECT area{};
    RECT page{};
    GetWindowRect(GetDlgItem(sheet, CBaseSheet::kPageAreaId), &area);
    GetWindowRect(Page(2), &page);
    EXPECT_EQ(std::vector<LONG>({area.left, area.top, area.right, area.bottom}),
              std::vector<LONG>({page.left, page.top, page.right, page.bottom}));

    EXPECT_EQ(SendMessageA(sheet, CBaseSheet::kGetCurrentPage, 0, 0),
              reinterpret_cast<LRESULT>(Page(0)));
    EXPECT_TRUE(m_sheet.SelectPage(2));
    EXPECT_EQ(ShownPage(), 2);
    EXPECT_TRUE(m_pages[2]->IsTabSelected());
    EXPECT_FALSE(m_pages[0]->IsTabSelected());
    EXPECT_EQ(SendMessageA(sheet, CBaseSheet::kGetCurrentPage, 0, 0),
              reinterpret_cast<LRESULT>(Page(2)));
    EXPECT_EQ(SendMessageA(Page(1), CBasePage::kGetHelpText, 0, 0), 1001);
    EXPECT_FALSE(m_sheet.SelectPage(5));
}

TEST_F(SheetTest, TabSkipsControlsThatAreNotVisible) {
    const HWND sheet = Modeless();
    const HWND edit = GetDlgItem(sheet, 641);
    SetFocus(edit);
    SendMessageA(sheet, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_EQ(GetFocus(), GetDlgItem(sheet, IDOK));
    SendMessageA(sheet, WM_KEYDOWN, VK_SHIFT, 0);
    SendMessageA(sheet, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_EQ(GetFocus(), edit);
    SendMessageA(sheet, WM_KEYUP, VK_SHIFT, 0);
    SendMessageA(sheet, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_EQ(GetFocus(), GetDlgItem(sheet, IDOK));
}

// Tab pressed in the running sheet moves the focus one control on: the sheet moves it, the dialog
// manager does not move it again.
TEST_F(SheetTest, TabInTheRunningSheetMovesTheFocusOnce) {
    HWND ok = nullptr;
    const INT_PTR result = RunModal([this, &ok] {
        const HWND sheet = m_sheet.GetOwnHwnd();
        ok = GetDlgItem(sheet, IDOK);
        SetFocus(GetDlgItem(sheet, 641));
        Press(VK_TAB, true);
        Press(VK_TAB, false);
        Press(VK_ESCAPE, true);
        Press(VK_ESCAPE, false);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(g_focusAtCommand, ok);
}

// Each page hears the ending command before the sheet goes; the sheet ends with 1 for OK and 2
// for Cancel and the close button.
TEST_F(SheetTest, EndingReachesEveryPageBeforeTheSheetEnds) {
    const struct {
        int button;
        INT_PTR result;
        int command;
    } cases[] = {{IDOK, IDOK, IDOK}, {IDCANCEL, IDCANCEL, IDCANCEL}, {275, IDCANCEL, IDCANCEL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        g_events.clear();
        const INT_PTR result = RunModal([this, c] {
            // A notification of the button is no click.
            SendMessageA(m_sheet.GetOwnHwnd(), WM_COMMAND, MAKEWPARAM(c.button, BN_SETFOCUS), 0);
            Click(GetDlgItem(m_sheet.GetOwnHwnd(), c.button));
        });
        EXPECT_EQ(result, c.result);
        const std::string command = " command " + std::to_string(c.command);
        EXPECT_EQ(g_events, (std::vector<std::string>{"page 0" + command, "page 1" + command,
                                                      "page 2" + command, "sheet destroyed"}));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Page(i), nullptr);
        }
    }
}

TEST_F(SheetTest, ASheetWithoutParentIsDestroyedAndItsLoopEnds) {
    const HWND sheet = Modeless();
    ASSERT_NE(sheet, nullptr);
    PostMessageA(sheet, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(m_sheet.RunModal(), 0);  // ended by the quit the last window's end posts
    EXPECT_FALSE(IsWindow(sheet));
    EXPECT_EQ(g_events.back(), "sheet destroyed");
    EXPECT_EQ(g_events.front(), "page 0 command 1");
}

TEST_F(SheetTest, PageOrders) {
    Modeless();
    CPageList& pages = m_sheet.Pages();
    const int tooLong[] = {0, 1, 2, 0};
    EXPECT_FALSE(pages.SetOrder(tooLong, 4, 0));
    const int order[] = {2, 0};
    EXPECT_FALSE(pages.SetOrder(order, 2, 2));  // a start outside the order
    ASSERT_TRUE(pages.SetOrder(order, 2, 0));
    EXPECT_EQ(pages.GetCount(), 2);
    EXPECT_EQ(pages.GetPageCount(), 3);

    EXPECT_TRUE(pages.ShowOrderStart());
    EXPECT_EQ(ShownPage(), 2);
    EXPECT_EQ(pages.GetCurrent(), 0);
    EXPECT_FALSE(pages.ShowPrevious());  // before the start: nothing
    EXPECT_EQ(ShownPage(), 2);
    EXPECT_TRUE(pages.ShowNext());
    EXPECT_EQ(ShownPage(), 0);
    EXPECT_EQ(pages.GetCurrent(), 1);
    EXPECT_FALSE(pages.ShowNext());  // beyond the end: nothing
    EXPECT_EQ(ShownPage(), 0);

    // Shown for a while, then back to the order's page.
    EXPECT_TRUE(pages.ShowTemporarily(1));
    EXPECT_EQ(ShownPage(), 1);
    EXPECT_TRUE(pages.Restore());
    EXPECT_EQ(ShownPage(), 0);
    EXPECT_EQ(pages.GetPageHwnd(-1), Page(0));

    // Without order the remembered page comes back, once.
    ASSERT_TRUE(pages.SetOrder(nullptr, 0, 0));
    EXPECT_TRUE(pages.ShowPage(2));
    EXPECT_TRUE(pages.ShowTemporarily(0));
    EXPECT_EQ(pages.GetPageHwnd(-1), Page(2));
    EXPECT_TRUE(pages.Restore());
    EXPECT_EQ(ShownPage(), 2);
    EXPECT_FALSE(pages.Restore());
    EXPECT_EQ(ShownPage(), 2);
    EXPECT_EQ(pages.GetPageHwnd(-1), Page(2));
    EXPECT_FALSE(pages.ShowNext());  // the last page: nothing follows
    EXPECT_EQ(pages.ForwardToCurrent(1, CBasePage::kGetHelpText, 0, 0), 1001);
}

TEST_F(SheetTest, OnA120DpiScreenTheSkinIsWiderBy120To92) {
    const HWND sheet = Modeless();
    m_sheet.InitSkin();
    EXPECT_EQ(m_sheet.GetSkinTargetRect().right, 0);  // 96 dpi: the painter's own size
    SetScreenDpi(120);
    m_sheet.InitSkin();
    SetScreenDpi(96);
    RECT window{};
    GetWindowRect(sheet, &window);
    const int width = window.right - window.left + 2 * GetSystemMetrics(SM_CXDLGFRAME);
    const RECT& rect = m_sheet.GetSkinTargetRect();
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, width * 120 / 92);
    EXPECT_EQ(rect.bottom, window.bottom - window.top);
}

// The mouse on a page goes to the sheet, so dragging a page moves the whole sheet.
TEST_F(SheetTest, DraggingAPageMovesTheSheet) {
    const HWND sheet = Modeless();
    SetWindowPos(sheet, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PumpPending();
    RECT page{};
    GetWindowRect(Page(0), &page);
    const POINT from{page.left + 20, page.top + 80};
    m_sheet.whileMoving = [&] {
        InjectMouseMove(from.x + 31, from.y + 17);
        InjectMouseButton(VK_LBUTTON, false);
    };
    InjectMouseMove(from.x, from.y);
    InjectMouseButton(VK_LBUTTON, true);
    InjectMouseMove(from.x + 1, from.y + 1);
    PumpPending();
    PumpPending();
    RECT moved{};
    GetWindowRect(sheet, &moved);
    EXPECT_EQ(moved.left, 130);
    EXPECT_EQ(moved.top, 116);
}

// The frame: light outer and white inner edges on the left and top, grey inner and dark outer
// edges on the right and bottom; the left edges open where the page's tab meets it.
TEST_F(SheetTest, ThePageFrameJoinsItsTab) {
    const HWND sheet = Modeless();
    const HWND page = Page(0);
    UpdateWindow(sheet);
    PumpPending();
    RECT client{};
    GetClientRect(page, &client);
    RECT tab{};
    GetWindowRect(GetDlgItem(sheet, kFirstTab), &tab);
    MapWindowPoints(nullptr, page, reinterpret_cast<LPPOINT>(&tab), 2);
    ASSERT_GT(tab.top, 2);
    const int inTab = (tab.top + tab.bottom) / 2;
    const int belowTab = tab.bottom + 4;
    const int right = client.right - 1;
    const int bottom = client.bottom - 1;
    const COLORREF fill = m_pages[0]->GetBackgroundColor();

    const HDC dc = GetDC(page);
    const struct {
        int x, y;
        COLORREF colour;
    } pixels[] = {
        {5, 0, CBasePage::kFrameOuterLight},   {0, belowTab, CBasePage::kFrameOuterLight},
        {5, 1, CBasePage::kFrameInnerLight},   {1, belowTab, CBasePage::kFrameInnerLight},
        {right - 1, 5, CBasePage::kFrameInnerShadow}, {5, bottom - 1, CBasePage::kFrameInnerShadow},
        {right, 5, CBasePage::kFrameOuterShadow},     {5, bottom, CBasePage::kFrameOuterShadow},
        {0, inTab, fill},                             {1, inTab, fill},
        {20, 80, fill},
    };
    for (const auto& p : pixels) {
        EXPECT_EQ(GetPixel(dc, p.x, p.y), p.colour) << p.x << "," << p.y;
    }
    ReleaseDC(page, dc);
}

// The tab buttons are skinned page buttons: the shown page's tab checked (the pressed picture),
// the others normal, the one under the mouse hot; the close button's click reaches the sheet as
// its click message WM_APP+0x24 besides WM_COMMAND.
TEST_F(SheetTest, TabButtonsShowCheckedAndHotAndTheCloseButtonPostsItsClickMessage) {
    constexpr COLORREF kPressed = RGB(240, 200, 0);  // page-button pictures 583, 585, 581
    constexpr COLORREF kNormal = RGB(200, 220, 255);
    constexpr COLORREF kHot = RGB(150, 180, 255);
    const HWND sheet = Modeless();
    ASSERT_NE(sheet, nullptr);
    SetForegroundWindow(sheet);
    const auto tabPixel = [&](int i) {
        RedrawWindow(sheet, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        HWND tab = GetDlgItem(sheet, kFirstTab + i);
        RECT client{};
        GetClientRect(tab, &client);
        HDC dc = GetDC(tab);
        const COLORREF colour = GetPixel(dc, 6, client.bottom - 6);  // in the fill, off the caption
        ReleaseDC(tab, dc);
        return colour;
    };
    EXPECT_EQ(tabPixel(0), kPressed);
    EXPECT_EQ(tabPixel(1), kNormal);
    ASSERT_TRUE(m_sheet.SelectPage(2));
    EXPECT_EQ(tabPixel(2), kPressed);
    EXPECT_EQ(tabPixel(0), kNormal);
    RECT tab{};
    GetWindowRect(GetDlgItem(sheet, kFirstTab + 1), &tab);
    InjectMouseMove(tab.left + 8, tab.bottom - 4);
    PumpPending();
    EXPECT_EQ(tabPixel(1), kHot);

    // The hot tab holds the mouse until the mouse leaves it.
    RECT close{};
    GetWindowRect(GetDlgItem(sheet, CBaseDialog::kCloseButtonId), &close);
    InjectMouseMove(close.left + 2, close.top + 2);
    PumpPending();
    EXPECT_EQ(tabPixel(1), kNormal);
    Click(GetDlgItem(sheet, CBaseDialog::kCloseButtonId));
    PumpPending();
    const auto& app = m_sheet.appMessages;
    EXPECT_NE(std::find(app.begin(), app.end(), std::pair<UINT, WPARAM>(WM_APP + 0x24, 1)),
              app.end());
}

// The pixels of the sheet's client area from (0, 0) to the size given, after painting.
std::vector<COLORREF> SheetPixels(HWND sheet, int width, int height) {
    RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    std::vector<COLORREF> pixels;
    const HDC dc = GetDC(sheet);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(GetPixel(dc, x, y));
        }
    }
    ReleaseDC(sheet, dc);
    return pixels;
}

// Where a title changed the sheet's pixels against the sheet without title: how much (the
// channels' differences summed), their bounding box, and the colours they took.
struct Ink {
    long amount = 0;
    RECT box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    std::set<COLORREF> colours;
    bool Has(COLORREF colour) const { return colours.count(colour) != 0; }
};

Ink InkOf(const std::vector<COLORREF>& plain, const std::vector<COLORREF>& titled, int width) {
    Ink ink;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == titled[i]) {
            continue;
        }
        const LONG x = static_cast<LONG>(i % static_cast<size_t>(width));
        const LONG y = static_cast<LONG>(i / static_cast<size_t>(width));
        for (int shift = 0; shift < 24; shift += 8) {
            ink.amount += std::abs(static_cast<int>((plain[i] >> shift) & 0xFF) -
                                   static_cast<int>((titled[i] >> shift) & 0xFF));
        }
        ink.box = {std::min(ink.box.left, x), std::min(ink.box.top, y),
                   std::max(ink.box.right, x + 1), std::max(ink.box.bottom, y + 1)};
        ink.colours.insert(titled[i]);
    }
    return ink;
}

// A sheet skinned as the client's sheets skin theirs: its background composed for the window,
// the window's region cut from it. Painting the sheet shows the title over the background, in
// bold from (30, 6): black when the sheet is activated, in the inactive-title colour when it is
// deactivated.
TEST_F(SheetTest, TheSkinnedSheetShowsItsTitleBoldAt30By6) {
    constexpr char kTitle[] = "Properties of this computer";
    constexpr RECT kTitleBox{30, 6, 30 + CBaseSheet::kTitleWidth, 6 + CBaseSheet::kTitleHeight};
    // The generated skin as the [Settings] ResDll module.
    m_sheet.SetTitle(kTitle);
    const HWND sheet = Skinned(m_sheet, "Kestrix", "Kestrix");
    ASSERT_NE(sheet, nullptr);

    const int width = kTitleBox.right + 20;
    const int height = kTitleBox.bottom + 20;
    ASSERT_TRUE(m_sheet.DrawTitle("", 0));
    const std::vector<COLORREF> plain = SheetPixels(sheet, width, height);
    const struct {
        const char* what;
        bool activate;
        COLORREF colour;
    } cases[] = {{"activated", true, RGB(0, 0, 0)},
                 {"deactivated", false, DataPool().GetDeactiveTitleColor()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetActiveWindow(c.activate ? m_owner : sheet);
        PumpPending();
        // The same text at weight 400 in the same colour, where the title goes.
        m_sheet.Skin().ClearTexts();
        m_sheet.Skin().AddTextInRect(kTitleBox, kTitle, 0x820, 16, FW_NORMAL, FALSE, FALSE,
                                     c.colour);
        const Ink regular = InkOf(plain, SheetPixels(sheet, width, height), width);
        SetActiveWindow(c.activate ? sheet : m_owner);
        PumpPending();
        ASSERT_EQ(GetActiveWindow() == sheet, c.activate);
        const Ink title = InkOf(plain, SheetPixels(sheet, width, height), width);
        // Within the title's rectangle, starting at its top-left corner.
        EXPECT_GE(title.box.left, kTitleBox.left);
        EXPECT_LE(title.box.left, kTitleBox.left + 3);
        EXPECT_GE(title.box.top, kTitleBox.top);
        EXPECT_LE(title.box.top, kTitleBox.top + 6);
        EXPECT_LE(title.box.right, kTitleBox.right);
        EXPECT_LE(title.box.bottom, kTitleBox.bottom);
        // Bold: more ink than the text at weight 400, wider, and in the colour of the state.
        EXPECT_GT(title.amount, regular.amount * 5 / 4);
        EXPECT_GT(title.box.right, regular.box.right);
        EXPECT_TRUE(title.Has(c.colour));
        EXPECT_EQ(title.Has(RGB(0, 0, 0)), c.activate);
    }
}

// The relative luminance of a colour (sRGB, as contrast ratios are measured).
double Luminance(COLORREF colour) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(GetRValue(colour)) + 0.7152 * linear(GetGValue(colour)) +
           0.0722 * linear(GetBValue(colour));
}

// Either title, the active one in black and the inactive one in the default inactive-title
// colour, reads on either skin's title band: the contrast between the text colour and the band
// under the text is at least 3:1.
TEST_F(SheetTest, EitherTitleReadsOnEitherSkin) {
    constexpr char kTitle[] = "Properties of this computer";
    constexpr RECT kTitleBox{30, 6, 30 + CBaseSheet::kTitleWidth, 6 + CBaseSheet::kTitleHeight};
    const int width = kTitleBox.right;
    const int height = kTitleBox.bottom;
    for (const char* skin : {"Kestrix", "KestrixAmber"}) {
        SCOPED_TRACE(skin);
        TestSheet sheet;
        const HWND window = Skinned(sheet, skin, std::string("TitleOn") + skin);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(sheet.DrawTitle("", 0));
        const std::vector<COLORREF> band = SheetPixels(window, width, height);
        for (const COLORREF colour : {RGB(0, 0, 0), CDataPool::kDefaultDeactiveTitleColor}) {
            SCOPED_TRACE(colour);
            ASSERT_TRUE(sheet.DrawTitle(kTitle, colour));
            const std::vector<COLORREF> titled = SheetPixels(window, width, height);
            double under = 0;
            int inked = 0;
            for (size_t i = 0; i < band.size(); ++i) {
                if (band[i] != titled[i]) {
                    under += Luminance(band[i]);
                    ++inked;
                }
            }
            ASSERT_GT(inked, 100);
            const double text = Luminance(colour);
            const double back = under / inked;
            const double contrast = (std::max(text, back) + 0.05) / (std::min(text, back) + 0.05);
            EXPECT_GE(contrast, 3.0);
        }
        DestroyWindow(window);
    }
}

}  // namespace
