/*
 * Wraps a report-style list view whose items carry CListItem pointers in their lParam. The control
 * stores no cell texts: it asks for them by notification, and OnNotify passes the question, like
 * clicks, selection changes and drawing, to the row concerned. The parent dialog has to forward
 * its WM_NOTIFY messages to OnNotify for this to work. SetColumns comes before rows and icons, as
 * it creates the columns, the sort states and the small image list. Whether removing an item also
 * deletes its row object depends on m_deleteRows.
 */
#include "client/ListViewCtrl.h"

#include <cstring>

#include "client/TextTable.h"
#include "platform/win32/nls.h"

namespace {

// The list's width when its window cannot be measured.
constexpr int kDefaultListWidth = 400;

// The header can send its notifications in ANSI or Unicode form, so both sets of codes are tested.
// Column 0 is the one that matters; changes to other columns give false.
bool IsFirstColumnChange(const NMHDR* notification) {
    switch (notification->code) {
        case HDN_BEGINTRACKA:
        case HDN_TRACKA:
        case HDN_ITEMCHANGINGA:
            return reinterpret_cast<const NMHEADERA*>(notification)->iItem == 0;
        case HDN_BEGINTRACKW:
        case HDN_TRACKW:
        case HDN_ITEMCHANGINGW:
            return reinterpret_cast<const NMHEADERW*>(notification)->iItem == 0;
        default:
            return false;
    }
}

// Copies at most size - 1 bytes and ends the copy.
void CopyText(LPSTR to, LPCSTR from, int size) {
    // `size` must be at least 1, or size - 1 wraps round. With a size of 10, at most 9 bytes are
    // copied and the tenth is left for the end mark. A null source gives an empty text.
    const size_t length = from != nullptr ? strnlen(from, static_cast<size_t>(size) - 1) : 0;
    std::memcpy(to, from != nullptr ? from : "", length);
    to[length] = '\0';
}

}  // namespace

CListViewCtrl::CListViewCtrl(HWND list) : m_list(list) {}

// The rows can be reached only through the control, so this object has to go while the list window
// still exists; otherwise the item count reads 0 and no row is deleted.
CListViewCtrl::~CListViewCtrl() {
    DeleteAllItems();
    if (m_headerImages != nullptr) {
        ImageList_Destroy(m_headerImages);
    }
    if (m_smallImages != nullptr) {
        ImageList_Destroy(m_smallImages);
    }
}

