/*
 * Keeps the rows behind a list box or a combo box's list, answers the messages about them and
 * paints them. A control passes its message, its own set of message numbers and its selected row
 * to HandleItemMessage, which calls the matching ItemList method and moves the selected row along
 * with the change. The answer tells the control whether the rows may have changed, so that it can
 * lay itself out again. PaintRows then draws the visible rows from the same list.
 */
#include "platform/ui/list_items.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/window_manager.h"

namespace zeq::ui {
namespace {

// The length is compared first, so a text shorter than the prefix fails before any characters are
// looked at.
bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           EqualNames(std::string_view(text).substr(0, prefix.size()), prefix);
}

}  // namespace

int ItemList::Add(const std::string& text) {
    if (!m_sorted) {
        m_items.push_back(ListItem{text});
        return Count() - 1;
    }
    // The place is after any equal text, so duplicates keep the order they came in. With "a" and
    // "c" in the list, "b" goes to index 1.
    const auto at = std::upper_bound(m_items.begin(), m_items.end(), text,
                                     [](const std::string& t, const ListItem& item) {
                                         return strcasecmp(t.c_str(), item.text.c_str()) < 0;
                                     });
    return static_cast<int>(m_items.insert(at, ListItem{text}) - m_items.begin());
}

int ItemList::Insert(LPARAM index, const std::string& text) {
    if (index == -1) {
        index = Count();
    }
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > Count()) {
        return LB_ERR;
    }
    m_items.insert(m_items.begin() + index, ListItem{text});
    return static_cast<int>(index);
}

int ItemList::Remove(LPARAM index) {
    if (!Valid(index)) {
        return LB_ERR;
    }
    m_items.erase(m_items.begin() + index);
    return Count();
}

int ItemList::Find(LPARAM start, const std::string& text, bool exact) const {
    const int n = Count();
    const int from = Valid(start) ? static_cast<int>(start) : -1;
    for (int k = 1; k <= n; ++k) {
        // The search begins after `from` and reaches `from` itself last: with 3 rows and start 1
        // it looks at 2, 0, 1. With start -1 it looks at 0, 1, 2.
        const int i = (from + k) % n;
        const std::string& t = m_items[static_cast<size_t>(i)].text;
        // A prefix of the same length as the text is the whole text.
        if (exact ? (t.size() == text.size() && StartsWithIgnoringCase(t, text))
                  : StartsWithIgnoringCase(t, text)) {
            return i;
        }
    }
    return LB_ERR;
}

LRESULT ItemList::CopyText(LPARAM index, LPARAM buffer) const {
    if (!Valid(index)) {
        return LB_ERR;
    }
    const std::string& text = (*this)[static_cast<int>(index)].text;
    // No size comes with the buffer: the caller must have room for the length plus the terminating
    // zero. A null buffer just asks for the length.
    if (buffer) {
        std::memcpy(reinterpret_cast<char*>(buffer), text.c_str(), text.size() + 1);
    }
    return static_cast<LRESULT>(text.size());
}

ItemMessage HandleItemMessage(ItemList& items, const ItemMessages& m, UINT message, WPARAM wParam,
                              LPARAM lParam, int& selected, LRESULT& result) {
    const auto index = static_cast<int>(wParam);
    // lParam is a text only for the messages that take one.
    const auto text = [lParam] { return std::string(lParam ? reinterpret_cast<LPCSTR>(lParam) : ""); };
    if (message == m.add || message == m.insert) {
        const int at = message == m.add ? items.Add(text()) : items.Insert(index, text());
        // A row put at or before the selected one pushes it down: selected 2 and a new row at 2
        // give 3. A failed insertion (-1) moves nothing.
        selected += at >= 0 && selected >= at ? 1 : 0;
        result = at;
        return ItemMessage::Changed;
    }
    if (message == m.remove) {
        result = items.Remove(index);
        // Selected 3 becomes 2 when row 1 goes, and -1 when row 3 itself goes.
        if (result >= 0 && selected >= index) {
            selected = selected == index ? -1 : selected - 1;
        }
        return ItemMessage::Changed;
    }
    if (message == m.setData) {
        const bool valid = items.Valid(index);
        if (valid) {
            items[index].data = lParam;
        }
        result = valid ? LB_OKAY : LB_ERR;
        return ItemMessage::Read;
    }
    if (message == m.count) {
        result = items.Count();
    } else if (message == m.text || message == m.textLength) {
        result = items.CopyText(index, message == m.text ? lParam : 0);
    } else if (message == m.data) {
        result = items.Valid(index) ? items[index].data : LB_ERR;
    } else if (message == m.find || message == m.findExact) {
        result = items.Find(index, text(), message == m.findExact);
    } else {
        return ItemMessage::NotOne;
    }
    return ItemMessage::Read;
}

void PaintRows(HDC dc, const RECT& area, const ItemList& items, int first, int height,
               int highlighted, int focus) {
    SetBkMode(dc, TRANSPARENT);
    for (int i = std::max(first, 0), y = area.top; i < items.Count() && y < area.bottom;
         ++i, y += height) {
        RECT row{area.left, y, area.right, y + height};
        const bool lit = i == highlighted || items[i].selected;
        if (lit) {
            FillSystem(dc, row, COLOR_HIGHLIGHT);
        }
        // The old text colour is kept so that the rows after a lit one are drawn in it again.
        const COLORREF old = lit ? SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT)) : 0;
        RECT text{row.left + 2, row.top, row.right, row.bottom};
        DrawTextA(dc, items[i].text.c_str(), -1, &text,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_EXPANDTABS);
        if (lit) {
            SetTextColor(dc, old);
        }
        if (i == focus) {
            DrawFocusRect(dc, &row);
        }
    }
}

}  // namespace zeq::ui
