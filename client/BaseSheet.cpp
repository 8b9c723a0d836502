/*
 * Runs a dialog that swaps pages inside one area and paints its own background and title.
 * OnInitDialog creates the pages and selects the first; from then on the tab keys, SelectPage and
 * ShowFirstPage change the page, and each updates the page list, the marked tab and m_current
 * together. End closes the pages and then the window. The title is handed to the skin painter
 * again whenever the sheet is activated or deactivated, because its colour shows that state.
 */
#include "client/BaseSheet.h"

#include "client/BasePage.h"
#include "client/core/DataPool.h"

namespace {

// The title's text: single line, no prefix processing; 16 pixels high, bold.
constexpr UINT kTitleFormat = 0x820;
constexpr int kTitleTextHeight = 16;
constexpr int kTitleTextWeight = 700;
constexpr POINT kTitleOrigin{30, 6};
constexpr int kSkinBand1Percent = 10;
constexpr int kSkinBand3Percent = 90;
constexpr int kPlainDpi = 96;

}  // namespace

CBaseSheet::CBaseSheet() {
    m_staticCtrl.SetBackground(DataPool().GetDeactiveTitleColor());
}

CBaseSheet::~CBaseSheet() = default;

INT_PTR CBaseSheet::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    // The page area is a control of the dialog, so its window can be looked up only now. m_current
    // starts at -1, which makes SelectPage(0) count as a change and mark the first tab.
    m_pages.CreateAll(hwnd, GetDlgItem(hwnd, kPageAreaId));
    SelectPage(0);
    m_filterInstalled = InstallMsgFilter(kPageAreaId);
    return 0;
}

INT_PTR CBaseSheet::OnDestroy(WPARAM wParam, LPARAM lParam) {
    // The flag pairs the removal with a successful install, even if this runs twice.
    if (m_filterInstalled) {
        RemoveMsgFilter();
        m_filterInstalled = FALSE;
    }
    return CBaseDialog::OnDestroy(wParam, lParam);
}

INT_PTR CBaseSheet::OnCommand(WPARAM wParam, LPARAM) {
    // Button clicks and menu commands carry 0 in the high word; other notifications, such as a
    // focus change, and accelerators are left alone.
    if (HIWORD(wParam) != 0) {
        return 0;
    }
    switch (LOWORD(wParam)) {
    case IDOK:
        End(IDOK);
        return 1;
    case IDCANCEL:
    case kCloseButtonId:
        End(IDCANCEL);
        return 1;
    case kHelpButtonId:
        return OpenHelp();
    default:
        return 0;
    }
}

// The pages are ended first, while the sheet's window still exists. Without a parent the code
// reaches the pages only, since RunModal returns 0 whatever it was.
void CBaseSheet::End(int code) {
    m_pages.EndAll(static_cast<WPARAM>(code));
    if (m_hParent != nullptr) {
        EndDialog(m_hWnd, code);
    } else {
        DestroyWindow(m_hWnd);
    }
}

// Shift and Ctrl are remembered from their own key messages, so OnKeyUp must see the release or
// the key goes on counting as held. With Ctrl, Tab changes the page; without it, the focus moves;
// Shift reverses either.
INT_PTR CBaseSheet::OnKeyDown(WPARAM wParam, LPARAM) {
    switch (wParam) {
    case VK_SHIFT:
        m_shiftHeld = TRUE;
        break;
    case VK_CONTROL:
        m_ctrlHeld = TRUE;
        break;
    case VK_TAB:
        if (m_ctrlHeld) {
            m_shiftHeld ? PreviousPage() : NextPage();
        } else {
            MoveFocus(m_shiftHeld);
        }
        break;
    default:
        break;
    }
    return 0;
}

INT_PTR CBaseSheet::OnKeyUp(WPARAM wParam, LPARAM) {
    if (wParam == VK_SHIFT) {
        m_shiftHeld = FALSE;
    } else if (wParam == VK_CONTROL) {
        m_ctrlHeld = FALSE;
    }
    return 0;
}

void CBaseSheet::MoveFocus(BOOL previous) {
    const HWND start = GetFocus();
    HWND control = start;
    // Bounded by the sheet's controls: a sheet whose tab stops are all hidden keeps its focus.
    for (int guard = 0; guard < 256; ++guard) {
        control = GetNextDlgTabItem(m_hWnd, control, previous);
        if (control == nullptr || control == start) {
            return;
        }
        // A control whose parent is hidden counts as invisible too, so tab stops on a hidden page
        // are passed over.
        if (IsWindowVisible(control)) {
            SetFocus(control);
            return;
        }
    }
}

INT_PTR CBaseSheet::OnActivate(WPARAM wParam, LPARAM) {
    if (LOWORD(wParam) == WA_INACTIVE) {
        DrawTitle(m_title.GetBuffer(), DataPool().GetDeactiveTitleColor());
    } else {
        RefreshButtons(-1);
        DrawTitle(m_title.GetBuffer(), 0);
    }
    return 0;
}

INT_PTR CBaseSheet::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return message == kGetCurrentPage ? GetCurrentPageHwnd(wParam, lParam) : 0;
}

INT_PTR CBaseSheet::OnCtlColorStatic(WPARAM dc, LPARAM control) {
    // Statics show the skin behind them.
    return reinterpret_cast<INT_PTR>(m_staticCtrl.ColorStaticTransparent(
        reinterpret_cast<HDC>(dc), reinterpret_cast<HWND>(control)));
}

