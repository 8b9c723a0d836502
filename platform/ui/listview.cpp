// The list view ("SysListView32") in report view: rows of items with their subitems in the
// columns of a header control, selection and focus states the parent may refuse, the small and
// state image lists, sorting by the caller's comparison or (LVS_SORTASCENDING/DESCENDING) by the
// items' texts at insertion, label edits, the marquee that selects what its band touches, a
// scroll bar whose thumb drags, info and label tips, and the notifications of the mouse and the
// keyboard. The icon, small-icon and list views are not offered: every list is a report.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/item_views.h"
#include "platform/win32/nls.h"

namespace zeq::ui {
namespace {

struct Cell {
    std::string text;
    bool callback = false;  // LPSTR_TEXTCALLBACKA: the parent gives the text
    // Negative for no image: PaintRow draws an image from 0 up.
    int image = -1;
};

// There is one cell from the start, so cells[0] can be used without a check. Further cells appear
// when a subitem is first set, and a missing cell reads as blank.
struct Item {
    std::vector<Cell> cells{1};  // the item itself, then its subitems
    // Holds the LVIS flags and, in the bits of LVIS_STATEIMAGEMASK, the number of the state image,
    // which is also the check box.
    UINT state = 0;
    LPARAM lParam = 0;
};

// Handle turns messages into calls of the methods below. The columns live in the header control
// and the rows in m_items, so horizontal measures come from ColumnSpan and vertical ones from
// RowRect; ItemRect joins the two for painting, hit tests, label edits and the marquee. State
// changes after insertion go through SetState, where the parent can refuse them. Items are known
// by index, so whatever inserts, removes or reorders them must also look after the members that
// hold an index.
class ListView : public ItemView {
public:
    ListView(HWND window, const CREATESTRUCTA&) : ItemView(window) {}
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool EndEdit(bool cancel) override;

private:
    int Count() const { return static_cast<int>(m_items.size()); }
    bool Valid(int index) const { return index >= 0 && index < Count(); }
    int HeaderHeight() const;
    int RowHeight() const;
    int PerPage() const;
    RECT RowRect(int index) const;
    RECT ColumnSpan(int column) const;
    int ColumnCount() const;
    void Layout();
    // The caller's view of an item: texts through LVN_GETDISPINFOA when they are callbacks.
    std::string CellText(int index, int column) const;
    LRESULT Notify(UINT code, int item, int subItem = 0, UINT newState = 0, UINT oldState = 0,
                   UINT changed = 0, POINT at = {}) const;
    // Sets the state bits under `mask`; false when the parent refused the change.
    bool SetState(int index, UINT state, UINT mask);
    void SetStateAll(UINT state, UINT mask);
    // Selects only `index` and gives it the focus.
    void SelectOnly(int index);
    void SelectRange(int from, int to);
    int Find(UINT flags, int start) const;
    int FindItem(int start, const LVFINDINFOA* find) const;
    LRESULT HitTest(LVHITTESTINFO* info) const;
    bool ItemRect(int index, int column, int part, RECT* rect) const;
    int InsertItem(const LVITEMA* item);
    bool SetItem(const LVITEMA* item);
    bool GetItem(LVITEMA* item) const;
    bool DeleteItem(int index);
    void DeleteAll();
    LRESULT InsertColumn(int index, const LVCOLUMNA* column);
    bool Sort(PFNLVCOMPARE compare, LPARAM data);
    bool EnsureVisible(int index);
    void ScrollTo(int top);
    void Click(UINT message, POINT p, WPARAM keys);
    void Key(WPARAM key);
    LRESULT CustomDraw(DWORD stage, HDC dc, const RECT& rect, int index, NMLVCUSTOMDRAW* out = nullptr) const;
    void PaintRow(HDC dc, int index, int width, bool askEach);
    // An owner-drawn row: WM_DRAWITEM to the parent.
    void DrawRowByParent(HDC dc, int index, int width) const;
    void Paint(HDC dc) override;
    // The colour a LVM_GET...COLOR or LVM_SET...COLOR message is about.
    COLORREF* ColourOf(UINT message);
    // Where an item goes among items sorted by their texts (LVS_SORTASCENDING/DESCENDING).
    int SortedPlace(const std::string& text) const;
    // The header shows the list's font.
    void FontChanged() override;
    HWND EditLabel(int index);
    // The scroll bar's rectangle, below the header.
    RECT Bar() const;
    // The marquee: the band from where the button went down; items it touches are selected.
    void DragMarquee(POINT to);
    RECT Band() const;
    void EndMouse();
    // Info and label tips: one tool over the row under the mouse, asking the list for its text.
    void TrackTip(UINT message, WPARAM wParam, LPARAM lParam);
    void TipText(NMTTDISPINFOA& info);
    bool LabelCut(int index) const;

