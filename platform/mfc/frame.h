#pragma once
// Frames: CFrameWnd, a window that holds a view (the pane, id AFX_IDW_PANE_FIRST) between its
// control bars and routes commands; CMDIFrameWnd, the main frame whose pane is the MDI client;
// CMDIChildWnd, a document's frame inside it. A frame made from a resource id takes its title
// from that string's first line and its menu bar from the menu of that id when one exists; an MDI
// frame shows the active document's template menu instead (its own when no document is open).
//
// Commands reach, in this order, the active view, the view's document, the frame and the
// application; an MDI frame asks its active child frame first. A command whose update handler
// disables it is not run (a key of a disabled menu item does nothing). At idle time
// (WM_IDLEUPDATECMDUI) a frame sets its control bars' buttons from the update handlers; a popup
// menu about to open (WM_INITMENUPOPUP) gets its items' states the same way.
#include <vector>

#include "platform/mfc/document.h"

inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
inline constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
inline constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
inline constexpr UINT AFX_IDM_FIRST_MDICHILD = 0xFF00;
// To the main frame and its descendants at idle time: update the control bars' commands.
inline constexpr UINT WM_IDLEUPDATECMDUI = 0x0363;
// The frame's title gets the document's name appended.
inline constexpr DWORD FWS_ADDTOTITLE = 0x00008000;

class CDocTemplate;

// What a frame being made needs to make its view.
struct CCreateContext {
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
};

class CFrameWnd : public CWnd {
public:
    // The frame from resource `id` (title, menu bar), with a view when the context names one.
    virtual BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                           CCreateContext* context = nullptr);
    // The creation structure before the window is made (class, style, place).
    virtual BOOL PreCreateWindow(CREATESTRUCTA& cs);
    // The menu of that resource id; null when the resources have none.
    static HMENU LoadMenuResource(UINT id);

    virtual CView* GetActiveView() const { return m_pViewActive; }
    void SetActiveView(CView* view);
    virtual CDocument* GetActiveDocument();
    // This frame, or an MDI frame's active child.
    virtual CFrameWnd* GetActiveFrame() { return this; }
    // The control bars along the edges (toolbar on top unless CCS_BOTTOM, status bar below) and
    // the pane in the rest.
    virtual void RecalcLayout();
    // The view's initial update, then the frame shown (and made active).
    virtual void InitialUpdateFrame(CDocument* doc, BOOL makeVisible);
    // The buttons of the bars from the update handlers.
    void UpdateControlBars();

    // Deleted after its window (the framework's own frames).
    BOOL m_bAutoDelete = FALSE;

    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) override;

protected:
    // The view the context names, made as the pane.
    CView* CreateView(CCreateContext* context);
    virtual BOOL OnCreateClient(CCreateContext* context);
    // WM_CREATE (context the one LoadFrame was given).
    virtual int OnCreate(CCreateContext* context);
    // Whether a menu item's or an accelerator's command is enabled now.
    BOOL IsCommandEnabled(UINT id);
    // The popup's items from the update handlers.
    void UpdateMenu(HMENU popup);
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;
    // The area the pane gets (the client less the bars), the bars placed.
    RECT RepositionBars();
    // The window class has a procedure of its own (not DefWindowProcA) that the frame's default
    // handling defers to.
    bool HasOwnProcedure() const;

    CView* m_pViewActive = nullptr;
    HMENU m_hMenuDefault = nullptr;
    UINT m_nIDHelp = 0;

private:
    // The window from the creation structure PreCreateWindow settled.
    virtual BOOL CreateFrame(CREATESTRUCTA& cs, CCreateContext* context);
};

class CMDIChildWnd;

class CMDIFrameWnd : public CFrameWnd {
public:
    // The menu bar of the active document's frame (null: the frame's own).
    void ShowMenu(HMENU menu);
    // The active child, and whether it is maximised.
    CMDIChildWnd* MDIGetActive(BOOL* maximized = nullptr) const;
    void MDIActivate(CWnd* child);
    void MDIMaximize(CWnd* child);
    void MDIRestore(CWnd* child);
    void MDINext();
    void MDITile(UINT how = MDITILE_VERTICAL);
    CView* GetActiveView() const override;
    CFrameWnd* GetActiveFrame() override;
    void RecalcLayout() override;
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) override;

    HWND m_hWndMDIClient = nullptr;

protected:
    // The MDI client as the pane.
    BOOL OnCreateClient(CCreateContext* context) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CMDIChildWnd : public CFrameWnd {
public:
    // The child of `parent` (the application's main window when null), made through its MDI client.
    BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                   CCreateContext* context = nullptr) override;
    CMDIFrameWnd* GetMDIFrame() const;
    // The template's menu, the MDI frame's bar while this frame is active.
    HMENU m_hMenuShared = nullptr;
    void MDIActivate();
    void MDIMaximize();
    void MDIRestore();
    void MDIDestroy();

protected:
    // WM_MDIACTIVATE: this child gains (activate) or loses the activation.
    virtual void OnMDIActivate(BOOL activate, CWnd* activated, CWnd* deactivated);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    BOOL CreateFrame(CREATESTRUCTA& cs, CCreateContext* context) override;
    CMDIFrameWnd* m_pMDIFrame = nullptr;
};
