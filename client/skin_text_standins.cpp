// Stand-ins for the tree, the rich edit and the folder browser until
// they are built: they keep their callers building and answer as if nothing was there.
#include "client/BrowseForFolder.h"
#include "client/RichEdit.h"
#include "client/TreeCtrl.h"
#include "platform/ui/wingdi.h"

CTreeCtrl::CTreeCtrl(HWND tree) : m_tree(tree) {}
CTreeCtrl::~CTreeCtrl() = default;
BOOL CTreeCtrl::EnsureVisible(HTREEITEM) { return FALSE; }
BOOL CTreeCtrl::IsSelected(HTREEITEM) { return FALSE; }
BOOL CTreeCtrl::Expand(HTREEITEM) { return FALSE; }
BOOL CTreeCtrl::ExpandAll(HTREEITEM, BOOL, BOOL, BOOL) { return FALSE; }
CBaseObject* CTreeCtrl::GetItemData(HTREEITEM) { return nullptr; }
BOOL CTreeCtrl::HasNoChildren(HTREEITEM) { return TRUE; }
BOOL CTreeCtrl::GetItemText(HTREEITEM, LPSTR buffer, int size) {
    if (buffer != nullptr && size > 0) {
        *buffer = '\0';
    }
    return FALSE;
}
HTREEITEM CTreeCtrl::GetSelection() { return nullptr; }
HTREEITEM CTreeCtrl::AddTreeItem(HTREEITEM, LPCSTR, CBaseObject* data, int, BOOL, HTREEITEM) {
    delete data;
    return nullptr;
}
HTREEITEM CTreeCtrl::GetPrevious(HTREEITEM) { return nullptr; }
HTREEITEM CTreeCtrl::GetNextDeep(HTREEITEM) { return nullptr; }
HTREEITEM CTreeCtrl::GetNextSkipChildren(HTREEITEM) { return nullptr; }
BOOL CTreeCtrl::HasChildren(HTREEITEM) { return FALSE; }
BOOL CTreeCtrl::DeleteAll() { return TRUE; }
BOOL CTreeCtrl::DeleteItem(HTREEITEM) { return FALSE; }
LRESULT CTreeCtrl::OnNotify(WPARAM, const NMHDR*) { return 0; }
BOOL CTreeCtrl::ShowRoot() { return FALSE; }
BOOL CTreeCtrl::Hide() { return FALSE; }
BOOL CTreeCtrl::Show() { return FALSE; }
BOOL CTreeCtrl::IsVisible() { return FALSE; }
HIMAGELIST CTreeCtrl::LoadBitmap(int, BOOL) { return nullptr; }
COLORREF CTreeCtrl::GetItemTextColour(HTREEITEM, CBaseObject*) { return 0; }
COLORREF CTreeCtrl::GetItemBackColour(HTREEITEM, CBaseObject*, COLORREF current) {
    return current;
}

CRichEdit::CRichEdit(HWND parent, int controlId) : m_parent(parent), m_controlId(controlId) {}
CRichEdit::~CRichEdit() = default;
BOOL CRichEdit::Create(HWND, int) { return FALSE; }
BOOL CRichEdit::SetMarkupText(LPCSTR) { return FALSE; }
BOOL CRichEdit::SetTabStops(int) { return FALSE; }
BOOL CRichEdit::ApplyBlocks(CStrParser*) { return FALSE; }
BOOL CRichEdit::SetBackgroundColour(BOOL, COLORREF) { return FALSE; }
BOOL CRichEdit::GetDefaultFormat(CHARFORMATA*) { return FALSE; }
BOOL CRichEdit::SetDefaultFormat(const CHARFORMATA&) { return FALSE; }
BOOL CRichEdit::SetSelection(LONG, LONG) { return FALSE; }
BOOL CRichEdit::GetSelectionFormat(CHARFORMATA*) { return FALSE; }
BOOL CRichEdit::SetSelectionFormat(const CHARFORMATA&) { return FALSE; }
LRESULT CRichEdit::Find(WPARAM, FINDTEXTEXA*) { return -1; }
BOOL CRichEdit::SetBaseFormat(LPCSTR, LONG, COLORREF, COLORREF, DWORD) { return FALSE; }
BOOL CRichEdit::ColourOccurrences(LPCSTR, COLORREF, DWORD, BOOL, BOOL) { return FALSE; }
BOOL CRichEdit::FormatOccurrences(LPCSTR, LPCSTR, LONG, COLORREF, DWORD, BOOL, BOOL) {
    return FALSE;
}
BOOL CRichEdit::SetTextblockProperties(LPCSTR, DWORD, BOOL, BOOL) { return FALSE; }
BOOL CRichEdit::ExpandSeparators(CStr*) { return FALSE; }

LPCSTR BrowseForFolder(HWND, LPCSTR title, LPCSTR, LPCSTR) { return title != nullptr ? "" : nullptr; }
