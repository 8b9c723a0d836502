#pragma once
// CMainFrame: the program's MDI frame: its toolbar along the top, its status bar along the bottom
// and the documents' child frames in the MDI client between them. Its window class is the
// application's, so that other instances find it; it takes the push jobs handed over, turns its
// close button in client mode into the end of the OBEX connection and reloads the locale formats
// when they change.
#include "obex/frontend/ImageToolBar.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/frame.h"

// The About command.
inline constexpr UINT ID_APP_ABOUT = 57664;

// The About box (dialog 100): the program's title and version.
class CAboutDlg : public CDialog {
public:
    CAboutDlg() : CDialog(100) {}
};

class CMainFrame : public CMDIFrameWnd {
public:
    CMainFrame() { m_bAutoDelete = TRUE; }  // deleted with its window
    // The frame's window (resource 128) with its bars, hidden until shown.
    using CMDIFrameWnd::LoadFrame;
    BOOL LoadFrame();
    // Fits the frame to the active document's frame: with a rectangle that frame gets its size
    // and lands on its place; the child frame is maximised in an MDI client just its size.
    void AdjustToView(const RECT* rect);

    CImageToolBar m_toolBar;
    CWnd m_statusBar;

protected:
    BOOL PreCreateWindow(CREATESTRUCTA& cs) override;
    int OnCreate(CCreateContext* context) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Tool tips (the text after "\n") and fly-by texts (before it) of the buttons.
    LRESULT OnBarNotify(NMHDR& header);
};
