// Menu bars: the row a window's menu takes from its client area, the bar's loop driven by
// injected keys and mouse (F10, Alt alone, Alt with a mnemonic, the neighbouring popups, Escape
// back to the bar), and accelerators that reach the bar's items.
#include <algorithm>

#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"

namespace zeq::ui::test {
namespace {

// "&File" (Open 101, Close 102), "&View" (Sort 201 greyed, Refresh 202), "&Help" (About 301).
HMENU MakeBar() {
    auto popup = [](std::initializer_list<std::tuple<LPCSTR, UINT, UINT>> items) {
        HMENU menu = CreatePopupMenu();
        for (const auto& [text, id, flags] : items) {
            AppendMenuA(menu, MF_STRING | flags, id, text);
        }
        return menu;
    };
    HMENU bar = CreateMenu();
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup({{"&Open", 101, 0}, {"&Close", 102, 0}})),
                "&File");
    AppendMenuA(bar, MF_POPUP,
                reinterpret_cast<UINT_PTR>(popup({{"&Sort", 201, MF_GRAYED}, {"&Refresh", 202, 0}})),
                "&View");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup({{"&About", 301, 0}})), "&Help");
    return bar;
}

class MenuBar : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        m_bar = MakeBar();
        m_frame = CreateWindowExA(0, kPaintedClass, "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                                  400, 300, nullptr, m_bar, nullptr, nullptr);
        ASSERT_TRUE(Keep(m_frame));
        SetFocus(m_frame);
        PumpPending();
        Recorder::Get().Reset();
    }

    // The frame's menu notifications and commands in order: WM_INITMENUPOPUP with the popup's
    // place in the bar, WM_COMMAND with its command, the others with 0.
    std::vector<std::pair<UINT, WPARAM>> Notifications() {
        std::vector<std::pair<UINT, WPARAM>> out;
        for (const Received& r : Recorder::Get().Log()) {
            if (r.window != m_frame) {
                continue;
            }
            switch (r.message) {
                case WM_INITMENUPOPUP:
                    out.emplace_back(r.message, LOWORD(r.lParam));
                    break;
                case WM_COMMAND:
                    out.emplace_back(r.message, LOWORD(r.wParam));
                    break;
                case WM_ENTERMENULOOP:
                case WM_EXITMENULOOP:
                case WM_INITMENU:
                    out.emplace_back(r.message, 0);
                    break;
                default:
                    break;
            }
        }
        return out;
    }
    UINT Command() {
        for (const auto& [message, value] : Notifications()) {
            if (message == WM_COMMAND) {
                return static_cast<UINT>(value);
            }
        }
        return 0;
    }
    // The bar in screen coordinates.
    RECT BarRect() {
        RECT window{};
        GetWindowRect(m_frame, &window);
        const int b = GetSystemMetrics(SM_CXFRAME);
        const int top = window.top + b + GetSystemMetrics(SM_CYCAPTION);
        return RECT{window.left + b, top, window.right - b, top + GetSystemMetrics(SM_CYMENU)};
    }
    // The middle of the bar's item `index` (items as wide as their text and 7 pixels each side).
    POINT ItemPoint(int index) {
        static const char* const kTexts[] = {"&File", "&View", "&Help"};
        const HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        const RECT bar = BarRect();
        LONG x = bar.left;
        LONG width = 0;
        for (int i = 0; i <= index; ++i) {
            x += width;
            RECT text{};
            DrawTextA(dc, kTexts[i], -1, &text, DT_SINGLELINE | DT_CALCRECT);
            width = text.right + 14;
        }
        DeleteDC(dc);
        return POINT{x + width / 2, (bar.top + bar.bottom) / 2};
    }
    static HWND PopupWindow() { return FindWindowExA(nullptr, nullptr, "#32768", nullptr); }

    ScopedVirtualClock m_clock;
    HMENU m_bar = nullptr;
    HWND m_frame = nullptr;
};

void Press(BYTE key) {
    InjectKey(key, true);
    InjectKey(key, false);
}

void AltWith(BYTE key) {
    InjectKey(VK_MENU, true);
    Press(key);
    InjectKey(VK_MENU, false);
}

TEST_F(MenuBar, TakesARowOfTheClientAreaAndGoesWithItsWindow) {
    POINT client{0, 0};
    ClientToScreen(m_frame, &client);
    const RECT bar = BarRect();
    EXPECT_EQ(client.y, bar.bottom);
    EXPECT_EQ(GetMenu(m_frame), m_bar);
    EXPECT_EQ(SendMessageA(m_frame, WM_NCHITTEST, 0, MAKELPARAM(bar.left + 3, bar.top + 3)), HTMENU);
    EXPECT_EQ(SendMessageA(m_frame, WM_NCHITTEST, 0, MAKELPARAM((bar.left + bar.right) / 2, bar.top - 3)), HTCAPTION);

    // Taken away, the client area has the row back; a child has no menu.
    ASSERT_TRUE(SetMenu(m_frame, nullptr));
    POINT without{0, 0};
    ClientToScreen(m_frame, &without);
    EXPECT_EQ(without.y, bar.top);
    const HWND child = MakeAt(0, 0, 50, 50, WS_CHILD | WS_VISIBLE, m_frame);
    SetLastError(0);
    EXPECT_FALSE(SetMenu(child, m_bar));
    EXPECT_EQ(GetLastError(), ERROR_CHILD_WINDOW_NOMENU);
    EXPECT_FALSE(SetMenu(m_frame, reinterpret_cast<HMENU>(0x7777)));  // no menu

    // The window destroys the menu it holds.
    ASSERT_TRUE(SetMenu(m_frame, m_bar));
    DestroyWindow(m_frame);
    EXPECT_EQ(GetMenuItemCount(m_bar), -1);
}

