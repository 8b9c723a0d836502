// The toolbar with its own tool tips: buttons from a toolbar resource, tool tip texts from the
// string table (the wide form checked against iconv), docking on a control, 256-colour images.
#include "lib/shared/zeqhemi/toolbar2.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/shared/zeqhemi/tests/controls_fixture.h"
#include "platform/win32/nls.h"

namespace {

using zeq::hemi::test::ControlsTest;

constexpr DWORD kBarStyle = WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER;

class ToolBar2Test : public ControlsTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ControlsTest::SetUp());
        ASSERT_TRUE(m_bar.Create(&m_parent, kBarStyle, 50));
    }
    // The tool tip text the toolbar gives for a tool, asked as the tool tip control asks.
    std::string AnsiTip(UINT_PTR id, UINT flags = 0, BOOL* handled = nullptr) {
        NMTTDISPINFOA info{};
        info.hdr = NMHDR{m_bar.ToolTip().m_hWnd, id, TTN_NEEDTEXTA};
        info.uFlags = flags;
        info.lpszText = nullptr;
        m_bar.SendMessage(WM_NOTIFY, id, reinterpret_cast<LPARAM>(&info));
        if (handled) {
            *handled = info.lpszText == info.szText;
        }
        return info.lpszText == info.szText ? std::string(info.szText) : std::string();
    }
    std::u16string WideTip(UINT_PTR id) {
        NMTTDISPINFOW info{};
        info.hdr = NMHDR{m_bar.ToolTip().m_hWnd, id, TTN_NEEDTEXTW};
        m_bar.SendMessage(WM_NOTIFY, id, reinterpret_cast<LPARAM>(&info));
        return info.lpszText == info.szText ? std::u16string(reinterpret_cast<const char16_t*>(info.szText))
                                            : std::u16string();
    }

    CToolBar2Ctrl m_bar;
};

TEST_F(ToolBar2Test, LoadToolBarMakesButtonsAndToolsFromTheResource) {
    ASSERT_EQ(m_bar.LoadToolBar(300), 1);
    ASSERT_EQ(m_bar.GetButtonCount(), 3);
    struct Expected {
        int image;
        int command;
        BYTE style;
    };
    const Expected expected[] = {{0, 100, TBSTYLE_BUTTON}, {0, 0, TBSTYLE_SEP}, {1, 101, TBSTYLE_BUTTON}};
    for (int i = 0; i < 3; ++i) {
        TBBUTTON button{};
        ASSERT_TRUE(m_bar.GetButton(i, &button));
        EXPECT_EQ(button.idCommand, expected[i].command) << i;
        EXPECT_EQ(button.fsStyle, expected[i].style) << i;
        EXPECT_EQ(button.fsState, TBSTATE_ENABLED) << i;
        if (expected[i].style == TBSTYLE_BUTTON) {
            EXPECT_EQ(button.iBitmap, expected[i].image) << i;
        }
    }
    EXPECT_EQ(m_bar.SendMessage(TB_GETBUTTONSIZE), MAKELONG(20, 19));
    EXPECT_EQ(m_bar.ToolTip().GetToolCount(), 2);
    EXPECT_EQ(GetWindowLongPtrA(m_bar.ToolTip().m_hWnd, GWL_STYLE) & 0x800000FF, 0x80000081);
}

TEST_F(ToolBar2Test, AMissingOrShortResourceLoadsNothing) {
    EXPECT_NE(m_bar.ReadToolBarData(300), nullptr);
    EXPECT_EQ(CToolBar2Ctrl::GetTBBCountFromResData(m_bar.ReadToolBarData(300)), 3);
    EXPECT_EQ(m_bar.ReadToolBarData(301), nullptr);  // three items said, two held
    EXPECT_EQ(m_bar.ReadToolBarData(999), nullptr);
    EXPECT_EQ(m_bar.LoadToolBar(301), 0);
    EXPECT_EQ(m_bar.GetButtonCount(), 0);
}

TEST_F(ToolBar2Test, ToolTipTexts) {
    ASSERT_EQ(m_bar.LoadToolBar(300), 1);
    struct Case {
        UINT id;
        std::string text;
    };
    const Case cases[] = {
        {100, "Open"},                              // long text, newline, short text
        {101, "\nA newline only at the start"},     // shown whole
        {102, "Send"},                              // no newline
        {104, std::string(79, 'x')},                // 100 characters: 79 and the terminator
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnsiTip(c.id), c.text) << c.id;
        EXPECT_EQ(WideTip(c.id), std::u16string(c.text.begin(), c.text.end())) << c.id;
    }
    // A tool named by its window: that window's control id.
    const HWND child = CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 10, 10, m_parent.m_hWnd,
                                       reinterpret_cast<HMENU>(102), nullptr, nullptr);
    EXPECT_EQ(AnsiTip(reinterpret_cast<UINT_PTR>(child), TTF_IDISHWND), "Send");
    BOOL handled = TRUE;
    EXPECT_EQ(AnsiTip(999, 0, &handled), "");  // no such string: not handled
    EXPECT_FALSE(handled);
}

