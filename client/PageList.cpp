/*
 * Switches between the pages of a sheet by showing one page window and hiding the others.
 * Navigation has two modes: without an order it steps through the array by m_current, with one it
 * steps m_orderPosition through m_order and looks up the page there. Either way ShowPage does the
 * switching and records the page in m_current. SetOrder only stores the order; ShowOrderStart then
 * shows its page.
 */
#include "client/PageList.h"

#include "client/BasePage.h"

CPageList::CPageList() : CDynArray(kInitialPages) {}

// Releasing the owning pointers leaves the base class nothing to delete.
CPageList::~CPageList() {
    // The pages are their creators'.
    for (auto& page : m_objects) {
        (void)page.release();
    }
    m_count = 0;
}

CBasePage* CPageList::Page(int index) const {
    // The cast relies on the array holding nothing but pages, as Append's parameter type demands.
    return index >= 0 && index < CurrSize() ? static_cast<CBasePage*>(GetAt(index)) : nullptr;
}

int CPageList::OrderedPage(int fallback) const {
    return HasOrder() ? m_order[static_cast<size_t>(m_orderPosition)] : fallback;
}

BOOL CPageList::Append(CBasePage* page) {
    // The base returns an index, so it is compared with 0: the first page's index 0 is a success.
    return page != nullptr && CDynArray::Append(page) >= 0;
}

BOOL CPageList::CreateAll(HWND sheet, HWND pageArea) {
    for (int i = 0; i < CurrSize(); ++i) {
        Page(i)->CreatePage(sheet, pageArea);
        Page(i)->SelectTab(FALSE);
    }
    return TRUE;
}

BOOL CPageList::ShowPage(int index) {
    if (Page(index) == nullptr) {
        return FALSE;
    }
    m_current = index;
    for (int i = 0; i < CurrSize(); ++i) {
        // A page without a window yet is passed over, though it can still become the current one.
        if (HWND window = Page(i)->GetOwnHwnd()) {
            ShowWindow(window, i == index ? SW_SHOWNORMAL : SW_HIDE);
        }
    }
    return TRUE;
}

int CPageList::GetCurrent() {
    return HasOrder() ? m_orderPosition : m_current;
}

BOOL CPageList::ShowNext() {
    if (!HasOrder()) {
        // No end check is needed here: past the last page ShowPage returns 0 before it changes
        // m_current.
        return ShowPage(m_current + 1);
    }
    if (m_orderPosition + 1 >= m_orderLength) {
        return FALSE;
    }
    // With the order {2, 0, 3} at position 0, this moves to position 1 and shows page 0;
    // GetCurrent then gives 1, GetCurrentIndex 0.
    ++m_orderPosition;
    return ShowPage(OrderedPage(0));
}

BOOL CPageList::ShowPrevious() {
    if (!HasOrder()) {
        return ShowPage(m_current - 1);
    }
    if (m_orderPosition <= 0) {
        return FALSE;
    }
    --m_orderPosition;
    return ShowPage(OrderedPage(0));
}

BOOL CPageList::EndAll(WPARAM command) {
    for (int i = 0; i < CurrSize(); ++i) {
        if (HWND window = Page(i)->GetOwnHwnd()) {
            // SendMessageA returns only after the page has handled the command, so its window
            // still exists while it does.
            SendMessageA(window, WM_COMMAND, command, 0);
            DestroyWindow(window);
        }
    }
    return TRUE;
}

int CPageList::GetCount() {
    return HasOrder() ? m_orderLength : CurrSize();
}

BOOL CPageList::IsDialogMessage(LPMSG message) {
    // Every page with a window is asked, hidden ones too, until one takes the message.
    for (int i = 0; i < CurrSize(); ++i) {
        HWND window = Page(i)->GetOwnHwnd();
        if (window != nullptr && IsDialogMessageA(window, message)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CPageList::SetOrder(const int* order, int length, int start) {
    // All checks come before any change, so a refused call keeps the old order. Length 0 is
    // accepted, even with a null array, and removes the order.
    if (length > CurrSize() || length < 0 || (length > 0 && order == nullptr) ||
        (length > 0 && (start < 0 || start >= length))) {
        return FALSE;
    }
    m_order.assign(order, order + length);
    m_orderLength = length;
    m_orderPosition = length > 0 ? start : 0;
    return TRUE;
}

BOOL CPageList::ShowOrderStart() {
    m_current = 0;
    return ShowPage(OrderedPage(0));
}

LRESULT CPageList::ForwardToCurrent(int index, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = GetPageHwnd(index);
    return window != nullptr ? SendMessageA(window, message, wParam, lParam) : 0;
}

BOOL CPageList::ShowTemporarily(int index) {
    m_previous = m_current;
    return ShowPage(index);
}

BOOL CPageList::Restore() {
    // With an order the page to return to follows from the position, which ShowTemporarily leaves
    // alone; m_previous matters only without one.
    if (HasOrder()) {
        return ShowPage(OrderedPage(0));
    }
    const int previous = m_previous;
    m_previous = -1;
    return ShowPage(previous);
}

HWND CPageList::GetPageHwnd(int index) {
    if (index == -1) {
        // While page 5 is shown temporarily over page 2 and there is no order, -1 still means page
        // 2, so forwarded messages reach the remembered page.
        index = OrderedPage(m_previous != -1 ? m_previous : m_current);
    }
    CBasePage* page = Page(index);
    return page != nullptr ? page->GetOwnHwnd() : nullptr;
}

int CPageList::GetPageCount() {
    return CurrSize();
}

BOOL CPageList::SelectTab(int index, BOOL selected) {
    CBasePage* page = Page(index);
    return page != nullptr && page->SelectTab(selected);
}

BOOL CPageList::RefreshTab(int index) {
    CBasePage* page = Page(index);
    return page != nullptr && page->RefreshTab();
}

// Changes the index alone; no window is shown or hidden until the next ShowPage.
void CPageList::SetCurrent(int index) {
    m_current = index;
}