INT_PTR CBaseSheet::OnNotify(WPARAM, LPARAM) {
    return 1;
}

INT_PTR CBaseSheet::GetCurrentPageHwnd(WPARAM, LPARAM) {
    const auto page = reinterpret_cast<INT_PTR>(m_pages.GetPageHwnd(m_pages.GetCurrentIndex()));
    // A dialog procedure answers SendMessage through DWLP_MSGRESULT; its plain return value would
    // only say that the message was handled.
    SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, page);
    return page;
}

BOOL CBaseSheet::AddPage(CBasePage* page) {
    return m_pages.Append(page);
}

// The pages are asked before the sheet, so the sheet's own dialog handling gets only what they
// leave. TRUE means the message is already processed and must not be dispatched again.
BOOL CBaseSheet::PreTranslate(LPMSG message) {
    return m_pages.IsDialogMessage(message) ||
           (m_hWnd != nullptr && IsDialogMessageA(m_hWnd, message));
}

int CBaseSheet::RunModal() {
    MSG message{};
    // GetMessageA gives 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (!PreTranslate(&message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return 0;
}

BOOL CBaseSheet::SetPageOrder(const int* order, int length, int start) {
    return m_pages.SetOrder(order, length, start);
}

BOOL CBaseSheet::SelectTab(int index, BOOL selected) {
    return m_pages.SelectTab(index, selected);
}

BOOL CBaseSheet::RefreshButtons(int index) {
    for (CSkinButton& button : m_buttons) {
        button.Redraw();
    }
    if (index != -1) {
        return m_pages.RefreshTab(index);
    }
    for (int i = 0; i < m_pages.GetPageCount(); ++i) {
        m_pages.RefreshTab(i);
    }
    return TRUE;
}

BOOL CBaseSheet::ShowFirstPage() {
    m_pages.ShowOrderStart();
    m_current = m_pages.GetCurrentIndex();
    return SelectTab(m_current, TRUE);
}

// Wraps by first putting the list one step outside its range: with 4 pages and index 3 it is set
// to -1, so that one step forward is index 0. m_current still holds 3, which is how the old tab
// gets unmarked.
BOOL CBaseSheet::NextPage() {
    if (m_pages.GetCurrentIndex() == m_pages.GetPageCount() - 1) {
        m_pages.SetCurrent(-1);
    }
    SelectTab(m_current, FALSE);
    m_pages.ShowNext();
    m_current = m_pages.GetCurrentIndex();
    SelectTab(m_current, TRUE);
    return TRUE;
}

BOOL CBaseSheet::PreviousPage() {
    // With 4 pages, index 0 becomes 4, and one step back from there is 3.
    if (m_pages.GetCurrentIndex() == 0) {
        m_pages.SetCurrent(m_pages.GetPageCount());
    }
    SelectTab(m_current, FALSE);
    m_pages.ShowPrevious();
    m_current = m_pages.GetCurrentIndex();
    SelectTab(m_current, TRUE);
    return TRUE;
}

BOOL CBaseSheet::SelectPage(int index) {
    if (index != m_current) {
        SelectTab(m_current, FALSE);
        SelectTab(index, TRUE);
        m_current = index;
    }
    // Shown even when the index is unchanged; only the tab marks depend on a change.
    return m_pages.ShowPage(index);
}

int CBaseSheet::GetPageCount() {
    return m_pages.GetPageCount();
}

BOOL CBaseSheet::InitSkin() {
    m_skinBackground.LoadResourceModule(DataPool().GetResourceDllPath());
    m_skinBackground.LoadResources3(kSkinImage, kSkinBandMarker, kSkinRatioMarker);
    m_skinBackground.SetRatio(kSkinBand1Percent, kSkinBand3Percent);
    // Composed for the sheet's window now: the sheet's region is cut from this picture, and
    // painting the sheet draws it with the title over it.
    const BOOL composed = m_skinBackground.Compose(m_hWnd, 0, 0, 0, nullptr) != nullptr;
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    if (dpi != kPlainDpi) {
        RECT window{};
        GetWindowRect(m_hWnd, &window);
        // Only the width is scaled. A window 394 wide with a 3-pixel dialog frame gives 400, and
        // at 120 dpi 400 * 120 / 92 = 521.
        const int width = window.right - window.left + 2 * GetSystemMetrics(SM_CXDLGFRAME);
        m_skinTargetRect = {0, 0, width * dpi / kSkinDpi, window.bottom - window.top};
        m_skinBackground.SetTargetRect(m_skinTargetRect.left, m_skinTargetRect.top,
                                       m_skinTargetRect.right, m_skinTargetRect.bottom);
    }
    return composed;
}

BOOL CBaseSheet::DrawTitle(LPCSTR text, COLORREF colour) {
    // Cleared first, so that the new title replaces the old one; null or empty text leaves no
    // title. With the default size the box runs from (30, 6) to (330, 28).
    m_skinBackground.ClearTexts();
    if (text != nullptr && *text != '\0') {
        const RECT box{kTitleOrigin.x, kTitleOrigin.y, kTitleOrigin.x + m_titleSize.cx,
                       kTitleOrigin.y + m_titleSize.cy};
        m_skinBackground.AddTextInRect(box, text, kTitleFormat, kTitleTextHeight,
                                       kTitleTextWeight, FALSE, FALSE, colour);
    }
    return m_hWnd != nullptr && InvalidateRect(m_hWnd, nullptr, FALSE);
}
