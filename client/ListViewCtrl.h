#pragma once
// CListViewCtrl: the wrapper of a report-style list view whose rows are objects. Every item's
// parameter is its row (a CListItem); cell texts are asked for by callback, and the row answers
// them, its colours (custom draw), its order and its reactions to clicks. The dialog that holds
// the list passes its WM_NOTIFY messages to OnNotify. While the delete-rows flag is set the list
// owns its rows: a row goes with its item, with DeleteAllItems and with the wrapper.
#include <vector>

#include "client/BuiltinTexts.h"
#include "lib/classlib/DebugFile.h"
#include "platform/ui/commctrl.h"

class CListViewCtrl;
class CTextTable;

// One row. Columns are the list's subitem indexes (0 the first column, which shows the item's
// image); -1 asks for the row's default order.
class CListItem : public CBaseObject {
public:
    // A click in this column asks the dialog (kClickInColumn) about the row.
    static constexpr int kClickColumn = 4;
    static constexpr UINT kClickInColumn = WM_APP + 8;

    explicit CListItem(CListViewCtrl* list) : m_list(list) {}
    CListItem(const CListItem&) = delete;
    CListItem& operator=(const CListItem&) = delete;
    // Deletes the custom-draw font.
    ~CListItem() override;

    // Negative, 0 or positive as this row sorts before, with or after `other` in the column.
    int Compare(const CBaseObject* other, int column) const override = 0;
    virtual LPCSTR GetText(int column) = 0;
    virtual LRESULT OnSelChange(HWND list, BOOL selected) = 0;
    virtual LRESULT OnCustomDraw(NMLVCUSTOMDRAW* draw) = 0;
    virtual LRESULT OnDblClick(const NMITEMACTIVATE* activation) = 0;
    virtual LRESULT OnClick(const NMITEMACTIVATE* activation) = 0;
    virtual LRESULT OnRClick(const NMITEMACTIVATE* activation) = 0;

    CListViewCtrl* GetList() const { return m_list; }

protected:
    // One entry of a row's context menu; text 0 is a separator.
    struct MenuEntry {
        UiTextId text;
        UINT command;
        BOOL enabled;
    };

    // The dialog that holds the list (the list view's parent).
    HWND Dialog() const;
    // The list's font made anew (made once, kept with the row), its weight ORed with `weightOr`.
    HFONT RowFont(LONG weightOr);
    // A click in the column kClickColumn sends kClickInColumn with the row to the dialog; 1.
    LRESULT ReportClickInColumn(const NMITEMACTIVATE* activation);
    // The context menu of the entries at the dialog; the choice reaches it as WM_COMMAND.
    void ShowContextMenu(const MenuEntry* entries, int count) const;
    // The client's UI text of an id.
    static LPCSTR UiText(UiTextId id);

    CListViewCtrl* m_list;
    HFONT m_font = nullptr;
};

// A column given by a text id of the text provider, or by its title.
struct ListColumnById {
    int percent;  // of the list's width
    UiTextId textId;  // 0: a column without a title
};
struct ListColumnByText {
    int percent;
    LPCSTR title;
};

class CListViewCtrl : public CDebugText {
public:
    // The message the list posts to its dialog for a right click on empty space.
    static constexpr UINT kEmptySpaceRClick = WM_APP + 0x4D;
    // The header's sort arrows.
    static constexpr int kSortUpBitmap = 524;
    static constexpr int kSortDownBitmap = 525;

    explicit CListViewCtrl(HWND list);
    CListViewCtrl(const CListViewCtrl&) = delete;
    CListViewCtrl& operator=(const CListViewCtrl&) = delete;
    // Deletes every row (DeleteAllItems) and both image lists.
    ~CListViewCtrl() override;

