// The "ListBox" class: texts with item data in rows, one selected (or several with
// LBS_MULTIPLESEL or LBS_EXTENDEDSEL), chosen with the mouse or the keys, with a scroll bar of
// its own when the rows do not fit.
#include <algorithm>
#include <cctype>

#include "platform/ui/list_items.h"
#include "platform/ui/standard_controls.h"

namespace zeq::ui {
namespace {

// Handle offers each message to HandleItemMessage first and deals with the rest itself. A
// single-selection list keeps its selection in m_selected, a multiple one in the items' own flags;
// both use m_caret as the row the keys start from.
class ListBox : public Control {
public:
    ListBox(HWND window, const CREATESTRUCTA& cs)
        : Control(window), m_items((cs.style & LBS_SORT) != 0) {}
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool Multi() const { return (Style() & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
    int ItemHeight() const;
    RECT Rows() const { return m_scroll.Left(Client()); }
    void Layout();
    // The user's choice: the selection moves to `index` (single) and the parent hears of it.
    void Choose(int index);
    // Without LBS_NOTIFY the parent hears nothing.
    void Notify(WORD code) const {
        if (Style() & LBS_NOTIFY) {
            Command(code);
        }
    }
    void EnsureVisible(int index);
    int IndexAt(POINT p) const;
    LRESULT SetCurSel(LPARAM index);
    LRESULT SetSel(bool select, LPARAM index);
    void Click(POINT p, bool doubleClick);
    void Key(WPARAM key);
    LRESULT ItemRect(LPARAM index, RECT* out) const;
    void Paint(HDC dc) override;

    ItemList m_items;
    // Used by single-selection lists; -1 means no row is selected.
    int m_selected = -1;
    // Stays 0 in an empty list, so code that uses it as an index must check the count first.
    int m_caret = 0;
    ScrollBar m_scroll;
    int m_height = 0;  // of a row, 0 until measured or set
};

int ListBox::ItemHeight() const {
    return m_height ? m_height : FontLineHeight();
}

// To be called after a change to the row count, the row height, the window size or the scroll
// position: it works out the page again and brings the position back into range. A client 100
// pixels high with rows of 16 has a page of 6, and the page is at least 1 even in a tiny window.
void ListBox::Layout() {
    const RECT client = Client();
    m_scroll.total = m_items.Count();
    m_scroll.page = std::max<int>(1, (client.bottom - client.top) / ItemHeight());
    m_scroll.Clamp();
    Invalidate();
}

// Scrolls by the least that shows the row. With position 0 and a page of 6, row 8 gives position
// 3, so that rows 3 to 8 are shown.
void ListBox::EnsureVisible(int index) {
    if (index < m_scroll.pos) {
        m_scroll.pos = index;
    } else if (index >= m_scroll.pos + m_scroll.page) {
        m_scroll.pos = index - m_scroll.page + 1;
    }
    Layout();
}

int ListBox::IndexAt(POINT p) const {
    const int index = m_scroll.pos + p.y / ItemHeight();
    // The check for a negative y is needed because division rounds towards zero: -5 / 16 would
    // count as the top row.
    return p.y >= 0 && index < m_items.Count() ? index : -1;
}

// In a multiple-selection list just the caret moves here, and the flags are the caller's business.
// In a single-selection list the parent is told when the row really changes, so choosing the
// selected row again is silent.
void ListBox::Choose(int index) {
    if (!m_items.Valid(index)) {
        return;
    }
    m_caret = index;
    EnsureVisible(index);
    if (Multi()) {
        return;
    }
    if (index != m_selected) {
        m_selected = index;
        Notify(LBN_SELCHANGE);
    }
}

// An invalid index, -1 included, clears the selection and answers LB_ERR. The parent is not
// notified, unlike with Choose.
LRESULT ListBox::SetCurSel(LPARAM index) {
    if (Multi()) {
        return LB_ERR;
    }
    m_selected = m_items.Valid(index) ? static_cast<int>(index) : -1;
    if (m_selected >= 0) {
        m_caret = m_selected;
        EnsureVisible(m_selected);
    }
    Invalidate();
    return m_selected >= 0 ? m_selected : LB_ERR;
}

LRESULT ListBox::SetSel(bool select, LPARAM index) {
    if (!Multi() || (index != -1 && !m_items.Valid(index))) {
        return LB_ERR;
    }
    // Index -1 sets or clears every row.
    for (int i = 0; i < m_items.Count(); ++i) {
        if (index == -1 || i == index) {
            m_items[i].selected = select;
        }
    }
    Invalidate();
    return LB_OKAY;
}

void ListBox::Click(POINT p, bool doubleClick) {
    SetFocus(Window());
    const RECT bar = ScrollBar::BarOf(Client());
    // The scroll bar is asked first; a point on none of its parts goes on to the rows.
    switch (m_scroll.HitTest(bar, p)) {
        case ScrollBar::Part::None:
            break;
        case ScrollBar::Part::LineUp:
        case ScrollBar::Part::LineDown:
            // The position may leave the valid range here; Layout clamps it.
            m_scroll.pos += m_scroll.HitTest(bar, p) == ScrollBar::Part::LineUp ? -1 : 1;
            Layout();
            return;
        case ScrollBar::Part::PageUp:
        case ScrollBar::Part::PageDown:
            m_scroll.pos += (m_scroll.HitTest(bar, p) == ScrollBar::Part::PageUp ? -1 : 1) *
                            m_scroll.page;
            Layout();
            return;
        case ScrollBar::Part::Thumb:
            return;
    }
    const int index = IndexAt(p);
    if (index < 0) {
        return;
    }
    // The first press of a double click has toggled the row already; toggling again would undo it.
    if (Multi() && !doubleClick) {
        m_items[index].selected = !m_items[index].selected;
        Notify(LBN_SELCHANGE);
    }
    // Comes after the toggle, as it also moves the caret, scrolls to the row and repaints.
    Choose(index);
    if (doubleClick) {
        Notify(LBN_DBLCLK);
    }
}

// Moves from the caret, not from the selection, and leaves an empty list alone because the caret
// has no row there.
void ListBox::Key(WPARAM key) {
    if (m_items.Count() == 0) {
        return;
    }
    const int last = m_items.Count() - 1;
    int to = m_caret;
    switch (key) {
        case VK_UP:
            to = m_caret - 1;
            break;
        case VK_DOWN:
            to = m_caret + 1;
            break;
        case VK_PRIOR:
            to = m_caret - m_scroll.page;
            break;
        case VK_NEXT:
            to = m_caret + m_scroll.page;
            break;
        case VK_HOME:
            to = 0;
            break;
        case VK_END:
            to = last;
            break;
        case VK_SPACE:
            if (Multi()) {
                m_items[m_caret].selected = !m_items[m_caret].selected;
                Invalidate();
                Notify(LBN_SELCHANGE);
            }
            return;
        default:
            return;
    }
    // A single-selection list without a selection starts at the caret's row.
    if (!Multi() && m_selected < 0 && (key == VK_UP || key == VK_DOWN)) {
        to = m_caret;
    }
    // Moves past an end stop at it: page up from row 2 with a page of 6 aims at -4 and lands on 0.
    Choose(std::clamp(to, 0, last));
}

LRESULT ListBox::ItemRect(LPARAM index, RECT* out) const {
    if (!m_items.Valid(index) || !out) {
        return LB_ERR;
    }
    const RECT rows = Rows();
    // Relative to the top row, so rows scrolled off above have negative tops. With position 3 and
    // a height of 16, row 5 spans 32 to 48.
    const int top = (static_cast<int>(index) - m_scroll.pos) * ItemHeight();
    *out = RECT{rows.left, top, rows.right, top + ItemHeight()};
    return LB_OKAY;
}

void ListBox::Paint(HDC dc) {
    const RECT client = Client();
    FillRect(dc, &client, ParentColours(dc, WM_CTLCOLORLISTBOX));
    FontScope font(dc, Font());
    // A multiple-selection list passes no highlighted row, since PaintRows lights the rows whose
    // own flag is set.
    PaintRows(dc, Rows(), m_items, m_scroll.pos, ItemHeight(), Multi() ? -1 : m_selected,
              Focused() ? m_caret : -1);
    if (m_scroll.Needed()) {
        m_scroll.Draw(dc, ScrollBar::BarOf(client));
    }
}

LRESULT ListBox::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    const auto text = [lParam] { return std::string(lParam ? reinterpret_cast<LPCSTR>(lParam) : ""); };
    LRESULT result = 0;
    switch (HandleItemMessage(m_items, kListBoxItemMessages, message, wParam, lParam, m_selected,
                              result)) {
        case ItemMessage::Changed:
            // Removing rows can leave the caret beyond the end; an empty list puts it at 0.
            m_caret = std::clamp(m_caret, 0, std::max(0, m_items.Count() - 1));
            Layout();
            return result;
        case ItemMessage::Read:
            return result;
        case ItemMessage::NotOne:
            break;
    }
    switch (message) {
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SIZE:
            Layout();
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            Click(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, message == WM_LBUTTONDBLCLK);
            return 0;
        case WM_KEYDOWN:
            Key(wParam);
            return 0;
        case WM_CHAR: {  // the next row starting with the letter
            // Starting after the caret lets the same letter, typed again, step through the rows
            // that begin with it.
            const int found = m_items.Find(m_caret, std::string(1, static_cast<char>(wParam)), false);
            if (found >= 0) {
                Choose(found);
            }
            return 0;
        }
        case WM_MOUSEWHEEL:
            // One notch away from the user (120) moves three rows towards the top.
            m_scroll.pos -= static_cast<short>(HIWORD(wParam)) / WHEEL_DELTA * 3;
            Layout();
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            Invalidate();
            Notify(message == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
            return 0;
        case LB_RESETCONTENT:
            m_items.Clear();
            m_selected = -1;
            m_caret = 0;
            m_scroll.pos = 0;
            Layout();
            return 0;
        case LB_SETCURSEL:
            return SetCurSel(static_cast<int>(wParam));
        case LB_GETCURSEL:
            // A multiple-selection list answers with its caret row.
            return Multi() ? m_caret : m_selected;
        case LB_SETSEL:
            return SetSel(wParam != 0, static_cast<int>(lParam));
        case LB_GETSEL:
            return m_items.Valid(static_cast<int>(wParam))
                       ? (Multi() ? m_items[static_cast<int>(wParam)].selected
                                  : static_cast<int>(wParam) == m_selected)
                       : LB_ERR;
        case LB_GETSELCOUNT:
        case LB_GETSELITEMS: {
            if (!Multi()) {
                return LB_ERR;
            }
            auto* out = reinterpret_cast<int*>(lParam);
            int n = 0;
            for (int i = 0; i < m_items.Count(); ++i) {
                // For LB_GETSELITEMS wParam is the room in the caller's array, and rows beyond it
                // are left out. LB_GETSELCOUNT counts them all.
                if (m_items[i].selected && (message == LB_GETSELCOUNT || n < static_cast<int>(wParam))) {
                    if (message == LB_GETSELITEMS) {
                        out[n] = i;
                    }
                    ++n;
                }
            }
            return n;
        }
        case LB_SELECTSTRING: {
            const int found = m_items.Find(static_cast<int>(wParam), text(), false);
            return found >= 0 && !Multi() ? SetCurSel(found) : LB_ERR;
        }
        case LB_GETTOPINDEX:
            return m_scroll.pos;
        case LB_SETTOPINDEX:
            if (!m_items.Valid(static_cast<int>(wParam))) {
                return LB_ERR;
            }
            m_scroll.pos = static_cast<int>(wParam);
            Layout();
            return LB_OKAY;
        case LB_SETCARETINDEX:
            if (!m_items.Valid(static_cast<int>(wParam))) {
                return LB_ERR;
            }
            m_caret = static_cast<int>(wParam);
            EnsureVisible(m_caret);
            return LB_OKAY;
        case LB_GETCARETINDEX:
            return m_caret;
        case LB_GETITEMHEIGHT:
            return ItemHeight();
        case LB_SETITEMHEIGHT:
            // At least 1, because 0 in m_height stands for "use the font's height" and ItemHeight
            // is divided by.
            m_height = std::clamp(static_cast<int>(LOWORD(lParam)), 1, 255);
            Layout();
            return LB_OKAY;
        case LB_GETITEMRECT:
            return ItemRect(static_cast<int>(wParam), reinterpret_cast<RECT*>(lParam));
        case LB_ITEMFROMPOINT: {
            const int index = IndexAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            // Outside the rows the answer is the last row with 1 in the high word: with 5 rows, 4
            // in the low word.
            return index >= 0 ? index : MAKELONG(std::max(0, m_items.Count() - 1), 1);
        }
        default:
            break;
    }
    return DefWindowProcA(Window(), message, wParam, lParam);
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<ListBox>(window, message, wParam, lParam);
}

}  // namespace zeq::ui