// One of the two arrays must hold `count` entries; when both are given, the ids win. The arrays
// are read during the call and not kept.
BOOL CListViewCtrl::SetColumns(const ListColumnById* idColumns, const ListColumnByText* textColumns,
                               int count) {
    if (m_list == nullptr || !IsWindow(m_list)) {
        return FALSE;
    }
    count = count > 0 ? count : 0;
    m_sortState.clear();
    for (int i = 0; i < count; ++i) {
        // Columns start as descending because OnColumnClick flips the flag before it sorts: the
        // first click on a column thus sorts it ascending.
        m_sortState.push_back(SortState{1, i});
    }
    m_columnCount = count;

    RECT window{};
    const int width = GetWindowRect(m_list, &window) ? window.right - window.left : kDefaultListWidth;
    const DWORD extended = LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES;
    // The first value is the mask, the second the styles, so extended styles outside these three
    // stay as they are. LVS_EX_SUBITEMIMAGES is what lets SetItemImage show an image in a later
    // column.
    SendMessageA(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
    CreateHeaderImages();

    for (int i = 0; i < count; ++i) {
        const int percent = idColumns != nullptr ? idColumns[i].percent : textColumns[i].percent;
        LPCSTR title = "";
        if (idColumns != nullptr) {
            // Titles are fetched once, here, so SetTextProvider has to be called first; without a
            // provider the columns get empty titles.
            if (m_textProvider != nullptr && idColumns[i].textId != 0) {
                title = m_textProvider->GetText(idColumns[i].textId);
            }
        } else if (textColumns[i].title != nullptr) {
            title = textColumns[i].title;
        }
        LVCOLUMNA column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        // The division comes first and drops the remainder: a list 450 wide gives 4 per percent,
        // so a 25 percent column is 100 wide. Under 100 the result is 0.
        column.cx = (width / 100) * percent;
        column.pszText = const_cast<LPSTR>(title);
        column.iSubItem = i;
        SendMessageA(m_list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }

    if (m_smallImages != nullptr) {
        ImageList_Destroy(m_smallImages);
    }
    m_smallImages = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
    SendMessageA(m_list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_smallImages));
    return TRUE;
}

BOOL CListViewCtrl::SetColumnsByText(const ListColumnByText* columns, int count) {
    return SetColumns(nullptr, columns, count);
}

BOOL CListViewCtrl::SetColumnsById(const ListColumnById* columns, int count) {
    return SetColumns(columns, nullptr, count);
}

// Does nothing by itself; OnColumnClick calls it after a sort, with the item count, the column and
// the new direction.
BOOL CListViewCtrl::OnSorted(int /*count*/, int /*column*/, BOOL /*descending*/) {
    return TRUE;
}

BOOL CListViewCtrl::RedrawItems(int first, int last) {
    first = first == -1 ? 0 : first;
    last = last == -1 ? GetItemCount() : last;
    SendMessageA(m_list, LVM_REDRAWITEMS, static_cast<WPARAM>(first), last);
    // The redraw message just marks the items as invalid; this call paints them at once.
    UpdateWindow(m_list);
    return TRUE;
}

BOOL CListViewCtrl::SetTextProvider(CTextTable* provider) {
    m_textProvider = provider;
    return TRUE;
}

BOOL CListViewCtrl::GetSortDescending(int column) const {
    if (column < 0 || column >= static_cast<int>(m_sortState.size())) {
        return FALSE;
    }
    return m_sortState[static_cast<size_t>(column)].descending != 0;
}

void CListViewCtrl::SetSortable(BOOL sortable) {
    m_sortable = sortable;
}

BOOL CListViewCtrl::IsSortable() const {
    return m_sortable;
}

int CListViewCtrl::GetSelectionMark() const {
    return static_cast<int>(SendMessageA(m_list, LVM_GETSELECTIONMARK, 0, 0));
}

// The list gets the row pointer and placeholders in place of texts, so a changed row needs a
// redraw, not a new text. A failed insertion returns 0.
int CListViewCtrl::AddItem(CListItem* row) {
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = GetItemCount();
    item.pszText = LPSTR_TEXTCALLBACKA;
    item.iImage = I_IMAGECALLBACK;
    item.lParam = reinterpret_cast<LPARAM>(row);
    const auto index = static_cast<int>(SendMessageA(m_list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    if (index < 0) {
        return 0;
    }
    // Column 0 got its placeholder with the insertion; the other cells would stay empty without
    // one of their own. This uses the count kept by SetColumns.
    for (int column = 1; column < m_columnCount; ++column) {
        LVITEMA cell{};
        cell.iSubItem = column;
        cell.pszText = LPSTR_TEXTCALLBACKA;
        SendMessageA(m_list, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&cell));
    }
    return index;
}

// Detaches the row from its item without deleting it. Notifications that the control sends during
// the removal then find a null row instead of one about to be deleted.
CListItem* CListViewCtrl::TakeRow(int index) {
    CListItem* row = GetItemData(index);
    SetItemData(index, nullptr);
    return row;
}

// The order matters: detach the row, remove the item, then delete the object. With m_deleteRows
// off, the row lives on and whoever holds it is responsible for it.
BOOL CListViewCtrl::DeleteItem(int index) {
    CListItem* row = TakeRow(index);
    SendMessageA(m_list, LVM_DELETEITEM, static_cast<WPARAM>(index), 0);
    if (m_deleteRows) {
        delete row;
    }
    return TRUE;
}

// Returns what the dialog procedure should pass on. Notifications from other controls give 0, so a
// dialog with several lists can offer each notification to each of them.
LRESULT CListViewCtrl::OnNotify(WPARAM controlId, NMHDR* notification) {
    if (notification == nullptr) {
        return 0;
    }
    if (notification->hwndFrom != m_list) {
        // Only this list's own header: a dialog may pass every list's notifications here.
        const auto header = reinterpret_cast<HWND>(SendMessageA(m_list, LVM_GETHEADER, 0, 0));
        return controlId == 0 && notification->hwndFrom == header ? OnHeaderNotify(notification) : 0;
    }
    switch (notification->code) {
        case LVN_KEYDOWN:
            OnKeyDown(reinterpret_cast<const NMLVKEYDOWN*>(notification));
            return 0;
        case LVN_GETDISPINFOA: {
            LVITEMA& item = reinterpret_cast<NMLVDISPINFOA*>(notification)->item;
            CListItem* row = GetItemData(item.iItem);
            // The control sets the mask to what it wants to know, and pszText is its own buffer of
            // cchTextMax bytes. The text is copied there, so the row may reuse its buffer
            // afterwards.
            if (row != nullptr && (item.mask & LVIF_TEXT) && item.pszText != nullptr && item.cchTextMax > 0) {
                CopyText(item.pszText, row->GetText(item.iSubItem), item.cchTextMax);
            }
            return 0;
        }
        case LVN_COLUMNCLICK:
            OnColumnClick(reinterpret_cast<const NMLISTVIEW*>(notification)->iSubItem);
            return 0;
        case LVN_ITEMCHANGED: {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(notification);
            CListItem* row = GetItemData(change->iItem);
            if (row == nullptr) {
                return 0;
            }
            // This arrives for other state changes too, such as focus, so a row may be told its
            // present selection state more than once.
            return row->OnSelChange(m_list, (change->uNewState & LVIS_SELECTED) != 0);
        }
        case NM_CUSTOMDRAW: {
            const LRESULT result = OnCustomDrawNotify(reinterpret_cast<NMLVCUSTOMDRAW*>(notification));
            // A dialog procedure's return value does not reach the control, which reads
            // DWLP_MSGRESULT instead. Without this the list would not go on to ask for item
            // drawing.
            SetDialogResult(result);
            return result;
        }
        case NM_RCLICK:
            return OnRClick(controlId, reinterpret_cast<NMITEMACTIVATE*>(notification));
        case NM_DBLCLK:
            return OnDblClick(controlId, reinterpret_cast<NMITEMACTIVATE*>(notification));
        case NM_CLICK:
            return OnClick(controlId, reinterpret_cast<NMITEMACTIVATE*>(notification));
        default:
            return 0;
    }
}

LRESULT CListViewCtrl::OnHeaderNotify(const NMHDR* notification) const {
    // The first column shows the rows' images: its width is not the user's to change.
    if (!IsFirstColumnChange(notification)) {
        return 0;
    }
    // A result of 1 tells the header to refuse the change; it has to be set in the dialog as well
    // as returned.
    SetDialogResult(1);
    return 1;
}

void CListViewCtrl::OnKeyDown(const NMLVKEYDOWN* key) {
    if (key->wVKey == VK_DELETE) {
        // Goes through OnDeleteKey and not straight to DeleteSelected, so the reaction to the key
        // has a method of its own.
        OnDeleteKey();
    } else if (key->wVKey == 'A' && GetKeyState(VK_CONTROL) < 0) {
        SelectAll(TRUE);
    }
}

// Drawing takes two steps: the answer to the first stage asks for a notification per item, and the
// second stage hands each item to its row. The control supplies the item's lParam, which is the
// row pointer set by AddItem.
LRESULT CListViewCtrl::OnCustomDrawNotify(NMLVCUSTOMDRAW* draw) const {
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: {
            CListItem* row = reinterpret_cast<CListItem*>(draw->nmcd.lItemlParam);
            return row != nullptr ? row->OnCustomDraw(draw) : 0;
        }
        default:
            return 0;
    }
}

void CListViewCtrl::OnColumnClick(int column) {
    if (!m_sortable || column < 0 || column >= static_cast<int>(m_sortState.size())) {
        return;
    }
    SortState& state = m_sortState[static_cast<size_t>(column)];
    // The flip comes before the sort, since CompareRows reads the direction from this same state.
    // The pointer has to stay valid only during the sort message, which returns when the sorting
    // is done.
    state.descending = state.descending ? 0 : 1;
    SendMessageA(m_list, LVM_SORTITEMS, reinterpret_cast<WPARAM>(&state),
                 reinterpret_cast<LPARAM>(&CompareRows));
    OnSorted(GetItemCount(), column, static_cast<BOOL>(state.descending));
}

// Gets the lParams of two items, that is, their rows, and the state passed with the sort message.
// A null state asks for the rows' own order, column -1. Descending just negates the result: -1
// becomes 1 and equal rows stay equal.
int CALLBACK CListViewCtrl::CompareRows(LPARAM first, LPARAM second, LPARAM state) {
    const auto* one = reinterpret_cast<const CListItem*>(first);
    const auto* other = reinterpret_cast<const CListItem*>(second);
    if (one == nullptr || other == nullptr) {
        return 0;
    }
    const auto* sort = reinterpret_cast<const SortState*>(state);
    if (sort == nullptr) {
        return one->Compare(other, -1);
    }
    const int order = one->Compare(other, sort->column);
    return sort->descending ? -order : order;
}

// The list's parent must be a dialog, because DWLP_MSGRESULT names a slot that only dialog windows
// have.
void CListViewCtrl::SetDialogResult(LRESULT result) const {
    SetWindowLongPtrA(GetParent(m_list), DWLP_MSGRESULT, result);
}

LRESULT CListViewCtrl::OnDblClick(WPARAM /*controlId*/, NMITEMACTIVATE* activation) {
    if (activation == nullptr) {
        return 0;
    }
    // A click on empty space carries the item index -1, for which GetItemData finds no row.
    if (CListItem* row = GetItemData(activation->iItem)) {
        row->OnDblClick(activation);
    }
    return 1;
}

LRESULT CListViewCtrl::OnClick(WPARAM /*controlId*/, NMITEMACTIVATE* activation) {
    if (activation != nullptr) {
        if (CListItem* row = GetItemData(activation->iItem)) {
            row->OnClick(activation);
        }
    }
    return 1;
}

LRESULT CListViewCtrl::OnRClick(WPARAM /*controlId*/, NMITEMACTIVATE* activation) {
    CListItem* row = activation != nullptr ? GetItemData(activation->iItem) : nullptr;
    if (row != nullptr) {
        row->OnRClick(activation);
    } else {
        // Posted, not sent, so the dialog handles it after this notification has been answered.
        PostMessageA(GetParent(m_list), kEmptySpaceRClick, 0, 0);
    }
    return 1;
}

HWND CListViewCtrl::GetHwnd() const {
    return m_list;
}

// Sets focus and selection on this item and scrolls it into view. It does not itself clear the
// selection of other items, which matters in a list with multiple selection.
BOOL CListViewCtrl::SelectItem(int index) {
    SendMessageA(m_list, LVM_SETSELECTIONMARK, 0, index);
    LVITEMA item{};
    item.state = LVIS_FOCUSED | LVIS_SELECTED;
    item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    EnsureVisible(index, FALSE);
    return TRUE;
}

int CListViewCtrl::GetItemCount() const {
    return static_cast<int>(SendMessageA(m_list, LVM_GETITEMCOUNT, 0, 0));
}

BOOL CListViewCtrl::IsItemSelected(int index) const {
    return (SendMessageA(m_list, LVM_GETITEMSTATE, static_cast<WPARAM>(index), LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

// The search starts after item -1, so item 0 is included.
CListItem* CListViewCtrl::GetFirstSelectedRow() const {
    const auto index = static_cast<int>(SendMessageA(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    return index < 0 ? nullptr : GetItemData(index);
}

// An index outside the list makes the message fail and gives null; an item whose row was taken
// away gives null as well.
CListItem* CListViewCtrl::GetItemData(int index) const {
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    if (!SendMessageA(m_list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) {
        return nullptr;
    }
    return reinterpret_cast<CListItem*>(item.lParam);
}

BOOL CListViewCtrl::SetItemData(int index, CListItem* row) {
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    item.lParam = reinterpret_cast<LPARAM>(row);
    SendMessageA(m_list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    return TRUE;
}

BOOL CListViewCtrl::GetColumnText(int column, LPSTR buffer, int size) const {
    if (buffer == nullptr || size <= 0) {
        return FALSE;
    }
    // Emptied first, so the caller has a valid text even if the column does not exist.
    buffer[0] = '\0';
    LVCOLUMNA info{};
    info.mask = LVCF_TEXT;
    info.pszText = buffer;
    info.cchTextMax = size;
    return SendMessageA(m_list, LVM_GETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info)) != 0;
}

// For rows made by AddItem the control gets the text through OnNotify, so the parent has to be
// forwarding notifications. The result is TRUE even when the item is missing; the buffer is then
// empty.
BOOL CListViewCtrl::GetItemText(LPSTR buffer, int index, int subitem, int size) const {
    if (buffer == nullptr || size <= 0) {
        return FALSE;
    }
    LVITEMA item{};
    item.iSubItem = subitem;
    item.pszText = buffer;
    item.cchTextMax = size;
    buffer[0] = '\0';
    SendMessageA(m_list, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return TRUE;
}

// Rows are detached and deleted first while the items stay in place, so the indices do not shift
// during the loop. The control is then emptied in one go.
BOOL CListViewCtrl::DeleteAllItems() {
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i) {
        CListItem* row = TakeRow(i);
        if (m_deleteRows) {
            delete row;
        }
    }
    SendMessageA(m_list, LVM_DELETEALLITEMS, 0, 0);
    return TRUE;
}

BOOL CListViewCtrl::SelectAll(BOOL select) {
    LVITEMA item{};
    item.state = select ? LVIS_SELECTED : 0;
    item.stateMask = LVIS_SELECTED;
    // Item -1 is every item.
    SendMessageA(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
    return TRUE;
}

BOOL CListViewCtrl::InvertSelection() {
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i) {
        LVITEMA item{};
        // Each item's state is read just before it is changed, and the mask limits the change to
        // the selection, so the focus stays.
        item.state = IsItemSelected(i) ? 0 : LVIS_SELECTED;
        item.stateMask = LVIS_SELECTED;
        SendMessageA(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    return TRUE;
}

BOOL CListViewCtrl::KeepSelected() {
    // Runs from the end because a removal moves later items down: after item 2 is deleted, the old
    // item 3 is item 2, and a forward loop would skip it.
    for (int i = GetItemCount() - 1; i >= 0; --i) {
        if (!IsItemSelected(i)) {
            DeleteItem(i);
        }
    }
    SelectAll(FALSE);
    return TRUE;
}

// Runs backwards for the same reason as KeepSelected.
BOOL CListViewCtrl::DeleteSelected() {
    for (int i = GetItemCount() - 1; i >= 0; --i) {
        if (IsItemSelected(i)) {
            DeleteItem(i);
        }
    }
    return TRUE;
}

BOOL CListViewCtrl::OnDeleteKey() {
    DeleteSelected();
    return TRUE;
}

// Asks the row objects, not the control, and returns the first match, ignoring case. Empty cells
// never match, so a search for "" gives -1, as does a null text.
int CListViewCtrl::FindItemIndex(LPCSTR text, int column) const {
    if (text == nullptr) {
        return -1;
    }
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i) {
        CListItem* row = GetItemData(i);
        if (row == nullptr) {
            continue;
        }
        LPCSTR cell = row->GetText(column);
        if (cell != nullptr && *cell != '\0' &&
            _mbsicmp(reinterpret_cast<const unsigned char*>(cell), reinterpret_cast<const unsigned char*>(text)) == 0) {
            return i;
        }
    }
    return -1;
}

CListItem* CListViewCtrl::FindItem(LPCSTR text, int column) const {
    const int index = FindItemIndex(text, column);
    return index < 0 ? nullptr : GetItemData(index);
}

// Uses the column's present direction without flipping it, unlike a click on the header. A
// negative column sorts by the rows' own order, and m_sortable is not consulted.
BOOL CListViewCtrl::Sort(int column) {
    if (column >= static_cast<int>(m_sortState.size())) {
        return FALSE;
    }
    SortState* state = column < 0 ? nullptr : &m_sortState[static_cast<size_t>(column)];
    SendMessageA(m_list, LVM_SORTITEMS, reinterpret_cast<WPARAM>(state), reinterpret_cast<LPARAM>(&CompareRows));
    return TRUE;
}

BOOL CListViewCtrl::EnsureVisible(int index, BOOL partial) {
    return SendMessageA(m_list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), partial) != 0;
}

// Needs the image list made by SetColumns. Icons are numbered in the order they were added, and
// that number is what SetItemImage takes. The image list keeps a copy, so the icon is destroyed
// here.
BOOL CListViewCtrl::AddIcon(int resourceId) {
    auto* icon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(resourceId), IMAGE_ICON, 0,
                                               0, LR_DEFAULTSIZE | LR_LOADMAP3DCOLORS));
    if (icon != nullptr) {
        ImageList_AddIcon(m_smallImages, icon);
        DestroyIcon(icon);
    }
    return TRUE;
}

BOOL CListViewCtrl::SetItemImage(int index, int subitem, int image) {
    LVITEMA item{};
    item.mask = LVIF_IMAGE;
    item.iItem = index;
    item.iSubItem = subitem;
    item.iImage = image;
    SendMessageA(m_list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    return TRUE;
}

int CListViewCtrl::GetSelectedCount() const {
    return static_cast<int>(SendMessageA(m_list, LVM_GETSELECTEDCOUNT, 0, 0));
}

void CListViewCtrl::SetDeleteRows(BOOL deleteRows) {
    m_deleteRows = deleteRows;
}

// The up arrow is added before the down arrow, so they are images 0 and 1 when both load. A
// repeated call replaces the earlier list.
BOOL CListViewCtrl::CreateHeaderImages() {
    if (m_headerImages != nullptr) {
        ImageList_Destroy(m_headerImages);
    }
    m_headerImages = ImageList_Create(10, 10, ILC_COLOR4 | ILC_MASK, 2, 1);
    HDC dc = CreateCompatibleDC(nullptr);
    for (const int id : {kSortUpBitmap, kSortDownBitmap}) {
        HBITMAP bitmap = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
        if (bitmap == nullptr) {
            continue;
        }
        // Each arrow's own top-left pixel is its transparent colour.
        HGDIOBJ old = SelectObject(dc, bitmap);
        const COLORREF key = GetPixel(dc, 0, 0);
        // The bitmap has to leave the context before it goes to the image list, as a bitmap can be
        // selected into one context at a time.
        SelectObject(dc, old);
        ImageList_AddMasked(m_headerImages, bitmap, key);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    auto* header = reinterpret_cast<HWND>(SendMessageA(m_list, LVM_GETHEADER, 0, 0));
    SendMessageA(header, HDM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_headerImages));
    return TRUE;
}
