// Popup menus: TrackPopupMenu's windows (class "#32768") and the menu loop that runs them on the
// calling thread with the mouse captured, or the scripted choice in the scripted mode.
#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "platform/ui/controls.h"
#include "platform/ui/menus.h"
#include "platform/ui/system_tables.h"

namespace zeq::ui {
namespace {

// Runs popup menus as a stack of windows, one for each open menu level, from a message loop on the
// calling thread. Opening a level asks the owner to prepare the menu, copies its entries, lays
// them out and shows a window. The loop then passes keys and mouse events to handlers that move
// the selection, push or pop levels, or end the loop with or without a choice. The first window
// holds the mouse capture, so positions are tested against the whole stack. Each window finds its
// level through a pointer stored in the window itself.
constexpr ATOM kMenuClassAtom = 32768;
constexpr int kCheckWidth = 18;  // the column of check marks, left of the texts
constexpr int kArrowWidth = 16;  // the column of submenu arrows, right of the texts
constexpr int kSeparatorHeight = 8;
constexpr int kTextGap = 16;  // between an item's text and its accelerator text

// One open popup: a menu, its window and its items' places.
struct Level {
    HMENU menu = nullptr;
    // A copy taken when the popup opens; `rects` has one entry for each item, at the same index.
    std::vector<MenuEntry> items;
    std::vector<RECT> rects;  // client coordinates
    HWND window = nullptr;
    // -1 while nothing is selected.
    int selected = -1;
};

struct MenuLoop {
    HWND owner;
    UINT flags;
    // Ordered from the first popup to the deepest submenu. Levels are held by pointer because
    // their windows keep the address, which must not change when the vector grows.
    std::vector<std::unique_ptr<Level>> levels;
    bool done = false;
    // 0 means that nothing was chosen.
    UINT chosen = 0;
    const BarPopup* bar = nullptr;  // a menu bar's popup
    BarPopupEnd barEnd;

