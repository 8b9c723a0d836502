#include "obex/frontend/ChildFrm.h"

IMPLEMENT_DYNCREATE(CChildFrame, CMDIChildWnd)
IMPLEMENT_DYNCREATE(CPushChildFrm, CChildFrame)
IMPLEMENT_DYNCREATE(CFtpChildFrm, CChildFrame)
IMPLEMENT_DYNCREATE(CServerChildFrm, CChildFrame)

BOOL CChildFrame::PreCreateWindow(CREATESTRUCTA& cs) {
    cs.style = static_cast<LONG>(kStyle);
    return CMDIChildWnd::PreCreateWindow(cs);
}

BOOL CServerChildFrm::PreCreateWindow(CREATESTRUCTA& cs) {
    if (!CChildFrame::PreCreateWindow(cs)) {
        return FALSE;
    }
    cs.style = static_cast<LONG>((static_cast<DWORD>(cs.style) & ~(WS_SYSMENU | WS_MINIMIZEBOX)) | WS_MAXIMIZEBOX);
    return TRUE;
}
