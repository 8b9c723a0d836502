#pragma once
// CBasePage: one page of a property sheet, a child dialog created into the sheet's page area,
// with its tab button on the sheet and a painted frame that joins the tab.
#include "client/BaseDialog.h"
#include "lib/classlib/Str.h"

class CBasePage : public CBaseDialog {
public:
    // Page messages: the help text, and storing the controls' values.
    static constexpr UINT kGetHelpText = WM_APP + 0x53;
    static constexpr UINT kStoreValues = WM_APP + 0x56;
    // A tab button's click, posted to the sheet.
    static constexpr UINT kTabClick = WM_APP + 0x24;
    // The tab caption: single line, vertically centred, no prefix processing.
    static constexpr UINT kTabCaptionFormat = 0x824;
    // The frame's pens: outer left and top, inner left and top, inner right and bottom, outer
    // right and bottom.
    static constexpr COLORREF kFrameOuterLight = 0xE2EFF1;
    static constexpr COLORREF kFrameInnerLight = 0xFFFFFF;
    static constexpr COLORREF kFrameInnerShadow = 0x99A8AC;
    static constexpr COLORREF kFrameOuterShadow = 0x646F71;

    CBasePage();
    ~CBasePage() override;

    INT_PTR OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnPaint(WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnEraseBkgnd(WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnLButtonDown(WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnLButtonUp(WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnMouseMove(WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnCtlColorStatic(WPARAM dc, LPARAM control) override;

    // The page's window, or 0 for a page without template.
    virtual HWND CreatePage(HWND sheet, HWND pageArea);
    // WM_APP+0x53: derived pages answer with their help text; 0 here.
    virtual INT_PTR GetHelpText(WPARAM wParam, LPARAM lParam);
    // WM_APP+0x56: StoreValues' answer.
    virtual INT_PTR OnStoreValues(WPARAM wParam, LPARAM lParam);
    // The tab button's control id on the sheet and the page's title; 1.
    virtual BOOL SetTab(int controlId, LPCSTR title);
    virtual BOOL SelectTab(BOOL selected);
    // The tab button leaves its hover state.
    virtual BOOL RefreshTab();
    // Runs at the end of the page's start-up; 1 here.
    virtual BOOL OnPageCreated();
    virtual BOOL DrawFrame(HDC dc);
    // Derived pages read their controls into the edited record and answer 1 for a change.
    virtual INT_PTR StoreValues();

    void SetTemplateId(int templateId) { m_templateId = templateId; }
    int GetTemplateId() const { return m_templateId; }
    BOOL IsTabSelected() const { return m_tabButton.IsChecked(); }

protected:
    // Answers `value` as the dialog's message result too.
    INT_PTR Answer(INT_PTR value);

    int m_templateId = 0;
    HWND m_pageArea = nullptr;
    HPEN m_pens[4] = {};
    int m_tabId = 0;
    CStr m_title;
    CPageButton m_tabButton;
    BOOL m_pageDragging = FALSE;
};