    // Created in WM_CREATE; null until then, which the measuring methods allow for.
    HWND m_header = nullptr;
    std::vector<Item> m_items;
    // The class does not destroy these lists; LVM_SETIMAGELIST hands the previous one back to the
    // caller.
    HIMAGELIST m_images[3]{};  // LVSIL_NORMAL, LVSIL_SMALL, LVSIL_STATE
    DWORD m_exStyle = 0;
    COLORREF m_bk = GetSysColor(COLOR_WINDOW);
    COLORREF m_text = GetSysColor(COLOR_WINDOWTEXT);
    COLORREF m_textBk = GetSysColor(COLOR_WINDOW);
    ScrollBar m_scroll;
    int m_mark = -1;  // the selection mark: where a Shift range starts
    int m_pressed = -1;  // the item a left button went down on, until it moves or goes up
    POINT m_pressedAt{};
    // The running label edit, or null; m_editing is its item. EndEdit clears both together.
    HWND m_edit = nullptr;
    int m_editing = -1;
    int m_editCandidate = -1;  // clicked on its label while selected: edited when no double click follows
    bool m_marquee = false;
    // The moving corner of the marquee; m_pressedAt is the fixed one.
    POINT m_marqueeTo{};
    HWND m_tips = nullptr;
    // The item the tip's tool stands for, -1 for none.
    int m_tipItem = -1;
    // Kept as a member because the tooltip is given a pointer into it, which must outlive TipText.
    std::string m_tipText;
};

int ListView::HeaderHeight() const {
    return (Style() & LVS_NOCOLUMNHEADER) ? 0 : FontLineHeight() + 6;
}

// The font's height plus 2, or the tallest icon plus 1 if that is more. A font line of 13 gives
// 15, and icons of 16 raise it to 17.
int ListView::RowHeight() const {
    int height = FontLineHeight() + 2;
    for (const HIMAGELIST list : {m_images[LVSIL_SMALL], m_images[LVSIL_STATE]}) {
        int w = 0;
        int h = 0;
        if (list && ImageList_GetIconSize(list, &w, &h)) {
            height = std::max(height, h + 1);
        }
    }
    return height;
}

// Counts whole rows: a client of 200 with a header of 19 and rows of 17 gives 181 / 17 = 10. A
// small window gives 0, so callers that need at least one row raise it themselves.
int ListView::PerPage() const {
    const RECT c = Client();
    return std::max(0, (c.bottom - c.top - HeaderHeight()) / RowHeight());
}

// Works for any index, shown or not: rows scrolled off lie above the header's bottom edge or below
// the window.
RECT ListView::RowRect(int index) const {
    const RECT c = Client();
    const int top = HeaderHeight() + (index - m_scroll.pos) * RowHeight();
    return RECT{c.left, top, c.right, top + RowHeight()};
}

int ListView::ColumnCount() const {
    return m_header ? static_cast<int>(SendMessageA(m_header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

RECT ListView::ColumnSpan(int column) const {
    RECT r{};
    if (!m_header || !SendMessageA(m_header, HDM_GETITEMRECT, static_cast<WPARAM>(column),
                                   reinterpret_cast<LPARAM>(&r))) {
        // Without such a column the whole client width serves, so a list without columns still
        // shows and hits its items as one column.
        return Client();
    }
    return r;
}

// Needed after the item count or the size changes, as the scroll bar keeps its own copies of the
// total and the page.
void ListView::Layout() {
    m_scroll.total = Count();
    m_scroll.page = PerPage();
    m_scroll.Clamp();
    Invalidate();
}

// Returns the parent's answer, which matters for the codes that ask permission. An item of -1
// stands for the list itself and sends an lParam of 0.
LRESULT ListView::Notify(UINT code, int item, int subItem, UINT newState, UINT oldState,
                         UINT changed, POINT at) const {
    NMITEMACTIVATE info{};  // NMLISTVIEW with room for the keys of the activations
    info.iItem = item;
    info.iSubItem = subItem;
    info.uNewState = newState;
    info.uOldState = oldState;
    info.uChanged = changed;
    info.ptAction = at;
    info.lParam = Valid(item) ? m_items[static_cast<size_t>(item)].lParam : 0;
    // A negative key state means that the key is down.
    if (GetKeyState(VK_SHIFT) < 0) {
        info.uKeyFlags |= LVKF_SHIFT;
    }
    if (GetKeyState(VK_CONTROL) < 0) {
        info.uKeyFlags |= LVKF_CONTROL;
    }
    return Control::Notify(info.hdr, code);
}

std::string ListView::CellText(int index, int column) const {
    const Item& item = m_items[static_cast<size_t>(index)];
    // Subitems that were never set have no cell and read as empty.
    if (column >= static_cast<int>(item.cells.size())) {
        return {};
    }
    const Cell& cell = item.cells[static_cast<size_t>(column)];
    if (!cell.callback) {
        return cell.text;
    }
    // The parent may fill this buffer or point pszText at a text of its own; AnsweredText gets
    // both to tell which.
    char buffer[260]{};
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_TEXT;
    info.item.iItem = index;
    info.item.iSubItem = column;
    info.item.lParam = item.lParam;
    info.item.pszText = buffer;
    info.item.cchTextMax = sizeof buffer;
    Control::Notify(info.hdr, LVN_GETDISPINFOA);
    return AnsweredText(info.item.pszText, buffer, sizeof buffer);
}

bool ListView::SetState(int index, UINT state, UINT mask) {
    Item& item = m_items[static_cast<size_t>(index)];
    const UINT old = item.state;
    // Bits outside the mask keep their value: selected and focused (3) with state 0 and mask
    // LVIS_SELECTED (2) gives 1.
    UINT now = (old & ~mask) | (state & mask);
    // A single-selection list clears the other items first. The nested calls clear the bit, so
    // they do not come back into this branch.
    if ((Style() & LVS_SINGLESEL) && (now & LVIS_SELECTED)) {
        for (int i = 0; i < Count(); ++i) {
            if (i != index && (m_items[static_cast<size_t>(i)].state & LVIS_SELECTED)) {
                SetState(i, 0, LVIS_SELECTED);
            }
        }
    }
    // Setting what is already set sends no notifications, so callers may set states freely.
    if (now == old) {
        return true;
    }
    // The parent is asked while the old state still stands; a nonzero answer refuses the change.
    if (Notify(LVN_ITEMCHANGING, index, 0, now, old, LVIF_STATE)) {
        return false;
    }
    // At most one item should hold the focus, so the previous holder gives it up first. If the
    // parent refuses that, this item goes without the focus but takes its other bits.
    if ((now & LVIS_FOCUSED) && !(old & LVIS_FOCUSED)) {
        const int focused = Find(LVNI_FOCUSED, -1);
        if (focused >= 0 && !SetState(focused, 0, LVIS_FOCUSED)) {
            now &= ~LVIS_FOCUSED;
        }
    }
    item.state = now;
    InvalidateRect(Window(), nullptr, TRUE);
    // Sent after the state is stored, so a parent that reads the item back gets the new one.
    Notify(LVN_ITEMCHANGED, index, 0, now, old, LVIF_STATE);
    return true;
}

void ListView::SetStateAll(UINT state, UINT mask) {
    for (int i = 0; i < Count(); ++i) {
        SetState(i, state, mask);
    }
}

void ListView::SelectOnly(int index) {
    for (int i = 0; i < Count(); ++i) {
        if (i != index) {
            SetState(i, 0, LVIS_SELECTED);
        }
    }
    // The others are cleared before this one is set, so a parent following the notifications does
    // not see two selected items on the way.
    SetState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_mark = index;
}

// Works in either direction: from 5 to 2 selects 2 to 5, clears the rest and focuses 2. The mark
// is left alone, so the next Shift click stretches the range from the same start.
void ListView::SelectRange(int from, int to) {
    const int low = std::min(from, to);
    const int high = std::max(from, to);
    for (int i = 0; i < Count(); ++i) {
        SetState(i, i >= low && i <= high ? LVIS_SELECTED : 0, LVIS_SELECTED);
    }
    SetState(to, LVIS_FOCUSED, LVIS_FOCUSED);
}

// Looks after `start`, with -1 meaning from the first item. LVNI_ABOVE and LVNI_BELOW give the
// direct neighbour whatever its state: above 3 is 2, above 0 is -1.
int ListView::Find(UINT flags, int start) const {
    if (flags & LVNI_ABOVE) {
        return start > 0 && start <= Count() ? start - 1 : -1;
    }
    if (flags & LVNI_BELOW) {
        return start >= -1 && start + 1 < Count() ? start + 1 : -1;
    }
    // The LVNI state flags have the same values as the LVIS bits, so they can be compared with the
    // state directly. With no flag given every item matches, and the answer is simply the next
    // one.
    const UINT wanted = flags & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
    for (int i = std::max(start + 1, 0); i < Count(); ++i) {
        if ((m_items[static_cast<size_t>(i)].state & wanted) == wanted) {
            return i;
        }
    }
    return -1;
}

int ListView::FindItem(int start, const LVFINDINFOA* find) const {
    if (!find) {
        return -1;
    }
    const int first = std::max(start + 1, 0);
    // With LVFI_WRAP each item is tried once and `start` last: 4 items and start 2 give 3, 0, 1,
    // 2. Without it the search stops at the end, and a start at the last item leaves nothing to
    // try.
    const int span = (find->flags & LVFI_WRAP) ? Count() : Count() - first;
    for (int n = 0; n < span; ++n) {
        const int i = (first + n) % std::max(Count(), 1);
        const Item& item = m_items[static_cast<size_t>(i)];
        // LVFI_PARAM goes before the text flags: with it set, the texts are not looked at.
        if (find->flags & LVFI_PARAM) {
            if (item.lParam == find->lParam) {
                return i;
            }
        } else if ((find->flags & (LVFI_STRING | LVFI_PARTIAL)) && find->psz) {
            const std::string text = CellText(i, 0);
            const size_t n2 = std::strlen(find->psz);
            const bool partial = (find->flags & LVFI_PARTIAL) != 0;
            // A whole match needs equal lengths, a partial one just a text at least as long as the
            // pattern; the comparison ignores case.
            if ((partial ? text.size() >= n2 : text.size() == n2) &&
                strncasecmp(text.c_str(), find->psz, n2) == 0) {
                return i;
            }
        }
    }
    return -1;
}

// The first column holds the state image, then the small icon, then the label. With the column at
// 0 and both images 16 wide, the icon is at 16 to 32 and the label starts at 32. Other columns
// have no state image.
bool ListView::ItemRect(int index, int column, int part, RECT* rect) const {
    if (!Valid(index) || !rect) {
        return false;
    }
    const RECT row = RowRect(index);
    const RECT span = ColumnSpan(column);
    RECT r{span.left, row.top, span.right, row.bottom};
    // The whole row: the item's bounds, and what a full-row selection covers.
    if (column == 0 &&
        (part == LVIR_BOUNDS || (part == LVIR_SELECTBOUNDS && (m_exStyle & LVS_EX_FULLROWSELECT)))) {
        // Stretched to the right edge of the column with the highest index, and never made
        // narrower than the first column.
        r.right = std::max(r.right, ColumnSpan(ColumnCount() - 1).right);
    }
    int w = 0;
    int h = 0;
    int stateWidth = 0;
    if (column == 0 && m_images[LVSIL_STATE] && ImageList_GetIconSize(m_images[LVSIL_STATE], &w, &h)) {
        stateWidth = w;
    }
    int iconWidth = 0;
    // Subitems leave room for an icon when LVS_EX_SUBITEMIMAGES is set.
    if (m_images[LVSIL_SMALL] && ImageList_GetIconSize(m_images[LVSIL_SMALL], &w, &h) &&
        (column == 0 || (m_exStyle & LVS_EX_SUBITEMIMAGES))) {
        iconWidth = w;
    }
    if (part == LVIR_ICON) {
        r.left += stateWidth;
        r.right = r.left + iconWidth;
    } else if (part == LVIR_LABEL) {
        r.left += stateWidth + iconWidth;
    } else if (part == LVIR_SELECTBOUNDS && column == 0 && !(m_exStyle & LVS_EX_FULLROWSELECT)) {
        // Without full-row selection the highlight starts after the state image and ends with the
        // first column.
        r.left += stateWidth;
        r.right = span.right;
    }
    *rect = r;
    return true;
}

// The result is both returned and written into the caller's structure, which is first set to
// "nowhere" so that the early returns leave a consistent miss.
LRESULT ListView::HitTest(LVHITTESTINFO* info) const {
    if (!info) {
        return -1;
    }
    info->flags = LVHT_NOWHERE;
    info->iItem = -1;
    info->iSubItem = 0;
    const POINT p = info->pt;
    const RECT c = Client();
    if (p.y < HeaderHeight() || p.y >= c.bottom || p.x < c.left || p.x >= c.right) {
        return -1;
    }
    // The top row's index plus whole rows below the header: with position 3 and rows of 17, a
    // point 40 below the header is on row 5.
    const int index = m_scroll.pos + (p.y - HeaderHeight()) / RowHeight();
    if (!Valid(index)) {
        return -1;
    }
    for (int column = 0; column < std::max(ColumnCount(), 1); ++column) {
        const RECT span = ColumnSpan(column);
        if (p.x >= span.left && p.x < span.right) {
            info->iSubItem = column;
        }
    }
    RECT icon{};
    RECT label{};
    ItemRect(index, 0, LVIR_ICON, &icon);
    ItemRect(index, 0, LVIR_LABEL, &label);
    const RECT span = ColumnSpan(0);
    if (Style() & LVS_OWNERDRAWFIXED) {
        info->flags = LVHT_ONITEM;  // the owner draws the row: no part of it is told apart
    } else if (p.x >= span.left && p.x < icon.left) {
        // Left of the icon in the first column is the state image's place. Without a state image
        // that range is empty, and so is the icon's range without a small image list, so the tests
        // fall through to the label.
        info->flags = LVHT_ONITEMSTATEICON;
    } else if (p.x >= icon.left && p.x < icon.right) {
        info->flags = LVHT_ONITEMICON;
    } else if ((p.x >= label.left && p.x < span.right) || (m_exStyle & LVS_EX_FULLROWSELECT)) {
        info->flags = LVHT_ONITEMLABEL;  // a full row is all item
    } else {
        // To the right of the first column a point hits nothing unless the full row counts; the
        // column found above is taken back.
        info->iSubItem = 0;
        return -1;
    }
    info->iItem = index;
    return index;
}

int ListView::InsertItem(const LVITEMA* lv) {
    if (!lv || lv->iSubItem != 0) {
        return -1;
    }
    // Sorting needs a text to compare now. A callback text is known to the parent alone, so such
    // an item goes to the index it asks for.
    const bool sorted = (Style() & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) && (lv->mask & LVIF_TEXT) &&
                        lv->pszText && lv->pszText != LPSTR_TEXTCALLBACKA;
    // An index beyond the end appends, and a negative one goes to the front.
    const int at = sorted ? SortedPlace(lv->pszText) : std::clamp(lv->iItem, 0, Count());
    m_items.insert(m_items.begin() + at, Item{});
    Item& item = m_items[static_cast<size_t>(at)];
    LVITEMA copy = *lv;
    copy.iItem = at;
    const UINT state = (lv->mask & LVIF_STATE) ? lv->state & lv->stateMask : 0;
    // SetItem would send the change notifications for a state, so the state is taken out of the
    // copy and stored directly below.
    copy.mask &= ~LVIF_STATE;
    SetItem(&copy);
    // The mark follows its item when the new one goes in at or before it.
    if (m_mark >= at) {
        ++m_mark;
    }
    Layout();
    Notify(LVN_INSERTITEM, at);
    // States given at insertion are set quietly, as part of the new item.
    item.state = state;
    return at;
}

// Goes through the items from the front and stops at the first that must come after the new text:
// "b" among "a" and "c" gives 1. Stored texts are compared, so an item with a callback text counts
// as empty.
int ListView::SortedPlace(const std::string& text) const {
    const bool descending = (Style() & LVS_SORTDESCENDING) != 0;
    int at = 0;
    while (at < Count()) {
        const int order = lstrcmpiA(text.c_str(), m_items[static_cast<size_t>(at)].cells[0].text.c_str());
        if (descending ? order > 0 : order < 0) {
            break;
        }
        ++at;  // equal texts keep the order they came in
    }
    return at;
}

bool ListView::SetItem(const LVITEMA* lv) {
    if (!lv || !Valid(lv->iItem) || lv->iSubItem < 0) {
        return false;
    }
    Item& item = m_items[static_cast<size_t>(lv->iItem)];
    // Refused before anything is written, so a bad call leaves the item as it was.
    if (lv->iSubItem > 0 && (lv->mask & (LVIF_STATE | LVIF_PARAM))) {
        return false;  // states and parameters belong to the item
    }
    const size_t column = static_cast<size_t>(lv->iSubItem);
    // Cells in between are filled with blanks: setting subitem 3 of an item with one cell makes
    // four.
    if (item.cells.size() <= column) {
        item.cells.resize(column + 1);
    }
    Cell& cell = item.cells[column];
    if (lv->mask & LVIF_TEXT) {
        // LPSTR_TEXTCALLBACKA is a marker and not a readable string, so the pointer is compared
        // before any text is read through it.
        cell.callback = lv->pszText == LPSTR_TEXTCALLBACKA;
        cell.text = cell.callback || !lv->pszText ? std::string() : std::string(lv->pszText);
    }
    if (lv->mask & LVIF_IMAGE) {
        cell.image = lv->iImage;
    }
    if (lv->mask & LVIF_PARAM) {
        item.lParam = lv->lParam;
    }
    Invalidate();
    if (lv->mask & LVIF_STATE) {
        // The state comes last, so the answer tells whether the parent allowed it; the text, image
        // and parameter are already stored by then.
        return SetState(lv->iItem, lv->state, lv->stateMask);
    }
    return true;
}

// Fills in the fields the mask asks for. A subitem that was never set reads as a blank cell, with
// empty text and image -1, and is no error.
bool ListView::GetItem(LVITEMA* lv) const {
    if (!lv || !Valid(lv->iItem) || lv->iSubItem < 0) {
        return false;
    }
    const Item& item = m_items[static_cast<size_t>(lv->iItem)];
    const size_t column = static_cast<size_t>(lv->iSubItem);
    const Cell blank;
    const Cell& cell = column < item.cells.size() ? item.cells[column] : blank;
    if (lv->mask & LVIF_TEXT) {
        // Goes through CellText, so a callback text is fetched from the parent here.
        CopyText(CellText(lv->iItem, lv->iSubItem), lv->pszText, lv->cchTextMax);
    }
    if (lv->mask & LVIF_IMAGE) {
        lv->iImage = cell.image;
    }
    if (lv->mask & LVIF_PARAM) {
        lv->lParam = item.lParam;
    }
    if (lv->mask & LVIF_STATE) {
        // Just the state bits the caller asked about are reported.
        lv->state = item.state & lv->stateMask;
    }
    return true;
}

bool ListView::DeleteItem(int index) {
    if (!Valid(index)) {
        return false;
    }
    // The running edit refers to its item by index, so it is cancelled before the indices shift.
    EndEdit(true);
    // Sent while the item still exists, so the parent gets its lParam and can let go of what
    // belongs to it.
    Notify(LVN_DELETEITEM, index);
    m_items.erase(m_items.begin() + index);
    // The index of the pressed item may now be another item's, so a drag can no longer start from
    // this press.
    m_pressed = -1;
    if (m_mark == index) {
        // A mark at 5 becomes 4 when item 2 goes, and none when item 5 itself goes.
        m_mark = -1;
    } else if (m_mark > index) {
        --m_mark;
    }
    Layout();
    return true;
}

void ListView::DeleteAll() {
    if (m_items.empty()) {
        return;
    }
    // A nonzero answer means that the parent wants no LVN_DELETEITEM for each item; the items then
    // go in one step with the clear below.
    if (!Notify(LVN_DELETEALLITEMS, -1)) {
        // From the end, so that no remaining item changes its index while the parent is being
        // told.
        while (!m_items.empty()) {
            DeleteItem(Count() - 1);
        }
    }
    m_items.clear();
    m_mark = -1;
    Layout();
}

// Columns are stored in the header alone, so this translates the description into a header item
// and answers with the index the header gave.
LRESULT ListView::InsertColumn(int index, const LVCOLUMNA* column) {
    if (!column || !m_header) {
        return -1;
    }
    HDITEMA item{};
    item.mask = HDI_FORMAT;
    // The alignment bits have the same values in the LVCFMT and HDF flags, so they are passed on
    // unchanged.
    item.fmt = HDF_STRING | ((column->mask & LVCF_FMT) ? column->fmt & LVCFMT_JUSTIFYMASK : HDF_LEFT);
    if (column->mask & LVCF_WIDTH) {
        item.mask |= HDI_WIDTH;
        item.cxy = column->cx;
    }
    if (column->mask & LVCF_TEXT) {
        item.mask |= HDI_TEXT;
        item.pszText = column->pszText;
    }
    if ((column->mask & LVCF_IMAGE) && (column->fmt & LVCFMT_IMAGE)) {
        item.mask |= HDI_IMAGE;
        item.iImage = column->iImage;
        item.fmt |= HDF_IMAGE | ((column->fmt & LVCFMT_BITMAP_ON_RIGHT) ? HDF_BITMAP_ON_RIGHT : 0);
    }
    const LRESULT at = SendMessageA(m_header, HDM_INSERTITEMA, static_cast<WPARAM>(std::max(index, 0)),
                                    reinterpret_cast<LPARAM>(&item));
    Invalidate();
    return at;
}

// The comparison gets the items' lParams, not their texts or indices. Items that compare equal
// keep their order.
bool ListView::Sort(PFNLVCOMPARE compare, LPARAM data) {
    if (!compare) {
        return false;
    }
    // The edit and the mark are held by index, and sorting gives the indices to other items.
    EndEdit(true);
    std::stable_sort(m_items.begin(), m_items.end(), [&](const Item& a, const Item& b) {
        return compare(a.lParam, b.lParam, data) < 0;
    });
    m_mark = -1;
    Invalidate();
    return true;
}

// Callers may pass a row out of range, as the position is clamped. The total and the page are
// refreshed first because the clamp depends on them.
void ListView::ScrollTo(int top) {
    m_scroll.pos = top;
    m_scroll.total = Count();
    m_scroll.page = PerPage();
    m_scroll.Clamp();
    Invalidate();
}

bool ListView::EnsureVisible(int index) {
    if (!Valid(index)) {
        return false;
    }
    if (index < m_scroll.pos) {
        ScrollTo(index);
    } else if (index >= m_scroll.pos + std::max(PerPage(), 1)) {
        // Scrolls just until the item is the last whole row: with 10 rows on a page and position
        // 0, item 12 gives position 3.
        ScrollTo(index - std::max(PerPage(), 1) + 1);
    }
    return true;
}

// Changes the selection first and notifies afterwards, so the parent finds the new selection when
// it handles the click. A point off the items is reported too, with item -1.
void ListView::Click(UINT message, POINT p, WPARAM keys) {
    if (GetFocus() != Window()) {
        SetFocus(Window());
    }
    LVHITTESTINFO hit{p, 0, -1, 0};
    const int index = static_cast<int>(HitTest(&hit));
    const bool right = message == WM_RBUTTONDOWN;
    if (index < 0) {
        if (!right && !(keys & MK_CONTROL)) {
            // The parent can refuse the marquee with a nonzero answer, and then the selection
            // stays as it is.
            if (!(Style() & LVS_SINGLESEL) && Notify(LVN_MARQUEEBEGIN, -1) == 0) {
                SetStateAll(0, LVIS_SELECTED);  // a marquee from empty space starts afresh
                if (message == WM_LBUTTONDOWN) {
                    m_marquee = true;
                    m_marqueeTo = p;
                    // With the capture the list keeps getting the moves and the button's release
                    // outside its window.
                    SetCapture(Window());
                }
            } else if (Style() & LVS_SINGLESEL) {
                SetStateAll(0, LVIS_SELECTED);
            }
        }
    } else if (hit.flags == LVHT_ONITEMSTATEICON && (m_exStyle & LVS_EX_CHECKBOXES) && !right) {
        // The check box is the state image: 1 is unchecked and 2 is checked. A state of 0x2000
        // shifted by 12 gives 2, so the click sets 1; any other image becomes 2.
        const UINT image = (m_items[static_cast<size_t>(index)].state & LVIS_STATEIMAGEMASK) >> 12;
        SetState(index, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
    } else if ((keys & MK_CONTROL) && !(Style() & LVS_SINGLESEL) && !right) {
        const bool selected = (m_items[static_cast<size_t>(index)].state & LVIS_SELECTED) != 0;
        // A Ctrl click toggles this item, gives it the focus and leaves the others alone. The mark
        // moves here, so a later Shift range starts from it.
        SetState(index, (selected ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        m_mark = index;
    } else if ((keys & MK_SHIFT) && !(Style() & LVS_SINGLESEL) && !right) {
        // Without a valid mark the range is the clicked item alone.
        SelectRange(Valid(m_mark) ? m_mark : index, index);
    } else if (!right || !(m_items[static_cast<size_t>(index)].state & LVIS_SELECTED)) {
        SelectOnly(index);
    }
    const UINT code = message == WM_LBUTTONDBLCLK ? NM_DBLCLK : right ? NM_RCLICK : NM_CLICK;
    Notify(code, index, hit.iSubItem, 0, 0, 0, p);
    // A double click on an item sends two notifications, NM_DBLCLK and then the activation.
    if (code == NM_DBLCLK && index >= 0) {
        Notify(LVN_ITEMACTIVATE, index, hit.iSubItem, 0, 0, 0, p);
    }
}

// The parent hears of the key before the list acts on it. The moves start from the focused item.
void ListView::Key(WPARAM key) {
    NMLVKEYDOWN info{};
    info.wVKey = static_cast<WORD>(key);
    Control::Notify(info.hdr, LVN_KEYDOWN);
    const int focused = Find(LVNI_FOCUSED, -1);
    int to = -1;
    switch (key) {
        case VK_UP:
            // Without a focused item (-1) both Up and Down arrive at the first item: max(-2, 0)
            // and min(0, last) are 0.
            to = std::max(focused - 1, 0);
            break;
        case VK_DOWN:
            to = std::min(focused + 1, Count() - 1);
            break;
        case VK_HOME:
            to = 0;
            break;
        case VK_END:
            to = Count() - 1;
            break;
        case VK_PRIOR:
            // A page moves one row less than fits, so that one row stays in sight: 10 rows on a
            // page move by 9, and at least by 1.
            to = std::max(focused - std::max(PerPage() - 1, 1), 0);
            break;
        case VK_NEXT:
            to = std::min(focused + std::max(PerPage() - 1, 1), Count() - 1);
            break;
        case VK_SPACE:
            if (Valid(focused) && (m_exStyle & LVS_EX_CHECKBOXES)) {
                const UINT image = (m_items[static_cast<size_t>(focused)].state & LVIS_STATEIMAGEMASK) >> 12;
                SetState(focused, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
            }
            return;
        case VK_RETURN:
            if (Valid(focused)) {
                Notify(LVN_ITEMACTIVATE, focused);
            }
            return;
        default:
            return;
    }
    // This also catches the empty list, where the target is 0 or -1.
    if (!Valid(to)) {
        return;
    }
    if (GetKeyState(VK_SHIFT) < 0 && !(Style() & LVS_SINGLESEL)) {
        SelectRange(Valid(m_mark) ? m_mark : to, to);
    } else if (GetKeyState(VK_CONTROL) < 0) {
        // With Ctrl the focus moves alone and the selection stays.
        SetState(to, LVIS_FOCUSED, LVIS_FOCUSED);
    } else {
        SelectOnly(to);
    }
    EnsureVisible(to);
}

// Asks the parent about one stage of the drawing. The parent may change the colours in the
// structure it gets, and `out` brings them back to the caller. Index -1 means the whole list and
// leaves the item fields zero.
LRESULT ListView::CustomDraw(DWORD stage, HDC dc, const RECT& rect, int index,
                             NMLVCUSTOMDRAW* out) const {
    NMLVCUSTOMDRAW info{};
    info.nmcd.dwDrawStage = stage;
    info.nmcd.hdc = dc;
    info.nmcd.rc = rect;
    info.clrText = m_text;
    info.clrTextBk = m_textBk;
    if (Valid(index)) {
        const Item& item = m_items[static_cast<size_t>(index)];
        info.nmcd.dwItemSpec = static_cast<DWORD_PTR>(index);
        info.nmcd.lItemlParam = item.lParam;
        info.nmcd.uItemState = ((item.state & LVIS_SELECTED) ? CDIS_SELECTED : 0) |
                               ((item.state & LVIS_FOCUSED) && Focused() ? CDIS_FOCUS : 0);
    }
    const LRESULT answer = Control::Notify(info.nmcd.hdr, NM_CUSTOMDRAW);
    if (out) {
        *out = info;
    }
    return answer;
}

void ListView::PaintRow(HDC dc, int index, int width, bool askEach) {
    const Item& item = m_items[static_cast<size_t>(index)];
    RECT row = RowRect(index);
    row.right = width;
    NMLVCUSTOMDRAW colours{};
    colours.clrText = m_text;
    colours.clrTextBk = m_textBk;
    LRESULT answer = CDRF_DODEFAULT;
    // Saved before the parent is asked, because it may select a font or set colours in this DC for
    // the one row.
    const int saved = SaveDC(dc);
    if (askEach) {
        answer = CustomDraw(CDDS_ITEMPREPAINT, dc, row, index, &colours);
    }
    if (!(answer & CDRF_SKIPDEFAULT)) {
        // A list without the focus hides its selection unless LVS_SHOWSELALWAYS is set; it is then
        // drawn in the quieter button colours.
        const bool selected = (item.state & LVIS_SELECTED) && (Focused() || (Style() & LVS_SHOWSELALWAYS));
        COLORREF text = colours.clrText == CLR_DEFAULT ? m_text : colours.clrText;
        COLORREF back = colours.clrTextBk == CLR_DEFAULT ? m_textBk : colours.clrTextBk;
        // The selection's colours win over those the parent gave for the row.
        if (selected) {
            text = GetSysColor(Focused() ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
            back = GetSysColor(Focused() ? COLOR_HIGHLIGHT : COLOR_3DFACE);
        }
        // CDRF_NEWFONT says that the parent has selected its own font, which must not be replaced.
        if (!(answer & CDRF_NEWFONT)) {
            SelectObject(dc, Font());
        }
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, text);
        RECT selection{};
        ItemRect(index, 0, LVIR_SELECTBOUNDS, &selection);
        // Paint has already filled the window with m_bk, so an unselected row is filled just when
        // its colour differs. CLR_NONE leaves the background showing.
        if (back != CLR_NONE && (selected || back != m_bk)) {
            FillColour(dc, selection, back);
        }
        // State images count from 1 and 0 means none, so state image 2 is drawn from index 1 of
        // its list.
        const UINT stateImage = (item.state & LVIS_STATEIMAGEMASK) >> 12;
        for (int column = 0; column < std::max(ColumnCount(), 1); ++column) {
            RECT icon{};
            RECT label{};
            ItemRect(index, column, LVIR_ICON, &icon);
            ItemRect(index, column, LVIR_LABEL, &label);
            if (column == 0 && stateImage && m_images[LVSIL_STATE]) {
                ImageList_Draw(m_images[LVSIL_STATE], static_cast<int>(stateImage) - 1, dc,
                               ColumnSpan(0).left, icon.top, ILD_TRANSPARENT);
            }
            const size_t c = static_cast<size_t>(column);
            if (icon.right > icon.left && c < item.cells.size() && item.cells[c].image >= 0) {
                ImageList_Draw(m_images[LVSIL_SMALL], item.cells[c].image, dc, icon.left, icon.top,
                               ILD_TRANSPARENT);
            }
            // Without full-row selection the highlight ends with the first column, so the other
            // columns go back to the unselected text colour.
            if (column > 0 && !(m_exStyle & LVS_EX_FULLROWSELECT)) {
                SetTextColor(dc, colours.clrText == CLR_DEFAULT ? m_text : colours.clrText);
            }
            // The 2 pixels on each side are the 4 that LabelCut takes off; the two must change
            // together.
            label.left += 2;
            label.right -= 2;
            const std::string shown = CellText(index, column);
            DrawTextA(dc, shown.c_str(), -1, &label,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
        if ((item.state & LVIS_FOCUSED) && Focused()) {
            DrawFocusRect(dc, &selection);
        }
    }
    RestoreDC(dc, saved);
    // The DC is restored first, so the parent's drawing after the row starts from the settings the
    // DC had before it.
    if (askEach && (answer & CDRF_NOTIFYPOSTPAINT)) {
        CustomDraw(CDDS_ITEMPOSTPAINT, dc, row, index);
    }
}

void ListView::DrawRowByParent(HDC dc, int index, int width) const {
    const Item& item = m_items[static_cast<size_t>(index)];
    DRAWITEMSTRUCT draw{};
    draw.CtlType = ODT_LISTVIEW;
    draw.CtlID = static_cast<UINT>(Id());
    draw.itemID = static_cast<UINT>(index);
    draw.itemAction = ODA_DRAWENTIRE;
    draw.itemState = ((item.state & LVIS_SELECTED) ? ODS_SELECTED : 0) |
                     ((item.state & LVIS_FOCUSED) && Focused() ? ODS_FOCUS : 0);
    draw.hwndItem = Window();
    draw.hDC = dc;
    draw.rcItem = RowRect(index);
    draw.rcItem.right = width;
    draw.itemData = static_cast<ULONG_PTR>(item.lParam);
    const int saved = SaveDC(dc);
    SelectObject(dc, Font());
    // The answer is not used: the parent draws the whole row, its selection and focus included.
    // The DC is saved around the call so that what it sets does not reach the next row.
    SendMessageA(Parent(), WM_DRAWITEM, draw.CtlID, reinterpret_cast<LPARAM>(&draw));
    RestoreDC(dc, saved);
}

void ListView::Paint(HDC dc) {
    const RECT client = Client();
    FillColour(dc, client, m_bk);
    // The answer for the whole list decides whether the parent is asked about each row and told at
    // the end; CDRF_SKIPDEFAULT leaves the rest of the painting to it.
    const LRESULT answer = CustomDraw(CDDS_PREPAINT, dc, client, -1);
    if (answer & CDRF_SKIPDEFAULT) {
        return;
    }
    m_scroll.total = Count();
    m_scroll.page = PerPage();
    const RECT area = m_scroll.Needed() ? m_scroll.Left(client) : client;
    // One row more than the whole ones, for the row cut off by the bottom edge.
    const int last = std::min(Count(), m_scroll.pos + m_scroll.page + 1);
    const bool byParent = (Style() & LVS_OWNERDRAWFIXED) != 0;
    for (int i = m_scroll.pos; i < last; ++i) {
        if (byParent) {
            DrawRowByParent(dc, i, area.right);
        } else {
            PaintRow(dc, i, area.right, (answer & CDRF_NOTIFYITEMDRAW) != 0);
        }
    }
    if (m_scroll.Needed()) {
        m_scroll.Draw(dc, Bar());
    }
    // Drawn after the rows, which would otherwise paint over it.
    if (m_marquee) {
        const RECT band = Band();
        DrawFocusRect(dc, &band);
    }
    if (answer & CDRF_NOTIFYPOSTPAINT) {
        CustomDraw(CDDS_POSTPAINT, dc, client, -1);
    }
}

// The default stands for the text's background, so it is to be called for the colour messages
// alone.
COLORREF* ListView::ColourOf(UINT message) {
    switch (message) {
        case LVM_GETBKCOLOR:
        case LVM_SETBKCOLOR:
            return &m_bk;
        case LVM_GETTEXTCOLOR:
        case LVM_SETTEXTCOLOR:
            return &m_text;
        default:
            return &m_textBk;
    }
}

void ListView::FontChanged() {
    if (m_header) {
        SendMessageA(m_header, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
        // The header's height follows the font, and so do the row height and the page that Layout
        // works out next.
        SetWindowPos(m_header, nullptr, 0, 0, Client().right, HeaderHeight(), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Layout();
}

HWND ListView::EditLabel(int index) {
    // An edit already running is ended first, keeping its text, since there is room for one edit
    // at a time.
    EndEdit(false);
    if (!Valid(index)) {
        return nullptr;
    }
    const std::string text = CellText(index, 0);
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
    info.item.iItem = index;
    info.item.lParam = m_items[static_cast<size_t>(index)].lParam;
    info.item.state = m_items[static_cast<size_t>(index)].state;
    info.item.pszText = const_cast<LPSTR>(text.c_str());
    if (Control::Notify(info.hdr, LVN_BEGINLABELEDITA)) {
        return nullptr;  // refused
    }
    // The item is scrolled into view before its label is measured, or the edit would be placed
    // where the label used to be.
    EnsureVisible(index);
    RECT label{};
    ItemRect(index, 0, LVIR_LABEL, &label);
    m_edit = StartLabelEdit(label, text);
    m_editing = m_edit ? index : -1;
    return m_edit;
}

bool ListView::EndEdit(bool cancel) {
    if (!m_edit) {
        return false;
    }
    // Both members are cleared before the parent is told and the edit is destroyed. If the edit's
    // loss of focus leads back here, the second call finds no edit and returns at once.
    const HWND edit = std::exchange(m_edit, nullptr);
    const int index = std::exchange(m_editing, -1);
    char text[260]{};
    GetWindowTextA(edit, text, sizeof text);
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_TEXT | LVIF_PARAM;
    info.item.iItem = index;
    info.item.lParam = Valid(index) ? m_items[static_cast<size_t>(index)].lParam : 0;
    // A null text tells the parent that the edit was cancelled.
    info.item.pszText = cancel ? nullptr : text;
    info.item.cchTextMax = sizeof text;
    // The new text is kept when the parent answers nonzero. It then replaces a callback, so the
    // parent is no longer asked for this text.
    if (Control::Notify(info.hdr, LVN_ENDLABELEDITA) != 0 && !cancel && Valid(index)) {
        Cell& cell = m_items[static_cast<size_t>(index)].cells[0];
        cell.text = text;
        cell.callback = false;
    }
    // The focus comes back to the list if the edit still has it, and stays where it is if the user
    // went to another window.
    if (GetFocus() == edit) {
        SetFocus(Window());
    }
    DestroyWindow(edit);
    Invalidate();
    return true;
}

RECT ListView::Bar() const {
    RECT bar = ScrollBar::BarOf(Client());
    bar.top = HeaderHeight();
    return bar;
}

// The corners are put in order whichever way the mouse went, and the 1 takes in the last pixel.
// From (30, 40) to (10, 60) gives left 10, top 40, right 31, bottom 61.
RECT ListView::Band() const {
    return RECT{std::min(m_pressedAt.x, m_marqueeTo.x), std::min(m_pressedAt.y, m_marqueeTo.y),
                std::max(m_pressedAt.x, m_marqueeTo.x) + 1, std::max(m_pressedAt.y, m_marqueeTo.y) + 1};
}

// The selection follows the band both ways: items it no longer touches are deselected again. Each
// move tests all items, also those scrolled out of sight.
void ListView::DragMarquee(POINT to) {
    m_marqueeTo = to;
    const RECT band = Band();
    for (int i = 0; i < Count(); ++i) {
        RECT item{};
        ItemRect(i, 0, LVIR_SELECTBOUNDS, &item);
        const bool touched = item.left < band.right && band.left < item.right && item.top < band.bottom &&
                             band.top < item.bottom;
        // SetState is called just for items whose selection differs from what the band says.
        if (touched != ((m_items[static_cast<size_t>(i)].state & LVIS_SELECTED) != 0)) {
            SetState(i, touched ? LVIS_SELECTED : 0, LVIS_SELECTED);
        }
    }
    Invalidate();
}

void ListView::EndMouse() {
    if (m_marquee || m_scroll.Holding()) {
        // Cleared before the capture is released, because the release sends WM_CAPTURECHANGED to
        // this window.
        m_marquee = false;
        m_scroll.Release();
        if (GetCapture() == Window()) {
            ReleaseCapture();
        }
        Invalidate();
    }
}

bool ListView::LabelCut(int index) const {
    RECT label{};
    ItemRect(index, 0, LVIR_LABEL, &label);
    const HDC dc = GetDC(Window());
    int width = 0;
    {
        // The inner block ends the font's scope before the DC is given back.
        FontScope font(dc, Font());
        width = TextWidth(dc, CellText(index, 0));
    }
    ReleaseDC(Window(), dc);
    return width > label.right - label.left - 4;  // the label keeps 2 pixels each side
}

// Keeps the tooltip's one tool on the item under the mouse and relays the mouse messages to it.
// Does nothing unless one of the tip styles is set.
void ListView::TrackTip(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!(m_exStyle & (LVS_EX_INFOTIP | LVS_EX_LABELTIP))) {
        return;
    }
    if (!m_tips) {
        // Created when a mouse message first needs it, so lists without tips never have the
        // window.
        m_tips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0,
                                 0, 0, 0, Window(), nullptr, nullptr, nullptr);
        if (!m_tips) {
            return;
        }
    }
    LVHITTESTINFO hit{POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, 0, -1, 0};
    // The item is looked up again on a plain move alone. Button messages and moves during a
    // marquee keep the current tool and are just relayed.
    const int index = message == WM_MOUSEMOVE && !m_marquee ? static_cast<int>(HitTest(&hit)) : m_tipItem;
    if (index != m_tipItem) {
        // A tool of its own for each item, so that the tip shows again for the next one.
        TOOLINFOA tool{sizeof tool, 0, Window(), static_cast<UINT_PTR>(m_tipItem + 1), {}, nullptr,
                       LPSTR_TEXTCALLBACKA, 0, nullptr};
        SendMessageA(m_tips, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        m_tipItem = index;
        if (index >= 0) {
            // Tool ids are the index plus 1, which leaves 0 for no item; TipText takes the 1 off
            // again.
            tool.uId = static_cast<UINT_PTR>(index + 1);
            tool.rect = RowRect(index);
            SendMessageA(m_tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
    MSG msg{Window(), message, wParam, lParam, 0, {}};
    SendMessageA(m_tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

// An info tip is what the parent makes of the item's text (given only when the label cuts it);
// a label tip is the whole text of a label too narrow for it. No text, no tip.
void ListView::TipText(NMTTDISPINFOA& info) {
    const int index = static_cast<int>(info.hdr.idFrom) - 1;
    m_tipText.clear();
    if (Valid(index)) {
        const bool cut = LabelCut(index);
        const std::string text = CellText(index, 0);
        if (m_exStyle & LVS_EX_INFOTIP) {
            char buffer[1024]{};
            // The parent gets a writable buffer that starts with the label's text if it is cut and
            // empty if not, and may change or replace what is in it.
            CopyText(cut ? text : std::string(), buffer, sizeof buffer);
            NMLVGETINFOTIPA ask{};
            ask.dwFlags = cut ? 0 : LVGIT_UNFOLDED;
            ask.pszText = buffer;
            ask.cchTextMax = sizeof buffer;
            ask.iItem = index;
            ask.lParam = m_items[static_cast<size_t>(index)].lParam;
            Control::Notify(ask.hdr, LVN_GETINFOTIPA);
            m_tipText.assign(buffer, strnlen(buffer, sizeof buffer));
        }
        // The label tip steps in when the parent gave no info tip, and just for a label that does
        // not fit.
        if (m_tipText.empty() && (m_exStyle & LVS_EX_LABELTIP) && cut) {
            m_tipText = text;
        }
    }
    info.lpszText = m_tipText.data();
}

LRESULT ListView::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
        case WM_CREATE: {
            const DWORD shown = (Style() & LVS_NOCOLUMNHEADER) ? 0 : WS_VISIBLE;
            const RECT c = Client();
            // The header is created even when it is hidden, because it is where the columns are
            // stored.
            m_header = CreateWindowExA(0, WC_HEADERA, "", WS_CHILD | shown | HDS_BUTTONS, 0, 0,
                                       c.right, HeaderHeight(), Window(), nullptr,
                                       reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(Window(), GWLP_HINSTANCE)),
                                       nullptr);
            // -1 makes the creation of the list's window fail.
            return m_header ? 0 : -1;
        }
        case WM_SIZE:
            if (m_header) {
                SetWindowPos(m_header, nullptr, 0, 0, LOWORD(lParam), FontLineHeight() + 6,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            }
            Layout();
            return 0;
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<NMHDR*>(lParam);
            // Tested before the header, as the next check drops notifications from any other
            // window.
            if (n && m_tips && n->hwndFrom == m_tips && n->code == TTN_NEEDTEXTA) {
                TipText(*reinterpret_cast<NMTTDISPINFOA*>(lParam));
                return 0;
            }
            if (!n || n->hwndFrom != m_header) {
                return 0;
            }
            if ((n->code == HDN_ITEMCLICKA || n->code == HDN_ITEMCLICKW) && !(Style() & LVS_NOSORTHEADER)) {
                // The column goes in the subitem field, with -1 as the item.
                Notify(LVN_COLUMNCLICK, -1, reinterpret_cast<NMHEADERA*>(lParam)->iItem);
            }
            if (n->code == HDN_ITEMCHANGEDA || n->code == HDN_ITEMCHANGEDW) {
                Invalidate();
            }
            // The header's own notifications go on to the parent, whose answer is the header's.
            return SendMessageA(Parent(), WM_NOTIFY, wParam, lParam);
        }
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            TellFocus(message);
            return 0;
        case WM_DESTROY:
            if (m_tips) {
                DestroyWindow(std::exchange(m_tips, nullptr));
            }
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN: {
            TrackTip(message, wParam, lParam);
            // Any new press stops a waiting label edit; this is how the second press of a double
            // click prevents it.
            DisarmEdit();
            // The scroll bar comes before the rows, so a press on it selects nothing. Capture is
            // taken just while the thumb is held.
            if (message != WM_RBUTTONDOWN && m_scroll.Needed() && m_scroll.Press(Bar(), p)) {
                if (m_scroll.Holding()) {
                    SetCapture(Window());
                }
                Invalidate();
                return 0;
            }
            LVHITTESTINFO hit{p, 0, -1, 0};
            const int index = static_cast<int>(HitTest(&hit));
            // Worked out before Click, which gives the list the focus and selects the item;
            // afterwards every clicked item would look selected already.
            const bool wasSelected = Valid(index) && hit.flags == LVHT_ONITEMLABEL && Focused() &&
                                     (m_items[static_cast<size_t>(index)].state & LVIS_SELECTED);
            // Set before Click, because a marquee started there uses it as its fixed corner.
            m_pressedAt = p;
            Click(message, p, wParam);
            // A drag can start from a single left press alone, not from a double click or the
            // right button.
            m_pressed = message == WM_LBUTTONDOWN ? index : -1;
            if (message == WM_LBUTTONDOWN && wasSelected && (Style() & LVS_EDITLABELS) &&
                !(wParam & (MK_CONTROL | MK_SHIFT))) {
                m_editCandidate = index;
                ArmEdit();
            }
            return 0;
        }
        case WM_TIMER:
            if (wParam == kEditTimer) {
                DisarmEdit();
                // Checked again when the timer fires, as the item may have been removed or
                // deselected in the meantime.
                if (Valid(m_editCandidate) && (m_items[static_cast<size_t>(m_editCandidate)].state & LVIS_SELECTED)) {
                    EditLabel(m_editCandidate);
                }
                m_editCandidate = -1;
                return 0;
            }
            return DefWindowProcA(Window(), message, wParam, lParam);
        case WM_LBUTTONUP:
            TrackTip(message, wParam, lParam);
            m_pressed = -1;
            EndMouse();
            return 0;
        case WM_CAPTURECHANGED:
            // The capture can be taken away before the button goes up, so the marquee and the
            // thumb are dropped here as well.
            m_marquee = false;
            m_scroll.Release();
            Invalidate();
            return 0;
        case WM_MOUSEMOVE:
            TrackTip(message, wParam, lParam);
            // A held thumb comes first, then the marquee, then the possible start of a drag, so
            // one move serves one purpose.
            if (m_scroll.Drag(Bar(), p.y)) {
                Invalidate();
            } else if (m_marquee) {
                DragMarquee(p);
            } else if (Valid(m_pressed) && (wParam & MK_LBUTTON) && BeyondDragDistance(m_pressedAt, p)) {
                // Moving far enough with the button held from an item starts a drag the parent runs.
                DisarmEdit();
                // Clearing the pressed item in the same step means one press starts at most one
                // drag. The position sent is where the button went down, not where the mouse is
                // now.
                Notify(LVN_BEGINDRAG, std::exchange(m_pressed, -1), 0, 0, 0, 0, m_pressedAt);
            }
            return 0;
        case WM_COMMAND:
            EditCommand(m_edit, wParam, lParam);
            return 0;
        case LVM_EDITLABELA:
            return reinterpret_cast<LRESULT>(EditLabel(static_cast<int>(wParam)));
        case LVM_GETEDITCONTROL:
            return reinterpret_cast<LRESULT>(m_edit);
        case LVM_GETTOOLTIPS:
            return reinterpret_cast<LRESULT>(m_tips);
        case WM_KEYDOWN:
            Key(wParam);
            return 0;
        case WM_MOUSEWHEEL:
            // One notch (120) is three rows, and ScrollTo keeps the result in range.
            ScrollTo(m_scroll.pos - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3);
            return 0;
        case LVM_GETITEMCOUNT:
            return Count();
        case LVM_SETITEMCOUNT:
            // Just sets room aside; the number of items does not change.
            m_items.reserve(static_cast<size_t>(std::max<WPARAM>(wParam, 0)));
            return TRUE;
        case LVM_INSERTITEMA:
            return InsertItem(reinterpret_cast<const LVITEMA*>(lParam));
        case LVM_SETITEMA:
            return SetItem(reinterpret_cast<const LVITEMA*>(lParam));
        case LVM_GETITEMA:
            return GetItem(reinterpret_cast<LVITEMA*>(lParam));
        case LVM_DELETEITEM:
            return DeleteItem(static_cast<int>(wParam));
        case LVM_DELETEALLITEMS:
            DeleteAll();
            return TRUE;
        case LVM_SETITEMSTATE: {
            const auto* lv = reinterpret_cast<const LVITEMA*>(lParam);
            const int index = static_cast<int>(wParam);
            if (!lv || (index != -1 && !Valid(index))) {
                return FALSE;
            }
            if (index == -1) {
                // Index -1 applies to every item and answers TRUE even if the parent refused some
                // of the changes.
                SetStateAll(lv->state, lv->stateMask);
                return TRUE;
            }
            return SetState(index, lv->state, lv->stateMask);
        }
        case LVM_GETITEMSTATE:
            return Valid(static_cast<int>(wParam))
                       ? m_items[wParam].state & static_cast<UINT>(lParam)
                       : 0;
        case LVM_GETITEMTEXTA:
        case LVM_SETITEMTEXTA: {
            auto* lv = reinterpret_cast<LVITEMA*>(lParam);
            if (!lv) {
                return 0;
            }
            // The item number comes in wParam, so a copy is filled in and the caller's structure
            // stays as it is. The copy has the same text pointer, so a read still lands in the
            // caller's buffer.
            LVITEMA copy = *lv;
            copy.iItem = static_cast<int>(wParam);
            copy.mask = LVIF_TEXT;
            if (message == LVM_SETITEMTEXTA) {
                return SetItem(&copy);
            }
            // The length of the text as it was cut to the buffer.
            return GetItem(&copy) && lv->pszText ? static_cast<LRESULT>(std::strlen(lv->pszText)) : 0;
        }
        case LVM_GETNEXTITEM:
            return Find(LOWORD(lParam), static_cast<int>(wParam));
        case LVM_GETSELECTEDCOUNT:
            return std::count_if(m_items.begin(), m_items.end(),
                                 [](const Item& i) { return (i.state & LVIS_SELECTED) != 0; });
        case LVM_GETSELECTIONMARK:
            return m_mark;
        case LVM_SETSELECTIONMARK:
            return std::exchange(m_mark, static_cast<int>(lParam));
        case LVM_FINDITEMA:
            return FindItem(static_cast<int>(wParam), reinterpret_cast<const LVFINDINFOA*>(lParam));
        case LVM_SORTITEMS:
            return Sort(reinterpret_cast<PFNLVCOMPARE>(lParam), static_cast<LPARAM>(wParam));
        case LVM_HITTEST:
        case LVM_SUBITEMHITTEST:
            return HitTest(reinterpret_cast<LVHITTESTINFO*>(lParam));
        case LVM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            // On entry `left` holds the part asked for. It is passed by value, so ItemRect can
            // overwrite the rectangle.
            return r && ItemRect(static_cast<int>(wParam), 0, r->left, r);
        }
        case LVM_GETSUBITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            // Here `top` holds the subitem's index on entry, besides the part in `left`.
            return r && ItemRect(static_cast<int>(wParam), r->top, r->left, r);
        }
        case LVM_ENSUREVISIBLE:
            return EnsureVisible(static_cast<int>(wParam));
        case LVM_SCROLL:
            // The distance comes in pixels and is turned into whole rows: 40 pixels with rows of
            // 17 scroll by 2.
            ScrollTo(m_scroll.pos + static_cast<int>(lParam) / RowHeight());
            return TRUE;
        case LVM_REDRAWITEMS:
            Invalidate();
            return TRUE;
        case LVM_GETTOPINDEX:
            return m_scroll.pos;
        case LVM_GETCOUNTPERPAGE:
            return PerPage();
        case LVM_SETIMAGELIST:
            if (wParam > LVSIL_STATE) {
                return 0;
            }
            Layout();
            return reinterpret_cast<LRESULT>(std::exchange(m_images[wParam], reinterpret_cast<HIMAGELIST>(lParam)));
        case LVM_GETIMAGELIST:
            return wParam <= LVSIL_STATE ? reinterpret_cast<LRESULT>(m_images[wParam]) : 0;
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            // A mask of 0 means all bits, so the new styles replace the old ones entirely.
            // Otherwise bits outside the mask keep their value.
            const DWORD mask = wParam ? static_cast<DWORD>(wParam) : ~0U;
            const DWORD old = m_exStyle;
            m_exStyle = (m_exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
            Invalidate();
            return old;
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE:
            return m_exStyle;
        case LVM_INSERTCOLUMNA:
            return InsertColumn(static_cast<int>(wParam), reinterpret_cast<const LVCOLUMNA*>(lParam));
        case LVM_DELETECOLUMN:
            Invalidate();
            return SendMessageA(m_header, HDM_DELETEITEM, wParam, 0);
        case LVM_GETCOLUMNWIDTH: {
            HDITEMA item{};
            item.mask = HDI_WIDTH;
            return SendMessageA(m_header, HDM_GETITEMA, wParam, reinterpret_cast<LPARAM>(&item)) ? item.cxy : 0;
        }
        case LVM_SETCOLUMNWIDTH: {
            HDITEMA item{};
            item.mask = HDI_WIDTH;
            item.cxy = GET_X_LPARAM(lParam);
            return SendMessageA(m_header, HDM_SETITEMA, wParam, reinterpret_cast<LPARAM>(&item));
        }
        case LVM_GETCOLUMNA: {
            auto* column = reinterpret_cast<LVCOLUMNA*>(lParam);
            if (!column) {
                return FALSE;
            }
            HDITEMA item{};
            // The text is asked for just when the caller wants it, since its buffer fields may not
            // be filled in otherwise.
            item.mask = HDI_WIDTH | HDI_FORMAT | ((column->mask & LVCF_TEXT) ? HDI_TEXT : 0);
            item.pszText = column->pszText;
            item.cchTextMax = column->cchTextMax;
            if (!SendMessageA(m_header, HDM_GETITEMA, wParam, reinterpret_cast<LPARAM>(&item))) {
                return FALSE;
            }
            column->cx = item.cxy;
            column->fmt = item.fmt & LVCFMT_JUSTIFYMASK;
            column->iSubItem = static_cast<int>(wParam);
            return TRUE;
        }
        case LVM_GETHEADER:
            return reinterpret_cast<LRESULT>(m_header);
        case LVM_GETBKCOLOR:
        case LVM_GETTEXTCOLOR:
        case LVM_GETTEXTBKCOLOR:
            return *ColourOf(message);
        case LVM_SETBKCOLOR:
        case LVM_SETTEXTCOLOR:
        case LVM_SETTEXTBKCOLOR:
            *ColourOf(message) = static_cast<COLORREF>(lParam);
            Invalidate();
            return TRUE;
        default:
            return DefWindowProcA(Window(), message, wParam, lParam);
    }
}

}  // namespace

LRESULT CALLBACK ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<ListView>(window, message, wParam, lParam);
}

}  // namespace zeq::ui