// Narrower than its items, the bar wraps: Help begins a second row, which the client area gives
// up, and a press there opens Help's popup below that row. Wide again, the bar is one row.
TEST_F(MenuBar, WrapsIntoRowsWhenTheWindowIsNarrowerThanItsItems) {
    // Items lie side by side, so the distances between their middles give Help's width.
    const LONG halfView = ItemPoint(1).x - ItemPoint(0).x - (ItemPoint(0).x - BarRect().left);
    const LONG helpWidth = 2 * (ItemPoint(2).x - ItemPoint(1).x - halfView);
    const int row = GetSystemMetrics(SM_CYMENU);
    // The bar ends half way through Help: File and View stay on the first row.
    MoveWindow(m_frame, 50, 50, ItemPoint(2).x - BarRect().left + 2 * GetSystemMetrics(SM_CXFRAME), 300, TRUE);
    const RECT bar = BarRect();
    POINT client{0, 0};
    ClientToScreen(m_frame, &client);
    EXPECT_EQ(client.y, bar.top + 2 * row);
    const POINT secondRow{bar.left + helpWidth / 2, bar.top + row + row / 2};
    EXPECT_EQ(SendMessageA(m_frame, WM_NCHITTEST, 0, MAKELPARAM(secondRow.x, secondRow.y)), HTMENU);

    RECT popup{};
    Recorder::Get().On(WM_INITMENUPOPUP, [&](HWND, WPARAM, LPARAM) -> LRESULT {
        PostMessageA(m_frame, WM_APP, 0, 0);
        return 0;
    });
    Recorder::Get().On(WM_APP, [&](HWND, WPARAM, LPARAM) -> LRESULT {
        GetWindowRect(PopupWindow(), &popup);
        InjectClick(5, 700);
        return 0;
    });
    InjectClick(secondRow.x, secondRow.y);
    PumpPending();
    const auto notes = Notifications();
    ASSERT_NE(std::find(notes.begin(), notes.end(), std::pair<UINT, WPARAM>{WM_INITMENUPOPUP, 2}), notes.end());
    EXPECT_EQ(popup.top, bar.top + 2 * row);

    MoveWindow(m_frame, 50, 50, 400, 300, TRUE);
    ClientToScreen(m_frame, &(client = POINT{0, 0}));
    EXPECT_EQ(client.y, BarRect().top + row);

    // Just wide enough for the three items on the bar as it is painted: one row still.
    const LONG helpRight = ItemPoint(2).x + (helpWidth + 1) / 2;
    MoveWindow(m_frame, 50, 50, helpRight + 1 - BarRect().left + 2 * GetSystemMetrics(SM_CXFRAME), 300, TRUE);
    ClientToScreen(m_frame, &(client = POINT{0, 0}));
    EXPECT_EQ(client.y, BarRect().top + row);
}

TEST_F(MenuBar, KeysOpenItsPopupsAndWalkAlongTheBar) {
    struct Case {
        const char* name;
        std::function<void()> input;
        UINT chosen;
    };
    const Case cases[] = {
        {"F10, Down opens File at Open", [] { Press(VK_F10), Press(VK_DOWN), Press(VK_RETURN); }, 101},
        {"Alt alone selects File; Right, Down: View's first item is greyed",
         [] { Press(VK_MENU), Press(VK_RIGHT), Press(VK_DOWN), Press(VK_RETURN), Press(VK_DOWN),
              Press(VK_RETURN); },
         202},
        {"Alt+H opens Help", [] { AltWith('H'), Press(VK_RETURN); }, 301},
        {"Left from File wraps to Help", [] { AltWith('F'), Press(VK_LEFT), Press(VK_RETURN); }, 301},
        {"Right twice from File", [] { AltWith('F'), Press(VK_RIGHT), Press(VK_RIGHT), Press(VK_RETURN); },
         301},
        {"Escape goes back to the bar, Down opens again",
         [] { AltWith('V'), Press(VK_ESCAPE), Press(VK_LEFT), Press(VK_DOWN), Press(VK_DOWN),
              Press(VK_RETURN); },
         102},
        {"Escape twice ends it", [] { Press(VK_F10), Press(VK_RETURN), Press(VK_ESCAPE), Press(VK_ESCAPE); },
         0},
        {"a letter no item has", [] { AltWith('Q'); }, 0},
    };
    for (const Case& c : cases) {
        Recorder::Get().Reset();
        c.input();
        PumpPending();
        EXPECT_EQ(Command(), c.chosen) << c.name;
        EXPECT_EQ(PopupWindow(), nullptr) << c.name;
    }
    // One whole run's notifications: the popups say their place in the bar; the command comes
    // after the loop.
    Recorder::Get().Reset();
    Press(VK_F10), Press(VK_RIGHT), Press(VK_DOWN), Press(VK_RIGHT), Press(VK_RETURN);
    PumpPending();
    using N = std::pair<UINT, WPARAM>;
    EXPECT_EQ(Notifications(), (std::vector<N>{{WM_ENTERMENULOOP, 0}, {WM_INITMENU, 0}, {WM_INITMENUPOPUP, 1},
                                               {WM_INITMENUPOPUP, 2}, {WM_EXITMENULOOP, 0}, {WM_COMMAND, 301}}));
}

