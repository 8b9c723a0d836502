#pragma once
// CTreeCtrl: a tree view whose items carry data objects the tree owns (each item's lParam is 0
// or a CBaseObject deleted with the item), with colour hooks for derived trees and an image
// list from the client's bitmaps.
#include <memory>
#include "lib/classlib/DebugFile.h"
#include "platform/ui/commctrl.h"

// Posted to the tree's parent when the selection changed: wParam the item, lParam its data.
inline constexpr UINT WM_APP_TREE_SELCHANGED = WM_APP + 1;

class CTreeCtrl : public CBaseObject {
public:
    explicit CTreeCtrl(HWND tree);
    CTreeCtrl(const CTreeCtrl&) = delete;
    CTreeCtrl& operator=(const CTreeCtrl&) = delete;
    // Deletes every item with its data, the image list and the font.
    ~CTreeCtrl() override;

    virtual BOOL EnsureVisible(HTREEITEM item);
    virtual BOOL IsSelected(HTREEITEM item);
    virtual BOOL Expand(HTREEITEM item);
    virtual BOOL ExpandAll(HTREEITEM item, BOOL withChildren, BOOL withSiblings, BOOL reset);
    virtual CBaseObject* GetItemData(HTREEITEM item);
    virtual BOOL HasNoChildren(HTREEITEM item);
    virtual BOOL GetItemText(HTREEITEM item, LPSTR buffer, int size);
    virtual HTREEITEM GetSelection();
    // Takes ownership of `data`; null when the insert fails.
    virtual HTREEITEM AddTreeItem(HTREEITEM parent, LPCSTR text, CBaseObject* data, int image,
                                  BOOL bold, HTREEITEM insertAfter);
    virtual HTREEITEM GetPrevious(HTREEITEM item);
    virtual HTREEITEM GetNextDeep(HTREEITEM item);
    virtual HTREEITEM GetNextSkipChildren(HTREEITEM item);
    virtual BOOL HasChildren(HTREEITEM item);
    virtual BOOL DeleteAll();
    virtual BOOL DeleteItem(HTREEITEM item);
    virtual LRESULT OnNotify(WPARAM unused, const NMHDR* header);
    virtual BOOL ShowRoot();
    virtual BOOL Hide();
    virtual BOOL Show();
    virtual BOOL IsVisible();
    virtual HIMAGELIST LoadBitmap(int bitmapId, BOOL transparent);
    virtual COLORREF GetItemTextColour(HTREEITEM item, CBaseObject* data);
    virtual COLORREF GetItemBackColour(HTREEITEM item, CBaseObject* data, COLORREF current);

    HWND GetHwnd() const { return m_tree; }

private:
    HTREEITEM Relative(HTREEITEM item, UINT code) const;
    HTREEITEM NextOfAncestors(HTREEITEM item) const;
    void DeleteDataBelow(HTREEITEM item);
    LRESULT CustomDraw(NMTVCUSTOMDRAW* draw);

    HFONT m_font = nullptr;  // owned
    HWND m_tree = nullptr;
    HIMAGELIST m_images = nullptr;  // owned
    std::unique_ptr<CDebugFile> m_log;
};
