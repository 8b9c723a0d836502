#include "client/BasePage.h"

#include "client/core/DataPool.h"

namespace {

// Statics of a page drawn in the page's own static colours.
constexpr int kColouredStatics[] = {628, 630, 631, 634};

// The tab caption's inset within the tab button: 7 on the left, 3 elsewhere.
constexpr RECT kTabCaptionInset{7, 3, 3, 3};

}  // namespace

CBasePage::CBasePage() {
    const COLORREF colours[4] = {kFrameOuterLight, kFrameInnerLight, kFrameInnerShadow,
                                 kFrameOuterShadow};
    for (int i = 0; i < 4; ++i) {
        m_pens[i] = CreatePen(PS_SOLID, 1, colours[i]);
    }
    m_staticCtrl.SetBackground(DataPool().GetStaticBkColor());
}

CBasePage::~CBasePage() {
    for (HPEN pen : m_pens) {
        DeleteObject(pen);
    }
}

INT_PTR CBasePage::Answer(INT_PTR value) {
    if (m_hWnd != nullptr) {
        SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, value);
    }
    return value;
}

HWND CBasePage::CreatePage(HWND sheet, HWND pageArea) {
    if (m_templateId == 0) {
        return nullptr;
    }
    m_hParent = sheet;
    m_pageArea = pageArea;
    return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_templateId), sheet,
                              BaseDialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CBasePage::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    if (m_tabId != 0) {
        m_tabButton.SetResourcePath(DataPool().GetResourceDllPath());
        RECT caption{};
        GetClientRect(GetDlgItem(m_hParent, m_tabId), &caption);
        caption.left += kTabCaptionInset.left;
        caption.top += kTabCaptionInset.top;
        caption.right -= kTabCaptionInset.right;
        caption.bottom -= kTabCaptionInset.bottom;
        m_tabButton.InitPage(m_hParent, m_tabId, m_title.GetBuffer(), kTabClick,
                             kTabCaptionFormat, &caption, TRUE);
    }
    RECT area{};
    GetWindowRect(m_pageArea, &area);
    MapWindowPoints(nullptr, m_hParent, reinterpret_cast<LPPOINT>(&area), 2);
    MoveWindow(hwnd, area.left, area.top, area.right - area.left, area.bottom - area.top, FALSE);
    OnPageCreated();
    return 0;
}

BOOL CBasePage::OnPageCreated() {
    return TRUE;
}

INT_PTR CBasePage::OnPaint(WPARAM, LPARAM) {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(m_hWnd, &paint);
    DrawFrame(dc);
    EndPaint(m_hWnd, &paint);
    return 0;
}

BOOL CBasePage::DrawFrame(HDC dc) {
    RECT client{};
    GetClientRect(m_hWnd, &client);
    --client.right;
    --client.bottom;
    FillRect(dc, &client, GetDialogBrush());

    // The left edges leave a gap where the tab button meets the page.
    int gapTop = 0;
    int gapBottom = 0;
    if (HWND tab = m_tabId != 0 ? GetDlgItem(m_hParent, m_tabId) : nullptr) {
        RECT button{};
        GetWindowRect(tab, &button);
        MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(&button), 2);
        gapTop = button.top;
        gapBottom = button.bottom;
    }
    const auto line = [dc](int x1, int y1, int x2, int y2) {
        MoveToEx(dc, x1, y1, nullptr);
        LineTo(dc, x2, y2);
    };
    // A left edge at x from the top to the bottom, broken by the gap.
    const auto leftEdge = [&](int x, int top, int bottom) {
        if (gapBottom <= top || gapTop >= bottom) {
            line(x, top, x, bottom);
            return;
        }
        if (gapTop > top) {
            line(x, top, x, gapTop);
        }
        if (gapBottom < bottom) {
            line(x, gapBottom, x, bottom);
        }
    };
    const int right = client.right;
    const int bottom = client.bottom;
    const HGDIOBJ old = SelectObject(dc, m_pens[0]);
    line(0, 0, right, 0);
    leftEdge(0, 0, bottom);
    SelectObject(dc, m_pens[1]);
    line(1, 1, right - 1, 1);
    leftEdge(1, 1, bottom - 1);
    SelectObject(dc, m_pens[2]);
    line(right - 1, 1, right - 1, bottom - 1);
    line(1, bottom - 1, right, bottom - 1);
    SelectObject(dc, m_pens[3]);
    line(right, 0, right, bottom);
    line(0, bottom, right + 1, bottom);
    SelectObject(dc, old);
    return TRUE;
}

INT_PTR CBasePage::OnEraseBkgnd(WPARAM, LPARAM) {
    return 1;
}

// Mouse on a page moves the sheet: the base's dragging runs in the sheet.
INT_PTR CBasePage::OnLButtonDown(WPARAM wParam, LPARAM lParam) {
    m_pageDragging = TRUE;
    PostMessageA(m_hParent, WM_LBUTTONDOWN, wParam, lParam);
    return 0;
}

INT_PTR CBasePage::OnLButtonUp(WPARAM wParam, LPARAM lParam) {
    m_pageDragging = FALSE;
    PostMessageA(m_hParent, WM_LBUTTONUP, wParam, lParam);
    return 0;
}

INT_PTR CBasePage::OnMouseMove(WPARAM wParam, LPARAM lParam) {
    PostMessageA(m_hParent, WM_MOUSEMOVE, wParam, lParam);
    return 0;
}

INT_PTR CBasePage::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kGetHelpText:
        return GetHelpText(wParam, lParam);
    case kStoreValues:
        return OnStoreValues(wParam, lParam);
    default:
        return 0;
    }
}

INT_PTR CBasePage::OnCtlColorStatic(WPARAM dc, LPARAM control) {
    const HWND window = reinterpret_cast<HWND>(control);
    const int id = GetDlgCtrlID(window);
    for (int coloured : kColouredStatics) {
        if (id == coloured && IsWindowVisible(window)) {
            return reinterpret_cast<INT_PTR>(m_staticCtrl.ColorStaticWith(
                reinterpret_cast<HDC>(dc), window, COLOR_WINDOW, 0));
        }
    }
    return CBaseDialog::OnCtlColorStatic(dc, control);
}

INT_PTR CBasePage::GetHelpText(WPARAM, LPARAM) {
    return Answer(0);
}

INT_PTR CBasePage::OnStoreValues(WPARAM, LPARAM) {
    return StoreValues();
}

INT_PTR CBasePage::StoreValues() {
    return Answer(0);
}

BOOL CBasePage::SetTab(int controlId, LPCSTR title) {
    m_tabId = controlId;
    m_title = title;
    return TRUE;
}

BOOL CBasePage::SelectTab(BOOL selected) {
    return m_tabButton.SetChecked(selected);
}

BOOL CBasePage::RefreshTab() {
    return m_tabButton.EndHover();
}