    bool Notify() const { return !(flags & TPM_NONOTIFY); }
};

// The right and bottom edges are excluded, so with rows 0..22 and 22..44 a point at y 22 belongs
// to the second row alone.
bool InsidePopupMenu(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Gives null before Open has stored the pointer and after Close has cleared it.
Level* LevelOf(HWND window) {
    return reinterpret_cast<Level*>(GetWindowLongPtrA(window, 0));
}

// A stock font, so callers must not delete it; the bold fonts derived from it are deleted by those
// who make them.
HFONT MenuFont() {
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The text before and after the tab (the accelerator's text, right-aligned).
std::pair<std::string, std::string> SplitText(const std::string& text) {
    // Splits at the first tab: "Open\tCtrl+O" gives "Open" and "Ctrl+O". Without a tab the second
    // part is empty.
    const size_t tab = text.find('\t');
    return tab == std::string::npos ? std::pair{text, std::string{}}
                                    : std::pair{text.substr(0, tab), text.substr(tab + 1)};
}

// The items' rectangles and the window's client size.
SIZE LayOut(Level& level) {
    const HDC dc = CreateCompatibleDC(nullptr);
    const HFONT bold = DerivedFont(MenuFont(), FW_BOLD);
    const int itemHeight = [&] {
        FontScope f(dc, MenuFont());
        return LineHeight(dc) + 6;
    }();
    int textWidth = 0;
    int acceleratorWidth = 0;
    for (const MenuEntry& e : level.items) {
        // The default item is measured in bold because PaintItem draws it so; otherwise its text
        // could outgrow the column.
        FontScope f(dc, e.isDefault ? bold : MenuFont());
        const auto [text, accelerator] = SplitText(e.text);
        textWidth = std::max(textWidth, TextWidth(dc, text));
        acceleratorWidth = std::max(acceleratorWidth, TextWidth(dc, accelerator));
    }
    DeleteObject(bold);
    DeleteDC(dc);
    // The gap is counted only if some item has accelerator text. Texts 80 wide and accelerators 40
    // wide give 18 + 80 + 16 + 40 + 16 = 170; without accelerators it is 114.
    const int width = kCheckWidth + textWidth + (acceleratorWidth ? kTextGap + acceleratorWidth : 0) +
                      kArrowWidth;
    level.rects.clear();
    // Rows are stacked without gaps. With an item height of 22, an item, a separator and an item
    // start at 0, 22 and 30, and the total height is 52.
    int y = 0;
    for (const MenuEntry& e : level.items) {
        const int h = e.Separator() ? kSeparatorHeight : itemHeight;
        level.rects.push_back(RECT{0, y, width, y + h});
        y += h;
    }
    return SIZE{width, y};
}

void PaintItem(HDC dc, const MenuEntry& e, const RECT& r, bool selected) {
    if (e.Separator()) {
        FillSystem(dc, r, COLOR_MENU);  // the window erases no background of its own
        // For a separator row 22..30 the middle is 26, and the etched line takes 25..27.
        const int mid = (r.top + r.bottom) / 2;
        DrawEdgeOf(dc, RECT{r.left + 1, mid - 1, r.right - 1, mid + 1}, Edge::Etched);
        return;
    }
    FillSystem(dc, r, selected ? COLOR_HIGHLIGHT : COLOR_MENU);
    // Disabled is tested before selected, so a disabled item under the selection keeps grey ink on
    // the highlight.
    const COLORREF ink = GetSysColor(!e.Enabled()  ? COLOR_GRAYTEXT
                                     : selected    ? COLOR_HIGHLIGHTTEXT
                                                   : COLOR_MENUTEXT);
    if (e.flags & MF_CHECKED) {
        DrawCheckGlyph(dc, RECT{r.left + 3, r.top + 2, r.left + kCheckWidth - 2, r.bottom - 2}, ink);
    }
    if (e.submenu) {
        DrawArrowGlyph(dc, RECT{r.right - kArrowWidth + 2, r.top + 2, r.right - 4, r.bottom - 2},
                       Arrow::Right, ink);
    }
    const HFONT bold = e.isDefault ? DerivedFont(MenuFont(), FW_BOLD) : nullptr;
    {
        FontScope f(dc, bold ? bold : MenuFont());
        const auto [text, accelerator] = SplitText(e.text);
        // Both texts share this one rectangle between the check and arrow columns; only the
        // alignment keeps them apart.
        RECT place{r.left + kCheckWidth, r.top, r.right - kArrowWidth, r.bottom};
        const UINT format = DT_SINGLELINE | DT_VCENTER;
        SetBkMode(dc, TRANSPARENT);
        // The disabled look is used on the plain menu background only; a selected disabled item is
        // drawn as ordinary text in the grey ink.
        if (!e.Enabled() && !selected) {
            DrawDisabledText(dc, text.c_str(), place, format);
            DrawDisabledText(dc, accelerator.c_str(), place, format | DT_RIGHT);
        } else {
            SetTextColor(dc, ink);
            DrawTextA(dc, text.c_str(), -1, &place, format);
            DrawTextA(dc, accelerator.c_str(), -1, &place, format | DT_RIGHT | DT_NOPREFIX);
        }
    }
    // Deleted only after the inner block has ended the FontScope that used it.
    if (bold) {
        DeleteObject(bold);
    }
}

LRESULT CALLBACK MenuWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_MOUSEACTIVATE:
            // Keeps a click on the popup from activating it and taking activation from the owner.
            return MA_NOACTIVATE;
        case WM_ERASEBKGND:
            // Reports the background as done; PaintItem fills every row itself.
            return TRUE;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // Called even when no level is attached, because it is what clears the update region;
            // otherwise WM_PAINT would keep coming.
            const HDC dc = BeginPaint(window, &ps);
            if (const Level* level = LevelOf(window)) {
                for (size_t i = 0; i < level->items.size(); ++i) {
                    PaintItem(dc, level->items[i], level->rects[i],
                              static_cast<int>(i) == level->selected);
                }
            }
            EndPaint(window, &ps);
            return 0;
        }
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

void RegisterMenuClass() {
    static std::once_flag once;
    // Later popups reuse the class, so it is registered once however many menus are opened.
    std::call_once(once, [] {
        RegisterControlClass("#32768", MenuWindowProc, CS_SAVEBITS | CS_DBLCLKS, IDC_ARROW,
                             GetSysColorBrush(COLOR_MENU), nullptr, kMenuClassAtom);
    });
}

// Where a popup of that size goes: at the point, aligned as the flags say, kept on the screen
// (flipped to the other side of the point where it does not fit).
POINT Place(POINT at, SIZE size, UINT flags, int flipX) {
    const RECT area = WorkArea();
    POINT p = at;
    if (flags & TPM_RIGHTALIGN) {
        p.x -= size.cx;
    } else if (flags & TPM_CENTERALIGN) {
        p.x -= size.cx / 2;
    }
    if (flags & TPM_BOTTOMALIGN) {
        p.y -= size.cy;
    } else if (flags & TPM_VCENTERALIGN) {
        p.y -= size.cy / 2;
    }
    // `flipX` is where the right edge goes when the popup is too wide. For a submenu 150 wide
    // beside an item at 200..300, with the area ending at 400, 300 + 150 is too far, so x becomes
    // 200 - 150 = 50.
    if (p.x + size.cx > area.right) {
        p.x = flipX - size.cx;
    }
    // Vertically the popup is pushed up just enough to fit, not flipped over the point.
    if (p.y + size.cy > area.bottom) {
        p.y = area.bottom - size.cy;
    }
    // Applied last, so a popup larger than the work area still shows its left and top edges.
    p.x = std::max<LONG>(p.x, area.left);
    p.y = std::max<LONG>(p.y, area.top);
    return p;
}

// Lives for one tracking call and owns the open levels. Open must have succeeded before Run or
// Step is called, as both rely on there being a first level.
class Tracker {
public:
    Tracker(HWND owner, UINT flags, const BarPopup* bar = nullptr)
        : m_loop{owner, flags, {}, false, 0, bar, {}} {}
    ~Tracker() {
        // Closes from the deepest level up, so submenus go before the menus they came from.
        while (!m_loop.levels.empty()) {
            Close();
        }
    }

    // Adds a level on success; on failure the stack is as it was.
    bool Open(HMENU menu, POINT at, int flipX);
    UINT Run();
    const BarPopupEnd& BarEnd() const { return m_loop.barEnd; }
    void Step(int direction);

private:
    Level& Deepest() { return *m_loop.levels.back(); }
    void Close();
    void Select(Level& level, int index);
    void OpenSubmenu(Level& level);
    void Activate(Level& level, int index);
    void Key(WPARAM key);
    // Ends a bar's popup to open another of the bar's items.
    void MoveOnBar(int item, bool byKey);
    void Character(char c);
    // The level and item under a screen point (null and -1: outside every popup).
    std::pair<Level*, int> HitTest(POINT screen);
    void Mouse(const MSG& msg);

    MenuLoop m_loop;
};

bool Tracker::Open(HMENU menu, POINT at, int flipX) {
    if (m_loop.Notify()) {
        const size_t position = m_loop.bar && m_loop.levels.empty()
                                    ? static_cast<size_t>(m_loop.bar->item)
                                    : m_loop.levels.size();
        // Sent before the entries are read, so the owner can still add, check or grey items and
        // have the changes shown.
        SendMessageA(m_loop.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
                     MAKELPARAM(position, FALSE));
    }
    std::optional<std::vector<MenuEntry>> items = MenuEntries(menu);
    if (!items) {
        return false;
    }
    auto level = std::make_unique<Level>();
    level->menu = menu;
    level->items = std::move(*items);
    const SIZE client = LayOut(*level);
    // The frame is added on both sides: with metrics of 3, a 170 by 52 client area needs a 176 by
    // 58 window.
    const SIZE size{client.cx + 2 * GetSystemMetrics(SM_CXDLGFRAME),
                    client.cy + 2 * GetSystemMetrics(SM_CYDLGFRAME)};
    // The caller's alignment flags apply to the first popup only; submenus are placed with their
    // top-left corner at the point.
    const POINT p = Place(at, size, m_loop.levels.empty() ? m_loop.flags : 0, flipX);
    level->window = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME,
                                    MAKEINTATOM(kMenuClassAtom), "", WS_POPUP | WS_DLGFRAME, p.x,
                                    p.y, size.cx, size.cy, m_loop.owner, nullptr, nullptr, nullptr);
    if (!level->window) {
        return false;
    }
    // Must precede showing and updating, or the first paint would find no items to draw.
    SetWindowLongPtrA(level->window, 0, reinterpret_cast<LONG_PTR>(level.get()));
    ShowWindow(level->window, SW_SHOWNOACTIVATE);
    UpdateWindow(level->window);
    // Moves ownership only; the Level stays at the address its window has stored.
    m_loop.levels.push_back(std::move(level));
    return true;
}

void Tracker::Close() {
    // The local owner keeps the level alive to the end of the function, while handlers called
    // meanwhile already see the shorter stack. At least one level must be open.
    std::unique_ptr<Level> level = std::move(m_loop.levels.back());
    m_loop.levels.pop_back();
    // Cleared before the window is destroyed, so no message it gets on the way out can reach the
    // level.
    SetWindowLongPtrA(level->window, 0, 0);
    DestroyWindow(level->window);
    if (m_loop.Notify()) {
        SendMessageA(m_loop.owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(level->menu), 0);
    }
}

void Tracker::Select(Level& level, int index) {
    // Repeated mouse moves over one item end here, without repainting or telling the owner again.
    if (level.selected == index) {
        return;
    }
    level.selected = index;
    InvalidateRect(level.window, nullptr, TRUE);
    // Index -1 clears the selection without a message.
    if (index < 0 || !m_loop.Notify()) {
        return;
    }
    const MenuEntry& e = level.items[static_cast<size_t>(index)];
    const UINT flags = (e.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP)) | MF_HILITE;
    SendMessageA(m_loop.owner, WM_MENUSELECT,
                 MAKEWPARAM(e.submenu ? static_cast<UINT>(index) : e.id, flags),
                 reinterpret_cast<LPARAM>(level.menu));
}

// Opens the selected item's submenu beside it.
void Tracker::OpenSubmenu(Level& level) {
    if (level.selected < 0) {
        return;
    }
    const MenuEntry& e = level.items[static_cast<size_t>(level.selected)];
    if (!e.submenu || !e.Enabled()) {
        return;
    }
    RECT item = level.rects[static_cast<size_t>(level.selected)];
    // Turns the rectangle's two corners from client into screen coordinates, which Open expects.
    MapWindowPoints(level.window, nullptr, reinterpret_cast<POINT*>(&item), 2);
    // The item's right edge is the normal place and its left edge the one to flip to.
    Open(e.submenu, POINT{item.right, item.top}, item.left);
}

// Enter or a click on an item: a submenu opens (with its first item selected from the
// keyboard), an enabled command is chosen.
void Tracker::Activate(Level& level, int index) {
    const MenuEntry& e = level.items[static_cast<size_t>(index)];
    // The loop is not ended, so clicking a disabled item leaves the menu open.
    if (e.Separator() || !e.Enabled()) {
        return;
    }
    if (e.submenu) {
        Select(level, index);
        // If deeper levels are open, the submenu is not opened again; hovering usually has opened
        // it already.
        if (&level == &Deepest()) {
            OpenSubmenu(level);
        }
        return;
    }
    // Only recorded here; the callers of Run deliver it once the loop has ended.
    m_loop.chosen = e.id;
    m_loop.done = true;
}

void Tracker::Step(int direction) {
    Level& level = Deepest();
    const int n = static_cast<int>(level.items.size());
    int at = level.selected;
    // Tries each item at most once, so an empty menu or one of separators ends without a
    // selection. Disabled items are not skipped.
    for (int k = 0; k < n; ++k) {
        // Adding n keeps the remainder from going negative: with 3 items, up from 0 gives (0 - 1 +
        // 3) % 3 = 2 and down from 2 gives 0. With nothing selected, down starts at the first item
        // and up at the last.
        at = at < 0 ? (direction > 0 ? 0 : n - 1) : (at + direction + n) % n;
        if (!level.items[static_cast<size_t>(at)].Separator()) {
            Select(level, at);
            return;
        }
    }
}

void Tracker::Key(WPARAM key) {
    Level& level = Deepest();
    switch (key) {
        case VK_UP:
        case VK_DOWN:
            Step(key == VK_DOWN ? 1 : -1);
            return;
        case VK_RIGHT:
            if (level.selected >= 0 && level.items[static_cast<size_t>(level.selected)].submenu) {
                OpenSubmenu(level);
                Step(1);
            } else if (m_loop.bar) {
                // Wraps round the bar: with 3 items, right from 2 goes to 0, and left from 0 goes
                // to (0 + 3 - 1) % 3 = 2.
                MoveOnBar((m_loop.bar->item + 1) % m_loop.bar->count, true);
            }
            return;
        case VK_LEFT:
        case VK_ESCAPE:
            // Inside a submenu either key closes one level only; the two differ only at the first
            // popup.
            if (m_loop.levels.size() > 1) {
                Close();
            } else if (key == VK_LEFT && m_loop.bar) {
                MoveOnBar((m_loop.bar->item + m_loop.bar->count - 1) % m_loop.bar->count, true);
            } else if (key == VK_ESCAPE) {
                m_loop.barEnd.backToBar = m_loop.bar != nullptr;
                m_loop.done = true;
            }
            return;
        case VK_RETURN:
            if (level.selected >= 0) {
                Activate(level, level.selected);
                // A different deepest level means Activate has opened a submenu, and the step then
                // selects its first item that is not a separator.
                if (!m_loop.done && &Deepest() != &level) {
                    Step(1);
                }
            }
            return;
        case VK_MENU:
            // Ends the menu with `chosen` still 0.
            m_loop.done = true;
            return;
        default:
            return;
    }
}

// The mnemonic letter ('&x'): one item with it is activated, several take turns being selected.
void Tracker::Character(char c) {
    Level& level = Deepest();
    std::vector<int> matches;
    for (size_t i = 0; i < level.items.size(); ++i) {
        const std::string& text = level.items[i].text;
        // Stops one short of the end, so a final '&' is never taken as a mnemonic mark.
        for (size_t k = 0; k + 1 < text.size(); ++k) {
            if (text[k] == '&' && text[k + 1] != '&') {
                // The casts matter because tolower is undefined for negative values, which a plain
                // char can hold.
                if (std::tolower(static_cast<unsigned char>(text[k + 1])) ==
                    std::tolower(static_cast<unsigned char>(c))) {
                    matches.push_back(static_cast<int>(i));
                }
                // Only the first mnemonic of a text counts.
                break;
            }
            // Steps over both characters of "&&", a literal ampersand. In "A && &B" the pair is
            // skipped and B is the mnemonic.
            k += text[k] == '&' ? 1 : 0;
        }
    }
    if (matches.size() == 1) {
        Activate(level, matches[0]);
        if (!m_loop.done && &Deepest() != &level) {
            Step(1);
        }
    } else if (!matches.empty()) {
        // The matches are in rising order, as the search needs. With matches 1, 4 and 6, a
        // selection of 4 moves to 6, and 6 wraps to 1.
        auto next = std::upper_bound(matches.begin(), matches.end(), level.selected);
        Select(level, next == matches.end() ? matches.front() : *next);
    }
}

void Tracker::MoveOnBar(int item, bool byKey) {
    m_loop.barEnd.moveTo = item;
    m_loop.barEnd.byKey = byKey;
    m_loop.done = true;
}

std::pair<Level*, int> Tracker::HitTest(POINT screen) {
    // Starts with the deepest popup, because it lies on top where popups overlap.
    for (auto it = m_loop.levels.rbegin(); it != m_loop.levels.rend(); ++it) {
        Level& level = **it;
        POINT p = screen;
        ScreenToClient(level.window, &p);
        RECT window{};
        GetWindowRect(level.window, &window);
        if (!InsidePopupMenu(window, screen)) {
            continue;
        }
        for (size_t i = 0; i < level.rects.size(); ++i) {
            if (InsidePopupMenu(level.rects[i], p) && !level.items[i].Separator()) {
                return {&level, static_cast<int>(i)};
            }
        }
        // On the frame or a separator: inside a popup but on no item, so a click here does not
        // count as outside.
        return {&level, -1};
    }
    return {nullptr, -1};
}

void Tracker::Mouse(const MSG& msg) {
    // The signed macros matter: with the mouse captured, a point left of or above the window has
    // negative coordinates.
    POINT screen{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    ClientToScreen(msg.hwnd, &screen);
    auto [level, index] = HitTest(screen);
    const bool rightChooses = (m_loop.flags & TPM_RIGHTBUTTON) != 0;
    // Outside the popups, on another of the bar's items: the mouse goes there.
    const int onBar = !level && m_loop.bar ? m_loop.bar->itemAt(screen) : -1;
    const bool toOtherItem = onBar >= 0 && onBar != m_loop.bar->item;
    switch (msg.message) {
        case WM_MOUSEMOVE:
            if (toOtherItem) {
                MoveOnBar(onBar, false);
            } else if (level && index >= 0) {
                // Submenus below the hovered level are closed first, so the one opened next sits
                // directly above it on the stack.
                while (&Deepest() != level) {
                    Close();
                }
                Select(*level, index);
                OpenSubmenu(*level);
            }
            return;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            if (toOtherItem) {
                // A press inside a popup falls through both tests and does nothing; items are
                // chosen on release.
                MoveOnBar(onBar, false);
            } else if (!level) {
                m_loop.done = true;  // a click outside (or on the bar's item again) ends the menu
            }
            return;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            // The left button always chooses, the right one only with TPM_RIGHTBUTTON.
            if (level && index >= 0 && (msg.message == WM_LBUTTONUP || rightChooses)) {
                Activate(*level, index);
            }
            return;
        default:
            return;
    }
}

UINT Tracker::Run() {
    // Keeps mouse messages coming to the menu even when the pointer is outside its windows, which
    // is how outside clicks are noticed.
    SetCapture(m_loop.levels.front()->window);
    MSG msg{};
    // `done` is tested first, so no further message is taken from the queue once the menu has
    // ended. The window test covers a first popup destroyed from elsewhere.
    while (!m_loop.done && IsWindow(m_loop.levels.front()->window) && NextMenuMessage(msg)) {
        if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) {
            Mouse(msg);
        } else if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
            Key(msg.wParam);
            // Produces the character messages from which the mnemonics are read.
            TranslateMessage(&msg);
        } else if (msg.message == WM_CHAR || msg.message == WM_SYSCHAR) {
            Character(static_cast<char>(msg.wParam));
        } else if (msg.message != WM_KEYUP && msg.message != WM_SYSKEYUP) {
            // Everything but key releases is dispatched, so the popups and the thread's other
            // windows go on painting.
            DispatchMessageA(&msg);
        }
        if (GetCapture() != m_loop.levels.front()->window) {
            m_loop.done = true;  // someone else took the mouse
        }
    }
    ReleaseCapture();
    return m_loop.chosen;
}

// The enabled command of that id somewhere in the menu tree.
bool Choosable(const std::vector<MenuRecord>& tree, UINT id) {
    // A disabled submenu hides all commands beneath it, and a submenu's own id never matches.
    return std::any_of(tree.begin(), tree.end(), [id](const MenuRecord& r) {
        const bool enabled = !(r.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR));
        return enabled && ((r.flags & MF_POPUP) ? Choosable(r.submenu, id) : r.id == id);
    });
}

}  // namespace

