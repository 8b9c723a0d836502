#pragma once
// CPageList: the pages of a property sheet, which of them is shown, an optional order of pages
// and the operations on all pages at once. The pages belong to their creators; the list owns
// only the order.
#include <vector>

#include "lib/classlib/DynArray.h"
#include "platform/ui/winuser.h"

class CBasePage;

class CPageList : public CDynArray {
public:
    static constexpr int kInitialPages = 32;

    CPageList();
    // Lets go of the pages without deleting them.
    ~CPageList() override;

    // 0 for a null page.
    virtual BOOL Append(CBasePage* page);
    // Creates every page into the sheet's page area with its tab deselected.
    virtual BOOL CreateAll(HWND sheet, HWND pageArea);
    // Shows the page and hides every other; 0 when there is no page at the index.
    virtual BOOL ShowPage(int index);
    // The order position with an order, else the current index.
    virtual int GetCurrent();
    virtual BOOL ShowPrevious();
    virtual BOOL ShowNext();
    // Hands the command to every page (WM_COMMAND) and destroys it.
    virtual BOOL EndAll(WPARAM command);
    // The order's length with an order, else the page count.
    virtual int GetCount();
    // True when a page took the message as a dialog message.
    virtual BOOL IsDialogMessage(LPMSG message);
    // Refused (0) when the order is longer than the pages or starts outside itself.
    virtual BOOL SetOrder(const int* order, int length, int start);
    virtual BOOL ShowOrderStart();
    // Sends the message to the page GetPageHwnd gives for `index`.
    virtual LRESULT ForwardToCurrent(int index, UINT message, WPARAM wParam, LPARAM lParam);
    // Shows a page until Restore, remembering the current one.
    virtual BOOL ShowTemporarily(int index);
    virtual BOOL Restore();
    // -1: the page at the order position, else the remembered page, else the current one.
    virtual HWND GetPageHwnd(int index);
    virtual int GetPageCount();
    virtual BOOL SelectTab(int index, BOOL selected);
    virtual BOOL RefreshTab(int index);
    virtual void SetCurrent(int index);

    // The index of the page shown (the order position is GetCurrent's).
    int GetCurrentIndex() const { return m_current; }

private:
    CBasePage* Page(int index) const;
    bool HasOrder() const { return m_orderLength > 0; }
    // The page at the order position, else `fallback`.
    int OrderedPage(int fallback) const;

    int m_current = 0;
    int m_previous = -1;
    std::vector<int> m_order;
    int m_orderPosition = 0;
    int m_orderLength = 0;
};