    // Exactly one of the two arrays is given; 0 without list window.
    virtual BOOL SetColumns(const ListColumnById* idColumns, const ListColumnByText* textColumns,
                            int count);
    virtual BOOL SetColumnsByText(const ListColumnByText* columns, int count);
    virtual BOOL SetColumnsById(const ListColumnById* columns, int count);
    // Called after a sort by a header click; 1.
    virtual BOOL OnSorted(int count, int column, BOOL descending);
    // Items first..last (-1: 0 and the item count) redrawn, the window updated; 1.
    virtual BOOL RedrawItems(int first, int last);
    virtual BOOL SetTextProvider(CTextTable* provider);
    // The column's descending flag; 0 outside the columns.
    virtual BOOL GetSortDescending(int column) const;
    virtual void SetSortable(BOOL sortable);
    virtual BOOL IsSortable() const;
    virtual int GetSelectionMark() const;
    // Appends the row's item (text and image by callback); its index, 0 when inserting failed.
    virtual int AddItem(CListItem* row);
    // Removes the item, deleting its row when the list owns its rows; 1.
    virtual BOOL DeleteItem(int index);
    // The list's notifications (and its header's, control id 0).
    virtual LRESULT OnNotify(WPARAM controlId, NMHDR* notification);
    virtual LRESULT OnDblClick(WPARAM controlId, NMITEMACTIVATE* activation);
    virtual LRESULT OnClick(WPARAM controlId, NMITEMACTIVATE* activation);
    // Without a row under the click, kEmptySpaceRClick is posted to the dialog.
    virtual LRESULT OnRClick(WPARAM controlId, NMITEMACTIVATE* activation);
    virtual HWND GetHwnd() const;
    // Selection mark, focus and selection on the item, which is made visible; 1.
    virtual BOOL SelectItem(int index);
    virtual int GetItemCount() const;
    virtual BOOL IsItemSelected(int index) const;
    virtual CListItem* GetFirstSelectedRow() const;
    // The row of the item; 0 when the item cannot be read.
    virtual CListItem* GetItemData(int index) const;
    virtual BOOL SetItemData(int index, CListItem* row);
    // The column's title into the buffer (emptied first).
    virtual BOOL GetColumnText(int column, LPSTR buffer, int size) const;
    virtual BOOL GetItemText(LPSTR buffer, int index, int subitem, int size) const;
    virtual BOOL DeleteAllItems();
    virtual BOOL SelectAll(BOOL select);
    virtual BOOL InvertSelection();
    // Deletes every item that is not selected and deselects the rest.
    virtual BOOL KeepSelected();
    virtual BOOL DeleteSelected();
    virtual BOOL OnDeleteKey();
    // The first item whose row text in the column is not empty and equals the text (any case).
    virtual int FindItemIndex(LPCSTR text, int column) const;
    virtual CListItem* FindItem(LPCSTR text, int column) const;
    // Sorts with the column's sort state (-1: the rows' default order); 0 beyond the columns.
    virtual BOOL Sort(int column);
    virtual BOOL EnsureVisible(int index, BOOL partial);
    // The icon resource appended to the small image list; 1.
    virtual BOOL AddIcon(int resourceId);
    virtual BOOL SetItemImage(int index, int subitem, int image);
    virtual int GetSelectedCount() const;
    virtual void SetDeleteRows(BOOL deleteRows);
    // The header's image list of the two sort arrows.
    virtual BOOL CreateHeaderImages();

private:
    struct SortState {
        DWORD descending;  // 1 at start
        int column;
    };

    static int CALLBACK CompareRows(LPARAM first, LPARAM second, LPARAM state);
    // The dialog's message result for a notification it passed on.
    void SetDialogResult(LRESULT result) const;
    LRESULT OnHeaderNotify(const NMHDR* notification) const;
    void OnKeyDown(const NMLVKEYDOWN* key);
    LRESULT OnCustomDrawNotify(NMLVCUSTOMDRAW* draw) const;
    void OnColumnClick(int column);
    // The row of an item, which is removed from the item first; the item stays.
    CListItem* TakeRow(int index);

    HWND m_list;
    HIMAGELIST m_headerImages = nullptr;
    CTextTable* m_textProvider = nullptr;
    int m_columnCount = 0;
    std::vector<SortState> m_sortState;
    BOOL m_sortable = TRUE;
    HIMAGELIST m_smallImages = nullptr;
    BOOL m_deleteRows = TRUE;
};
