#pragma once
// The common controls as CWnd classes: CListCtrl ("SysListView32"), CToolBarCtrl
// ("ToolbarWindow32") and CToolTipCtrl ("tooltips_class32"), thin calls of their messages.
#include "platform/mfc/gdi.h"
#include "platform/mfc/wnd.h"

class CListCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int InsertColumn(int column, LPCSTR heading, int format = LVCFMT_LEFT, int width = -1);
    int InsertItem(int item, LPCSTR text);
    int GetItemCount() const;
    // The item under the point (client coordinates) or -1; flags take the LVHT_ flags.
    int HitTest(CPoint point, UINT* flags = nullptr) const;
    int HitTest(LVHITTESTINFO* info) const;
    // code: LVIR_BOUNDS, LVIR_ICON, LVIR_LABEL or LVIR_SELECTBOUNDS.
    BOOL GetItemRect(int item, LPRECT rect, UINT code) const;
    UINT GetItemState(int item, UINT mask) const;
    BOOL SetItemState(int item, UINT state, UINT mask);
    int GetNextItem(int item, int flags) const;
    // kind: LVSIL_NORMAL, LVSIL_SMALL or LVSIL_STATE; the list installed before.
    HIMAGELIST SetImageList(CImageList* list, int kind);
};

class CToolBarCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    BOOL SetButtonSize(CSize size);
    BOOL SetBitmapSize(CSize size);
    BOOL AddButtons(int count, LPTBBUTTON buttons);
    // TB_ADDBITMAP of a bitmap resource of the current module's resource chain; -1 when none has it.
    int AddBitmap(int count, UINT bitmapId);
    int GetButtonCount() const;
    BOOL GetButton(int index, LPTBBUTTON button) const;
    BOOL GetItemRect(int index, LPRECT rect) const;
    void GetMaxSize(LPSIZE size) const;
    HIMAGELIST SetImageList(CImageList* list);
    HIMAGELIST SetHotImageList(CImageList* list);
    HIMAGELIST SetDisabledImageList(CImageList* list);
    int SetHotItem(int index);
    int GetHotItem() const;
};

class CToolTipCtrl : public CWnd {
public:
    // A tool tip window owned by parent (its top-level window).
    BOOL Create(CWnd* parent, DWORD style = 0);
    // A rectangle tool of window (TTF_SUBCLASS): text is a text or LPSTR_TEXTCALLBACKA.
    BOOL AddTool(CWnd* window, LPCSTR text, LPCRECT rect, UINT_PTR id);
    int GetToolCount() const;
};
