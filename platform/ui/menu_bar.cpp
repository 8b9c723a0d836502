// Menu bars: a top-level window's menu drawn below its caption, and the loop that opens its
// popups (in the popup menu loop) from a press on an item, F10, Alt alone or Alt with a mnemonic.
#include "platform/ui/menu_bar.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/geometry.h"
#include "platform/ui/menus.h"
#include "platform/ui/non_client.h"

namespace zeq::ui {
namespace {

constexpr int kItemPadding = 7;  // left and right of an item's text

// The bar being run on this thread: painted selected (raised) or open (sunken).
struct ActiveItem {
    HMENU menu = nullptr;
    int item = -1;
    bool open = false;
};
thread_local ActiveItem g_active;

// Alt or F10 went down with no other key since.
thread_local bool g_altAlone = false;
thread_local bool g_f10Alone = false;

HFONT BarFont() {
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// A maximised MDI child's controls on the bar: its system-menu icon, a square of the row's height
// at the bar's left, and its buttons at the first row's right, close apart from the other two.
struct ChildControls {
    RECT icon{};
    RECT minimize{};
    RECT restore{};
    RECT close{};
};

ChildControls ChildControlsOn(const RECT& bar) {
    const LONG row = GetSystemMetrics(SM_CYMENU);
    const LONG width = row - 3;
    const LONG top = bar.top + 2;
    const LONG bottom = bar.top + row - 3;
    ChildControls c;
    c.icon = RECT{bar.left, bar.top, bar.left + row, bar.top + row};
    c.close = RECT{bar.right - 2 - width, top, bar.right - 2, bottom};
    c.restore = RECT{c.close.left - 2 - width, top, c.close.left - 2, bottom};
    c.minimize = RECT{c.restore.left - width, top, c.restore.left, bottom};
    return c;
}

bool Inside(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The child's small icon (its class's, else the system's window icon) and its three buttons.
void PaintChildControls(HWND child, HDC dc, const ChildControls& c) {
    auto icon = reinterpret_cast<HICON>(GetClassLongPtrA(child, GCLP_HICONSM));
    if (!icon) {
        icon = reinterpret_cast<HICON>(GetClassLongPtrA(child, GCLP_HICON));
    }
    if (!icon) {
        icon = LoadIconA(nullptr, IDI_APPLICATION);
    }
    const int size = GetSystemMetrics(SM_CXSMICON);
    DrawIconEx(dc, c.icon.left + (c.icon.right - c.icon.left - size) / 2,
               c.icon.top + (c.icon.bottom - c.icon.top - size) / 2, icon, size, size, 0, nullptr, DI_NORMAL);
    const std::pair<RECT, UINT> buttons[] = {
        {c.minimize, DFCS_CAPTIONMIN}, {c.restore, DFCS_CAPTIONRESTORE}, {c.close, DFCS_CAPTIONCLOSE}};
    for (auto [r, glyph] : buttons) {
        DrawFrameControl(dc, &r, DFC_CAPTION, glyph);
    }
}

// The child's system menu below its icon; the command chosen goes to the child.
void ChildSystemMenu(HWND frame, HWND child, POINT at) {
    const HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, SC_RESTORE, "&Restore");
    AppendMenuA(menu, MF_STRING, SC_MINIMIZE, "Mi&nimize");
    AppendMenuA(menu, MF_STRING | MF_GRAYED, SC_MAXIMIZE, "Ma&ximize");  // it is maximised
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, SC_CLOSE, "&Close\tCtrl+F4");
    const auto chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, 0, frame, nullptr));
    DestroyMenu(menu);
    if (chosen && IsWindow(child)) {
        SendMessageA(child, WM_SYSCOMMAND, chosen, 0);
    }
}