TEST_F(MenuBar, ThePressOpensTheItemsPopupAndTheMouseMovesAlongTheBar) {
    // Pressed on File, moved onto View, a click on Refresh.
    HWND viewPopup = nullptr;
    Recorder::Get().On(WM_INITMENUPOPUP, [&](HWND, WPARAM, LPARAM lParam) -> LRESULT {
        PostMessageA(m_frame, WM_APP, LOWORD(lParam), 0);  // once its window is there
        return 0;
    });
    Recorder::Get().On(WM_APP, [&](HWND, WPARAM position, LPARAM) -> LRESULT {
        if (position == 0) {
            InjectMouseButton(VK_LBUTTON, false);
            const POINT view = ItemPoint(1);
            InjectMouseMove(view.x, view.y);
        } else {
            viewPopup = PopupWindow();
            RECT r{};
            GetWindowRect(viewPopup, &r);
            InjectClick((r.left + r.right) / 2, r.top + (r.bottom - r.top) * 3 / 4);
        }
        return 0;
    });
    const POINT file = ItemPoint(0);
    InjectMouseMove(file.x, file.y);
    InjectMouseButton(VK_LBUTTON, true);
    PumpPending();
    EXPECT_EQ(Command(), 202u);
    ASSERT_TRUE(viewPopup);
    EXPECT_FALSE(IsWindow(viewPopup));

    // A press on the open item's own place closes it; a press outside ends the menu too.
    for (const POINT again : {ItemPoint(2), POINT{5, 700}}) {
        Recorder::Get().Reset();
        Recorder::Get().On(WM_INITMENUPOPUP, [&](HWND, WPARAM, LPARAM) -> LRESULT {
            PostMessageA(m_frame, WM_APP, 0, 0);
            return 0;
        });
        Recorder::Get().On(WM_APP, [&](HWND, WPARAM, LPARAM) -> LRESULT {
            InjectClick(again.x, again.y);
            return 0;
        });
        const POINT help = ItemPoint(2);
        InjectClick(help.x, help.y);
        PumpPending();
        EXPECT_EQ(Command(), 0u);
        EXPECT_EQ(PopupWindow(), nullptr);
        EXPECT_EQ(Notifications().back().first, static_cast<UINT>(WM_EXITMENULOOP));
    }
}

TEST_F(MenuBar, AcceleratorsReachTheItemsAsTheirPopupsHandlersLeaveThem) {
    const ACCEL entries[] = {{FVIRTKEY, VK_F5, 202}, {FVIRTKEY, VK_F6, 201}, {FVIRTKEY, VK_F7, 999}};
    const HACCEL table = CreateAcceleratorTableA(entries, 3);
    ASSERT_TRUE(table);
    auto translate = [&](WPARAM key) {
        Recorder::Get().Reset();
        MSG msg{m_frame, WM_KEYDOWN, key, 0, 0, {}};
        EXPECT_EQ(TranslateAcceleratorA(m_frame, table, &msg), 1) << key;
        return Notifications();
    };
    using N = std::pair<UINT, WPARAM>;
    EXPECT_EQ(translate(VK_F5), (std::vector<N>{{WM_INITMENU, 0}, {WM_INITMENUPOPUP, 1}, {WM_COMMAND, 202}}));
    EXPECT_EQ(translate(VK_F6), (std::vector<N>{{WM_INITMENU, 0}, {WM_INITMENUPOPUP, 1}}));  // greyed
    EXPECT_EQ(translate(VK_F7), (std::vector<N>{{WM_COMMAND, 999}}));  // no item: sent as it is
    // The popup's handler enables Sort before it is looked at.
    Recorder::Get().Reset();
    MSG msg{m_frame, WM_KEYDOWN, VK_F6, 0, 0, {}};
    Recorder::Get().On(WM_INITMENUPOPUP, [](HWND, WPARAM popup, LPARAM) -> LRESULT {
        EnableMenuItem(reinterpret_cast<HMENU>(popup), 201, MF_ENABLED);
        return 0;
    });
    EXPECT_EQ(TranslateAcceleratorA(m_frame, table, &msg), 1);
    EXPECT_EQ(Command(), 201u);
    DestroyAcceleratorTable(table);
}

}  // namespace
}  // namespace zeq::ui::test
