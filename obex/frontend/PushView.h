#pragma once
// CZeqObexFrontendPushView: the Object Push document's form (template 150), empty but for the
// progress page of the object being pushed or fetched, which lives exactly while the document has
// a current object.
#include "obex/frontend/FrontendView.h"

class CWizardPushProgress;
class CZeqObexFrontendPushDoc;

class CZeqObexFrontendPushView : public CZeqObexFrontendView {
    DECLARE_DYNCREATE(CZeqObexFrontendPushView)
public:
    CZeqObexFrontendPushView();
    BOOL CreateView(CWnd* parent) override;
    void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
    CZeqObexFrontendPushDoc* GetPushDoc() const;

    // The progress page's cancel: the current object, or with `all` the whole queue too.
    void Cancel(bool all);
    // The progress page, null while nothing is pushed.
    CWizardPushProgress* Progress() const { return m_progress; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void DestroyProgress();

    CWizardPushProgress* m_progress = nullptr;  // deletes itself with its window
};
