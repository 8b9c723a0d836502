#pragma once
// The documents' MDI child frames: CChildFrame, the base, with its fixed window style (child,
// visible, caption, system menu, sizing border, titled after the document; no boxes), and one
// frame per document template. The status document's frame has no system menu and no minimise
// box, but a maximise box.
#include "platform/mfc/frame.h"

class CChildFrame : public CMDIChildWnd {
    DECLARE_DYNCREATE(CChildFrame)
public:
    static constexpr DWORD kStyle = 0x50CC8000;
    BOOL PreCreateWindow(CREATESTRUCTA& cs) override;
};

class CPushChildFrm : public CChildFrame {
    DECLARE_DYNCREATE(CPushChildFrm)
};

class CFtpChildFrm : public CChildFrame {
    DECLARE_DYNCREATE(CFtpChildFrm)
};

class CServerChildFrm : public CChildFrame {
    DECLARE_DYNCREATE(CServerChildFrm)
public:
    BOOL PreCreateWindow(CREATESTRUCTA& cs) override;
};