TEST_F(ToolBar2Test, TheWideTextIsTheAnsiCodePagesAsIconvReadsIt) {
    ASSERT_EQ(GetACP(), 1250u);
    const std::string ansi = AnsiTip(103);
    ASSERT_FALSE(ansi.empty());
    const std::u16string wide = WideTip(103);
    char folder[] = "/tmp/zeq-hemi-iconv-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::filesystem::path in = std::filesystem::path(folder) / "ansi";
    const std::filesystem::path out = std::filesystem::path(folder) / "utf16";
    std::ofstream(in, std::ios::binary) << ansi;
    const std::string command = "iconv -f CP1250 -t UTF-16LE '" + in.string() + "' > '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream read(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    std::u16string expected;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        expected.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    std::filesystem::remove_all(folder);
    EXPECT_EQ(wide, expected);
    EXPECT_EQ(wide, u"Wyślij plik: źdźbło, łąka, żółw");
}

class DockTest : public ToolBar2Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ToolBar2Test::SetUp());
        // Siblings in z-order: the toolbar, the control, another one.
        ASSERT_TRUE(m_control.Create("Static", "", WS_CHILD | WS_VISIBLE | SS_BLACKFRAME, kControl, &m_parent, 60));
        ASSERT_TRUE(m_other.Create("Static", "", WS_CHILD | WS_VISIBLE, CRect(0, 200, 10, 210), &m_parent, 61));
    }
    CRect InParent(const CWnd& window) const {
        CRect r;
        window.GetWindowRect(&r);
        m_parent.ScreenToClient(&r);
        return r;
    }

    static inline const CRect kControl{10, 50, 210, 100};
    CWnd m_control;
    CWnd m_other;
};

TEST_F(DockTest, EveryCornerAndReshape) {
    struct Case {
        UINT flags;
        CPoint toolbar;
        CRect control;
    };
    const Case cases[] = {
        {0x00, {11, 51}, kControl},
        {0x01, {11, 79}, kControl},
        {0x02, {169, 51}, kControl},
        {0x03, {169, 79}, kControl},
        {0x13, {169, 79}, {168, 50, 210, 100}},  // width 42, the right edge kept
        {0x10, {11, 51}, {10, 50, 52, 100}},
        {0x21, {11, 79}, {10, 78, 210, 100}},
        {0x20, {11, 51}, {10, 50, 210, 72}},
        {0x32, {169, 51}, {168, 50, 210, 72}},
        {0x31, {11, 79}, {10, 78, 52, 100}},
        {0x40, {11, 51}, kControl},              // no reshape of that kind
        {0x04, {0, 0}, kControl},                // no such corner
        {0x34, {0, 0}, kControl},
        {0x14, {0, 0}, {10, 50, 52, 100}},
    };
    for (const Case& c : cases) {
        m_control.MoveWindow(&kControl);
        m_bar.DockOnCtrl(&m_control, CSize(40, 20), c.flags);
        EXPECT_EQ(InParent(m_bar), CRect(c.toolbar, CSize(40, 20))) << std::hex << c.flags;
        EXPECT_EQ(InParent(m_control), c.control) << std::hex << c.flags;
    }
}

TEST_F(DockTest, Bit15PutsTheToolbarDirectlyAfterTheControl) {
    EXPECT_EQ(GetWindow(m_control, GW_HWNDNEXT), m_other.m_hWnd);
    m_bar.DockOnCtrl(&m_control, CSize(40, 20), 0x8003);
    EXPECT_EQ(GetWindow(m_control, GW_HWNDNEXT), m_bar.m_hWnd);
    EXPECT_EQ(GetWindow(m_bar, GW_HWNDNEXT), m_other.m_hWnd);
}

TEST_F(DockTest, DockingWithTheToolbarsOwnSize) {
    ASSERT_EQ(m_bar.LoadToolBar(300), 1);
    SIZE size{};
    m_bar.GetMaxSize(&size);
    ASSERT_GT(size.cx, 0);
    m_bar.DockOnCtrl(&m_control, 0x30);
    EXPECT_EQ(InParent(m_bar), CRect(CPoint(11, 51), CSize(size)));
    EXPECT_EQ(InParent(m_control), CRect(CPoint(10, 50), CSize(size.cx + 2, size.cy + 2)));
}

TEST_F(ToolBar2Test, Load256BitmapsInstallsTheListsAskedFor) {
    struct Case {
        int hot;
        int disabled;
    };
    for (const Case c : {Case{0, 0}, Case{311, 312}}) {
        CToolBar2Ctrl bar;
        ASSERT_TRUE(bar.Create(&m_parent, kBarStyle, 51));
        EXPECT_EQ(bar.Load256Bitmaps(310, c.hot, c.disabled), 0);
        const auto normal = reinterpret_cast<HIMAGELIST>(bar.SendMessage(TB_GETIMAGELIST));
        ASSERT_NE(normal, nullptr);
        EXPECT_EQ(ImageList_GetImageCount(normal), 2);
        int width = 0;
        int height = 0;
        ImageList_GetIconSize(normal, &width, &height);
        EXPECT_EQ(CSize(width, height), CSize(16, 15));
        EXPECT_EQ(bar.SendMessage(TB_GETHOTIMAGELIST) != 0, c.hot != 0);
        EXPECT_EQ(bar.SendMessage(TB_GETDISABLEDIMAGELIST) != 0, c.disabled != 0);
        EXPECT_EQ(bar.BitmapId(0), 310u);
        EXPECT_EQ(bar.BitmapId(1), static_cast<UINT>(c.hot));
        EXPECT_EQ(bar.BitmapId(2), static_cast<UINT>(c.disabled));
    }
}

}  // namespace