bool NextMenuMessage(MSG& msg) {
    for (;;) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) {
                // GetMessage has already removed the quit message, so it is posted again or the
                // outer loop would never end.
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the thread's own loop
            }
            return false;
        }
        // A message the filter hook has handled is dropped, and the next one is fetched.
        if (!CallMsgFilterA(&msg, MSGF_MENU)) {
            return true;
        }
    }
}

BarPopupEnd TrackBarPopup(HMENU popup, POINT at, int flipX, const BarPopup& bar, bool selectFirst) {
    RegisterMenuClass();
    // Flags of 0 mean that the owner is notified, the popup hangs from its top-left corner and
    // only the left button chooses.
    Tracker tracker(bar.owner, 0, &bar);
    if (!tracker.Open(popup, at, flipX)) {
        return {};
    }
    if (selectFirst) {
        tracker.Step(1);
    }
    const UINT chosen = tracker.Run();
    BarPopupEnd end = tracker.BarEnd();
    // The id is returned to the bar's code; nothing is posted to the owner here.
    end.chosen = chosen;
    return end;
}

}  // namespace zeq::ui

using namespace zeq::ui;

BOOL WINAPI TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS) {
    if (GetMenuItemCount(menu) < 0 || !IsWindow(owner)) {
        SetLastError(GetMenuItemCount(menu) < 0 ? 1401 : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    UINT chosen = 0;
    ModalCall call{ModalKind::PopupMenu, owner, {}, {}, flags, POINT{x, y}, MenuTree(menu)};
    // A scripted answer replaces the whole loop: no window is opened and the owner gets no menu
    // messages from here.
    if (std::optional<ModalAnswer> answer = TakeScriptedAnswer(call)) {
        // A choice the user could not make (no such enabled item) chooses nothing.
        const auto id = static_cast<UINT>(answer->value);
        chosen = id && Choosable(call.menu, id) ? id : 0;
    } else {
        RegisterMenuClass();
        if (!(flags & TPM_NONOTIFY)) {
            SendMessageA(owner, WM_ENTERMENULOOP, TRUE, 0);
        }
        {
            // The block ends the tracker before WM_EXITMENULOOP is sent, so the owner hears of
            // each closed popup first.
            Tracker tracker(owner, flags);
            if (tracker.Open(menu, POINT{x, y}, x)) {
                chosen = tracker.Run();
            }
        }
        if (!(flags & TPM_NONOTIFY)) {
            SendMessageA(owner, WM_EXITMENULOOP, TRUE, 0);
        }
    }
    // With TPM_RETURNCMD the id itself is the result and no WM_COMMAND is posted.
    if (flags & TPM_RETURNCMD) {
        return static_cast<BOOL>(chosen);
    }
    if (chosen) {
        // Posted rather than sent, so the owner handles the command from its message queue, not
        // inside this call.
        PostMessageA(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    }
    return TRUE;
}

BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    // The reserved argument and the rectangle are dropped; neither affects the menu.
    return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}
