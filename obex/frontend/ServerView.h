#pragma once
// CZeqObexFrontendServerView: the status document's form (template 130): whether the service runs
// and its controller is there, the four profiles' states and the list of active connections.
#include "obex/frontend/FrontendView.h"

class CZeqObexFrontendServerDoc;

class CZeqObexFrontendServerView : public CZeqObexFrontendView {
    DECLARE_DYNCREATE(CZeqObexFrontendServerView)
public:
    CZeqObexFrontendServerView();
    BOOL CreateView(CWnd* parent) override;
    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
    CZeqObexFrontendServerDoc* GetServerDoc() const;

    // The refresh timer's id, 0 when none runs.
    UINT_PTR m_timer = 0;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HWND List() const;
    void InitList();
    void FillList(const CZeqObexFrontendServerDoc& doc);
};
