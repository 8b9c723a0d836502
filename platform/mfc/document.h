#pragma once
// CDocument and CView: a document holds the data, its views show it. A view names its document
// when it is attached; UpdateAllViews tells every view but the sender through OnUpdate. A command
// a view does not handle goes to its document. The framework's own views (made by a frame from
// a document template) are deleted with their windows, and its documents when their last view
// goes.
#include <string>
#include <vector>

#include "platform/mfc/collections.h"
#include "platform/mfc/wnd.h"

class CDocument;
class CDocTemplate;
class CFrameWnd;
struct CCreateContext;

class CView : public CWnd {
public:
    ~CView() override;
    // The view's window as the pane of a frame.
    virtual BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                        CCreateContext* context);
    // The frame around the view, or null.
    CFrameWnd* GetParentFrame() const;
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) override;
    // Deleted after its window.
    BOOL m_bAutoDelete = FALSE;
    CDocument* GetDocument() const { return m_pDocument; }
    // Called by UpdateAllViews; the window is redrawn.
    virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
    // Once, after the view was made and its document filled: OnUpdate with no hint.
    virtual void OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
    // The frame around the view was activated or deactivated (WA_ACTIVE, WA_CLICKACTIVE, WA_INACTIVE).
    virtual void OnActivateFrame(UINT /*state*/, CFrameWnd* /*frame*/) {}

protected:
    void PostNcDestroy() override;
    friend class CDocument;
    CDocument* m_pDocument = nullptr;
};

class CDocument : public CCmdTarget {
public:
    ~CDocument() override;

    // A fresh document: DeleteContents, then TRUE.
    virtual BOOL OnNewDocument();
    // Empties the document; called before reuse and on close.
    virtual void DeleteContents() {}
    // DeleteContents, then the views are let go.
    virtual void OnCloseDocument();

    virtual void SetTitle(const std::string& title) { m_strTitle = title; }
    const std::string& GetTitle() const { return m_strTitle; }

    void AddView(CView* view);
    void RemoveView(CView* view);
    POSITION GetFirstViewPosition() const;
    CView* GetNextView(POSITION& position) const;
    void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);
    // After a view came or went: a document of the framework closes with its last view.
    virtual void OnChangedViewList();

    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
    CDocTemplate* m_pDocTemplate = nullptr;
    // Deleted when closed (the framework's own documents).
    BOOL m_bAutoDelete = FALSE;

protected:
    std::string m_strTitle;

private:
    CObList m_views;
    bool m_closing = false;
};
