#pragma once
// The items of a list box and of a combo box's list: texts with item data, kept sorted when the
// control asks for it, and the drawing of a column of them.
#include <string>
#include <vector>

#include "platform/ui/controls.h"

namespace zeq::ui {

struct ListItem {
    std::string text;
    LPARAM data = 0;
    bool selected = false;  // multiple-selection list boxes
};

class ItemList {
public:
    explicit ItemList(bool sorted) : m_sorted(sorted) {}

    int Count() const { return static_cast<int>(m_items.size()); }
    bool Valid(LPARAM index) const { return index >= 0 && index < Count(); }
    ListItem& operator[](int index) { return m_items[static_cast<size_t>(index)]; }
    const ListItem& operator[](int index) const { return m_items[static_cast<size_t>(index)]; }

    // Where the text went: in order when sorted, else at the end.
    int Add(const std::string& text);
    // At `index` (-1: the end); LB_ERR beyond the end.
    int Insert(LPARAM index, const std::string& text);
    // The count left, LB_ERR for no such item.
    int Remove(LPARAM index);
    void Clear() { m_items.clear(); }
    // The first item after `start` (-1: from the beginning) whose text starts with `text` (or is
    // it, with `exact`), ignoring case and wrapping; LB_ERR when none.
    int Find(LPARAM start, const std::string& text, bool exact) const;
    // LB_GETTEXT: the text into the caller's buffer; its length, LB_ERR for no such item.
    LRESULT CopyText(LPARAM index, LPARAM buffer) const;

private:
    bool m_sorted;
    std::vector<ListItem> m_items;
};

// The item messages list boxes and combo boxes share, each class with its own numbers.
struct ItemMessages {
    UINT add, insert, remove, count, text, textLength, data, setData, find, findExact;
};
inline constexpr ItemMessages kListBoxItemMessages{
    LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING, LB_GETCOUNT,    LB_GETTEXT,
    LB_GETTEXTLEN, LB_GETITEMDATA, LB_SETITEMDATA,  LB_FINDSTRING, LB_FINDSTRINGEXACT};
inline constexpr ItemMessages kComboBoxItemMessages{
    CB_ADDSTRING,    CB_INSERTSTRING, CB_DELETESTRING, CB_GETCOUNT,   CB_GETLBTEXT,
    CB_GETLBTEXTLEN, CB_GETITEMDATA,  CB_SETITEMDATA,  CB_FINDSTRING, CB_FINDSTRINGEXACT};
enum class ItemMessage { NotOne, Read, Changed };
// One of those messages on the items (the row `selected` follows inserted and removed rows;
// a removed selected row leaves -1), its answer in `result`.
ItemMessage HandleItemMessage(ItemList& items, const ItemMessages& m, UINT message, WPARAM wParam,
                              LPARAM lParam, int& selected, LRESULT& result);

// The rows from `first` on in `area`, `height` pixels each: the highlighted one in the
// selection colours, the focus rectangle on `focus` (-1: none).
void PaintRows(HDC dc, const RECT& area, const ItemList& items, int first, int height,
               int highlighted, int focus);

}  // namespace zeq::ui