// The items' places on the bar (window coordinates), row by row: an item that would reach past
// the row's end begins the next row, as the bar wraps when the window is narrower than its items.
// An item wider than the bar has a row of its own, cut at the bar's end. A maximised MDI child's
// icon and buttons leave the first row shorter.
std::vector<RECT> ItemRects(const std::vector<MenuEntry>& items, const RECT& bar, bool child) {
    const HDC dc = CreateCompatibleDC(nullptr);
    const LONG rowHeight = GetSystemMetrics(SM_CYMENU);
    const ChildControls controls = ChildControlsOn(bar);
    std::vector<RECT> rects;
    {
        FontScope font(dc, BarFont());
        LONG rowStart = child ? controls.icon.right : bar.left;
        LONG rowEnd = child ? controls.minimize.left - 2 : bar.right;
        LONG x = rowStart;
        LONG top = bar.top;
        for (const MenuEntry& e : items) {
            RECT text{0, 0, 0, 0};
            DrawTextA(dc, e.text.c_str(), -1, &text, DT_SINGLELINE | DT_CALCRECT);
            const LONG width = text.right + 2 * kItemPadding;
            if (x > rowStart && x + width > rowEnd) {
                x = rowStart = bar.left;
                rowEnd = bar.right;
                top += rowHeight;
            }
            rects.push_back(RECT{x, top, std::min(x + width, rowEnd), top + rowHeight});
            x += width;
        }
    }
    DeleteDC(dc);
    return rects;
}

// The bar in window coordinates of a window `width` wide whose frame and caption end at `top`;
// empty without one.
RECT MenuBarRect(DWORD style, HMENU menu, HWND child, int width, int top) {
    const int height = MenuBarHeight(style, menu, child, width);
    if (height == 0) {
        return RECT{};
    }
    const int border = BorderWidth(style, 0);
    return RECT{border, top, width - border, top + height};
}

HWND TopLevelOf(HWND window) {
    while (window && (GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD)) {
        window = GetParent(window);
    }
    return window;
}

