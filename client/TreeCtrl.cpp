// CTreeCtrl: a tree view whose items own their data objects.
#include "client/TreeCtrl.h"

#include "platform/ui/wingdi.h"

CTreeCtrl::CTreeCtrl(HWND tree) : m_tree(tree) {
    DWORD error = 0;
    DWORD detail = 0;
    m_log = OpenObjectLog(&error, &detail);
}

CTreeCtrl::~CTreeCtrl() {
    DeleteAll();
    if (m_images != nullptr) {
        ImageList_Destroy(m_images);
    }
    if (m_font != nullptr) {
        DeleteObject(m_font);
    }
    m_log->PrintLine("~CTreeCtrl");
}

HTREEITEM CTreeCtrl::Relative(HTREEITEM item, UINT code) const {
    return reinterpret_cast<HTREEITEM>(
        SendMessageA(m_tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM CTreeCtrl::NextOfAncestors(HTREEITEM item) const {
    for (HTREEITEM parent = Relative(item, TVGN_PARENT); parent != nullptr;
         parent = Relative(parent, TVGN_PARENT)) {
        if (HTREEITEM next = Relative(parent, TVGN_NEXT)) {
            return next;
        }
    }
    return nullptr;
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM item) {
    if (item == nullptr) {
        return FALSE;
    }
    SendMessageA(m_tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
    return static_cast<BOOL>(
        SendMessageA(m_tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::IsSelected(HTREEITEM item) {
    return item != nullptr && (SendMessageA(m_tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item),
                                            TVIS_SELECTED) & TVIS_SELECTED) != 0;
}

BOOL CTreeCtrl::Expand(HTREEITEM item) {
    if (item == nullptr) {
        item = GetSelection();
    }
    return static_cast<BOOL>(
        SendMessageA(m_tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::ExpandAll(HTREEITEM item, BOOL withChildren, BOOL withSiblings, BOOL reset) {
    if (item == nullptr) {
        item = GetSelection();
    }
    if (item == nullptr) {
        return FALSE;
    }
    if (reset) {
        TVITEMA state{};
        state.mask = TVIF_STATE | TVIF_HANDLE;
        state.hItem = item;
        state.stateMask = TVIS_EXPANDEDONCE;
        SendMessageA(m_tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&state));
        state.state &= ~TVIS_EXPANDEDONCE;
        SendMessageA(m_tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&state));
    }
    SendMessageA(m_tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    // The reset flag of this call is the with-children flag of both recursive calls.
    if (withChildren) {
        if (HTREEITEM child = Relative(item, TVGN_CHILD)) {
            ExpandAll(child, reset, TRUE, FALSE);
        }
    }
    if (withSiblings) {
        if (HTREEITEM next = Relative(item, TVGN_NEXT)) {
            ExpandAll(next, reset, TRUE, FALSE);
        }
    }
    return TRUE;
}

CBaseObject* CTreeCtrl::GetItemData(HTREEITEM item) {
    if (item == nullptr) {
        return nullptr;
    }
    TVITEMA data{};
    data.mask = TVIF_PARAM | TVIF_HANDLE;
    data.hItem = item;
    if (!SendMessageA(m_tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&data))) {
        return nullptr;
    }
    return reinterpret_cast<CBaseObject*>(data.lParam);
}

BOOL CTreeCtrl::HasNoChildren(HTREEITEM item) { return !HasChildren(item); }

BOOL CTreeCtrl::HasChildren(HTREEITEM item) {
    return item != nullptr && Relative(item, TVGN_CHILD) != nullptr;
}

BOOL CTreeCtrl::GetItemText(HTREEITEM item, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return FALSE;
    }
    *buffer = '\0';
    if (item == nullptr) {
        return FALSE;
    }
    TVITEMA text{};
    text.mask = TVIF_TEXT | TVIF_HANDLE;
    text.hItem = item;
    text.pszText = buffer;
    text.cchTextMax = size;
    if (!SendMessageA(m_tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&text))) {
        *buffer = '\0';
        return FALSE;
    }
    return TRUE;
}

HTREEITEM CTreeCtrl::GetSelection() { return Relative(nullptr, TVGN_CARET); }

HTREEITEM CTreeCtrl::AddTreeItem(HTREEITEM parent, LPCSTR text, CBaseObject* data, int image,
                                 BOOL bold, HTREEITEM insertAfter) {
    const bool empty = text == nullptr || *text == '\0';
    TVINSERTSTRUCTA insert{};
    insert.hParent = parent != nullptr ? parent : TVI_ROOT;
    insert.hInsertAfter = insertAfter != nullptr ? insertAfter : TVI_LAST;
    TVITEMA& item = insert.item;
    item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    item.pszText = const_cast<LPSTR>(empty ? "" : text);
    item.iImage = empty ? 0 : image;
    item.iSelectedImage = item.iImage;
    item.lParam = reinterpret_cast<LPARAM>(data);
    if (bold && !empty) {
        item.mask |= TVIF_STATE;
        item.state = TVIS_BOLD;
        item.stateMask = TVIS_BOLD;
    }
    auto added = reinterpret_cast<HTREEITEM>(
        SendMessageA(m_tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
    if (added == nullptr) {
        m_log->PrintLine("CTreeCtrl::AddTreeItem Insertitem mit return=NULL");
        delete data;  // the tree took it: no item holds it now
    }
    return added;
}

HTREEITEM CTreeCtrl::GetPrevious(HTREEITEM item) {
    if (item == nullptr) {
        return Relative(nullptr, TVGN_ROOT);
    }
    if (HTREEITEM previous = Relative(item, TVGN_PREVIOUS)) {
        HTREEITEM child = Relative(previous, TVGN_CHILD);
        return child != nullptr ? child : previous;
    }
    return Relative(item, TVGN_PARENT);
}

HTREEITEM CTreeCtrl::GetNextDeep(HTREEITEM item) {
    if (item == nullptr) {
        return Relative(nullptr, TVGN_ROOT);
    }
    if (HTREEITEM child = Relative(item, TVGN_CHILD)) {
        return child;
    }
    return GetNextSkipChildren(item);
}

HTREEITEM CTreeCtrl::GetNextSkipChildren(HTREEITEM item) {
    if (item == nullptr) {
        return nullptr;
    }
    if (HTREEITEM next = Relative(item, TVGN_NEXT)) {
        return next;
    }
    return NextOfAncestors(item);
}

void CTreeCtrl::DeleteDataBelow(HTREEITEM item) {
    for (HTREEITEM child = Relative(item, TVGN_CHILD); child != nullptr;
         child = Relative(child, TVGN_NEXT)) {
        DeleteDataBelow(child);
    }
    TVITEMA data{};
    data.mask = TVIF_PARAM | TVIF_HANDLE;
    data.hItem = item;
    if (SendMessageA(m_tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&data)) && data.lParam != 0) {
        delete reinterpret_cast<CBaseObject*>(data.lParam);
        data.lParam = 0;  // TVN_DELETEITEM must not hand the parent a deleted object
        SendMessageA(m_tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&data));
    }
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
    if (item == nullptr) {
        return FALSE;
    }
    DeleteDataBelow(item);
    return static_cast<BOOL>(SendMessageA(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::DeleteAll() {
    if (m_tree == nullptr || !IsWindow(m_tree)) {
        return FALSE;
    }
    for (HTREEITEM root = Relative(nullptr, TVGN_ROOT); root != nullptr;
         root = Relative(root, TVGN_NEXT)) {
        DeleteDataBelow(root);
    }
    return static_cast<BOOL>(
        SendMessageA(m_tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
}

LRESULT CTreeCtrl::CustomDraw(NMTVCUSTOMDRAW* draw) {
    LRESULT result = CDRF_DODEFAULT;
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
        result = CDRF_NOTIFYITEMDRAW;
    } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        auto item = reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec);
        auto* data = reinterpret_cast<CBaseObject*>(draw->nmcd.lItemlParam);
        draw->clrText = GetItemTextColour(item, data);
        draw->clrTextBk = GetItemBackColour(item, data, draw->clrTextBk);
        result = CDRF_NEWFONT;
    }
    SetWindowLongPtrA(GetParent(m_tree), DWLP_MSGRESULT, result);
    return result;
}

LRESULT CTreeCtrl::OnNotify(WPARAM, const NMHDR* header) {
    if (header == nullptr || header->hwndFrom != m_tree) {
        return 0;
    }
    if (header->code == TVN_SELCHANGEDA) {
        const auto* change = reinterpret_cast<const NMTREEVIEWA*>(header);
        PostMessageA(GetParent(m_tree), WM_APP_TREE_SELCHANGED,
                     reinterpret_cast<WPARAM>(change->itemNew.hItem), change->itemNew.lParam);
        return 0;
    }
    if (header->code == NM_CUSTOMDRAW) {
        return CustomDraw(reinterpret_cast<NMTVCUSTOMDRAW*>(const_cast<NMHDR*>(header)));
    }
    return 0;
}

BOOL CTreeCtrl::ShowRoot() {
    HTREEITEM root = Relative(nullptr, TVGN_ROOT);
    return root != nullptr &&
           SendMessageA(m_tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(root));
}

BOOL CTreeCtrl::Hide() { return ShowWindow(m_tree, SW_HIDE); }

BOOL CTreeCtrl::Show() { return !ShowWindow(m_tree, SW_SHOW); }

BOOL CTreeCtrl::IsVisible() { return IsWindowVisible(m_tree); }

HIMAGELIST CTreeCtrl::LoadBitmap(int bitmapId, BOOL transparent) {
    UINT flags = LR_CREATEDIBSECTION | LR_LOADMAP3DCOLORS | LR_VGACOLOR | LR_DEFAULTSIZE;
    if (transparent) {
        flags |= LR_LOADTRANSPARENT;
    }
    auto* bitmap = static_cast<HBITMAP>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(bitmapId), IMAGE_BITMAP, 0, 0, flags));
    if (bitmap == nullptr) {
        m_log->PrintLine("CTreeCtrl::LoadBitmap das Bitmap(ID:%i) konnte nicht geladen werden", bitmapId);
        return nullptr;
    }
    if (m_images == nullptr) {
        BITMAP size{};
        GetObjectA(bitmap, sizeof size, &size);
        m_images = ImageList_Create(size.bmWidth, size.bmHeight,
                                    transparent ? ILC_COLOR32 | ILC_MASK : ILC_COLOR32, 1, 1);
        SendMessageA(m_tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(m_images));
    }
    if (transparent) {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        const COLORREF mask = GetPixel(dc, 0, 0);
        SelectObject(dc, old);
        DeleteDC(dc);
        ImageList_AddMasked(m_images, bitmap, mask);
    } else {
        ImageList_Add(m_images, bitmap, nullptr);
    }
    DeleteObject(bitmap);
    return m_images;
}

COLORREF CTreeCtrl::GetItemTextColour(HTREEITEM, CBaseObject*) { return RGB(0, 0, 0); }

COLORREF CTreeCtrl::GetItemBackColour(HTREEITEM, CBaseObject*, COLORREF current) {
    return current;
}