// The bar of a top-level window in window coordinates.
RECT BarOf(HWND frame, HMENU menu) {
    RECT window{};
    GetWindowRect(frame, &window);
    const auto style = static_cast<DWORD>(GetWindowLongPtrA(frame, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrA(frame, GWL_EXSTYLE));
    return MenuBarRect(style, menu, MenuBarChild(frame), window.right - window.left,
                       BorderWidth(style, exStyle) + CaptionHeight(style, exStyle));
}

// The item whose mnemonic is the letter; -1 for none.
int MnemonicItem(const std::vector<MenuEntry>& items, char letter) {
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& text = items[i].text;
        const size_t amp = text.find('&');
        if (amp != std::string::npos && amp + 1 < text.size() &&
            std::tolower(static_cast<unsigned char>(text[amp + 1])) ==
                std::tolower(static_cast<unsigned char>(letter))) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A press on the maximised child's icon opens its system menu; one on its buttons sends their
// command to it. False for a press elsewhere.
bool PressChildControl(HWND frame, HMENU menu, POINT screen) {
    const HWND child = MenuBarChild(frame);
    if (!child) {
        return false;
    }
    RECT window{};
    GetWindowRect(frame, &window);
    const POINT p{screen.x - window.left, screen.y - window.top};
    const ChildControls c = ChildControlsOn(BarOf(frame, menu));
    if (Inside(c.icon, p)) {
        ChildSystemMenu(frame, child, POINT{window.left + c.icon.left, window.top + c.icon.bottom});
        return true;
    }
    const std::pair<RECT, UINT> buttons[] = {{c.minimize, SC_MINIMIZE}, {c.restore, SC_RESTORE}, {c.close, SC_CLOSE}};
    for (const auto& [r, command] : buttons) {
        if (Inside(r, p)) {
            SendMessageA(child, WM_SYSCOMMAND, command, MAKELPARAM(screen.x, screen.y));
            return true;
        }
    }
    return false;
}

class BarLoop {
public:
    BarLoop(HWND frame, HMENU menu) : m_frame(frame), m_menu(menu) {}

    // From `item`, with its popup open or only selected; the command chosen (0: none).
    UINT Run(int item, bool open, bool byKey);
    void Load();
    // The item under a screen point, -1 for none.
    int ItemAt(POINT screen) const;
    int Count() const { return static_cast<int>(m_items.size()); }
    const std::vector<MenuEntry>& Items() const { return m_items; }

private:
    void Show(int item, bool open);
    // Keys on the bar while no popup is open: false when the loop ends, true when `item`'s
    // popup is to open.
    bool WaitOnBar(int& item, bool& byKey);

    HWND m_frame;
    HMENU m_menu;
    std::vector<MenuEntry> m_items;
    std::vector<RECT> m_rects;
};

void BarLoop::Load() {
    m_items = MenuEntries(m_menu).value_or(std::vector<MenuEntry>{});
    m_rects = ItemRects(m_items, BarOf(m_frame, m_menu), MenuBarChild(m_frame) != nullptr);
}

int BarLoop::ItemAt(POINT screen) const {
    RECT window{};
    GetWindowRect(m_frame, &window);
    const POINT p{screen.x - window.left, screen.y - window.top};
    for (size_t i = 0; i < m_rects.size(); ++i) {
        const RECT& r = m_rects[i];
        if (Inside(r, p)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void BarLoop::Show(int item, bool open) {
    const bool moved = g_active.item != item;
    g_active = ActiveItem{m_menu, item, open};
    NcPaint(m_frame);
    if (moved && item >= 0) {
        const UINT flags = (m_items[static_cast<size_t>(item)].flags & (MF_GRAYED | MF_DISABLED)) |
                           (m_items[static_cast<size_t>(item)].submenu ? MF_POPUP : 0) | MF_HILITE;
        SendMessageA(m_frame, WM_MENUSELECT, MAKEWPARAM(item, flags),
                     reinterpret_cast<LPARAM>(m_menu));
    }
}

bool BarLoop::WaitOnBar(int& item, bool& byKey) {
    SetCapture(m_frame);
    bool openIt = false;
    bool done = false;
    MSG msg{};
    while (!done && IsWindow(m_frame) && GetCapture() == m_frame && NextMenuMessage(msg)) {
        switch (msg.message) {
            case WM_KEYDOWN:
            case WM_SYSKEYDOWN:
                if (msg.wParam == VK_LEFT || msg.wParam == VK_RIGHT) {
                    item = (item + (msg.wParam == VK_RIGHT ? 1 : Count() - 1)) % Count();
                    Show(item, false);
                } else if (msg.wParam == VK_DOWN || msg.wParam == VK_UP || msg.wParam == VK_RETURN) {
                    openIt = byKey = done = true;
                } else if (msg.wParam == VK_ESCAPE || msg.wParam == VK_MENU || msg.wParam == VK_F10) {
                    done = true;
                }
                TranslateMessage(&msg);
                break;
            case WM_CHAR:
            case WM_SYSCHAR:
                if (const int found = MnemonicItem(m_items, static_cast<char>(msg.wParam)); found >= 0) {
                    item = found;
                    openIt = byKey = done = true;
                }
                break;
            case WM_LBUTTONDOWN:
            case WM_RBUTTONDOWN:
            case WM_NCLBUTTONDOWN:
            case WM_NCRBUTTONDOWN: {
                POINT screen = msg.pt;
                if (const int at = ItemAt(screen); at >= 0) {
                    item = at;
                    openIt = true;
                    byKey = false;
                }
                done = true;  // elsewhere: a click outside ends the menu
                break;
            }
            case WM_KEYUP:
            case WM_SYSKEYUP:
                break;
            default:
                if (msg.message < WM_MOUSEFIRST || msg.message > WM_MOUSELAST) {
                    DispatchMessageA(&msg);
                }
                break;
        }
    }
    if (GetCapture() == m_frame) {
        ReleaseCapture();
    }
    return openIt;
}

UINT BarLoop::Run(int item, bool open, bool byKey) {
    UINT chosen = 0;
    while (IsWindow(m_frame) && item >= 0 && item < Count()) {
        Show(item, open);
        if (!open) {
            if (!WaitOnBar(item, byKey)) {
                break;
            }
            open = true;
            continue;
        }
        const MenuEntry& e = m_items[static_cast<size_t>(item)];
        if (!e.submenu || !e.Enabled()) {
            // A command of the bar itself is chosen; a greyed item stays selected from the
            // keyboard and ends a press of the mouse.
            chosen = !e.submenu && e.Enabled() ? e.id : 0;
            if (chosen || !byKey) {
                break;
            }
            open = false;
            continue;
        }
        RECT place = m_rects[static_cast<size_t>(item)];
        RECT window{};
        GetWindowRect(m_frame, &window);
        place = OffsetRect(place, window.left, window.top);
        const BarPopup bar{m_frame, item, Count(), [this](POINT p) { return ItemAt(p); }};
        const BarPopupEnd end =
            TrackBarPopup(e.submenu, POINT{place.left, place.bottom}, place.right, bar, byKey);
        if (end.chosen || (end.moveTo < 0 && !end.backToBar)) {
            chosen = end.chosen;
            break;
        }
        if (end.moveTo >= 0) {
            item = end.moveTo;
            byKey = end.byKey;
        } else {
            open = false;  // Escape: back on the bar
        }
    }
    return chosen;
}

// The popup of the tree holding the command, and the command's item in it.
struct Holder {
    HMENU popup = nullptr;
    int position = 0;  // the popup's place in its parent
    MenuEntry item;
};
std::optional<Holder> HolderOf(HMENU menu, UINT command) {
    const std::vector<MenuEntry> items = MenuEntries(menu).value_or(std::vector<MenuEntry>{});
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].submenu) {
            continue;
        }
        for (const MenuEntry& e : MenuEntries(items[i].submenu).value_or(std::vector<MenuEntry>{})) {
            if (!e.submenu && !e.Separator() && e.id == command) {
                return Holder{items[i].submenu, static_cast<int>(i), e};
            }
        }
        if (std::optional<Holder> deeper = HolderOf(items[i].submenu, command)) {
            return deeper;
        }
    }
    return std::nullopt;
}

}  // namespace

int MenuBarHeight(DWORD style, HMENU menu, HWND child, int width) {
    if (!menu || (style & WS_CHILD)) {
        return 0;
    }
    const int border = BorderWidth(style, 0);
    const std::vector<RECT> rects = ItemRects(MenuEntries(menu).value_or(std::vector<MenuEntry>{}),
                                              RECT{border, 0, width - border, 0}, child != nullptr);
    const int rows = rects.empty() ? 1 : static_cast<int>(rects.back().top / GetSystemMetrics(SM_CYMENU)) + 1;
    return rows * GetSystemMetrics(SM_CYMENU);
}

void PaintMenuBar(HMENU menu, HWND child, HDC dc, const RECT& bar) {
    FillSystem(dc, bar, COLOR_MENU);
    if (child) {
        PaintChildControls(child, dc, ChildControlsOn(bar));
    }
    const std::vector<MenuEntry> items = MenuEntries(menu).value_or(std::vector<MenuEntry>{});
    const std::vector<RECT> rects = ItemRects(items, bar, child != nullptr);
    FontScope font(dc, BarFont());
    SetBkMode(dc, TRANSPARENT);
    for (size_t i = 0; i < items.size(); ++i) {
        RECT r = rects[i];
        if (RectEmpty(r)) {
            continue;
        }
        const bool selected = g_active.menu == menu && g_active.item == static_cast<int>(i);
        if (selected) {
            DrawEdgeOf(dc, r, g_active.open ? Edge::ThinSunken : Edge::ThinRaised);
        }
        if (selected && g_active.open) {
            r = OffsetRect(r, 1, 1);
        }
        constexpr UINT kFormat = DT_SINGLELINE | DT_CENTER | DT_VCENTER;
        if (items[i].Enabled()) {
            SetTextColor(dc, GetSysColor(COLOR_MENUTEXT));
            DrawTextA(dc, items[i].text.c_str(), -1, &r, kFormat);
        } else {
            DrawDisabledText(dc, items[i].text.c_str(), r, kFormat);
        }
    }
}

void MenuBarCommand(HWND window, WPARAM command, LPARAM lParam) {
    const HWND frame = TopLevelOf(window);
    const HMENU menu = GetMenu(frame);
    if (!menu || GetMenuItemCount(menu) <= 0 || IsIconic(frame)) {
        return;
    }
    const bool mouse = (command & 0xFFF0) == SC_MOUSEMENU;
    if (mouse && PressChildControl(frame, menu, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) {
        return;
    }
    SendMessageA(frame, WM_ENTERMENULOOP, FALSE, 0);
    SendMessageA(frame, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    BarLoop loop(frame, menu);
    loop.Load();  // as WM_INITMENU left it
    int item = 0;
    if (mouse) {
        item = loop.ItemAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    } else if (lParam) {
        item = MnemonicItem(loop.Items(), static_cast<char>(lParam));
        if (item < 0) {
            MessageBeep(MB_OK);
        }
    }
    const UINT chosen = loop.Run(item, mouse || lParam, !mouse);
    g_active = ActiveItem{};
    if (IsWindow(frame)) {
        NcPaint(frame);
        SendMessageA(frame, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
        SendMessageA(frame, WM_EXITMENULOOP, FALSE, 0);
        if (chosen) {
            PostMessageA(frame, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
        }
    }
}

bool MenuBarAllows(HWND window, UINT command) {
    const HMENU menu = GetMenu(window);
    std::optional<Holder> holder = menu ? HolderOf(menu, command) : std::nullopt;
    if (!holder) {
        return true;
    }
    SendMessageA(window, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    SendMessageA(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(holder->popup),
                 MAKELPARAM(holder->position, FALSE));
    holder = HolderOf(menu, command);  // as the handlers left it
    return !holder || holder->item.Enabled();
}

bool MenuBarKey(HWND window, UINT message, WPARAM key, LPARAM lParam) {
    switch (message) {
        case WM_SYSKEYDOWN:
        case WM_KEYDOWN: {
            const bool repeat = (lParam & (1 << 30)) != 0;
            g_altAlone = key == VK_MENU && (!repeat || g_altAlone);
            g_f10Alone = key == VK_F10 && GetKeyState(VK_SHIFT) >= 0 && (!repeat || g_f10Alone);
            return false;
        }
        case WM_SYSKEYUP:
        case WM_KEYUP: {
            const bool alone = (key == VK_MENU && g_altAlone) || (key == VK_F10 && g_f10Alone);
            g_altAlone = g_f10Alone = false;
            if (alone) {
                SendMessageA(TopLevelOf(window), WM_SYSCOMMAND, SC_KEYMENU, 0);
            }
            return alone;
        }
        case WM_SYSCHAR:
            g_altAlone = false;
            if (!(lParam & (1 << 29)) || key == '\t' || key == 0x1B || key == ' ') {
                return false;
            }
            SendMessageA(window, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(key));
            return true;
        default:
            return false;
    }
}

}  // namespace zeq::ui

using namespace zeq::ui;

void zeq::ui::SetMenuBarChild(HWND frame, HWND child) {
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(frame);
        if (!w || w->barChild == child) {
            return;
        }
        w->barChild = child;
    }
    DrawMenuBar(frame);
}

HWND zeq::ui::MenuBarChild(HWND frame) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(frame);
    return w ? w->barChild : nullptr;
}

BOOL WINAPI SetMenu(HWND window, HMENU menu) {
    if (menu && GetMenuItemCount(menu) < 0) {
        return FALSE;  // no menu (its error set)
    }
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return FALSE;
        }
        if (w->style & WS_CHILD) {
            SetLastError(ERROR_CHILD_WINDOW_NOMENU);
            return FALSE;
        }
        w->menu = menu;
    }
    return DrawMenuBar(window);
}

HMENU WINAPI GetMenu(HWND window) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    return w ? w->menu : nullptr;
}

BOOL WINAPI DrawMenuBar(HWND window) {
    return SetWindowPos(window, nullptr, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}
