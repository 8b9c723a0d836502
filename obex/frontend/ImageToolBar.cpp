#include "obex/frontend/ImageToolBar.h"

#include "platform/mfc/frame.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/commctrl.h"

CImageToolBar::~CImageToolBar() {
    DestroyWindow();
    FreeImages();
}

void CImageToolBar::FreeImages() {
    for (HIMAGELIST& list : m_lists) {
        if (list) {
            ::ImageList_Destroy(list);
            list = nullptr;
        }
    }
}

bool CImageToolBar::LoadImages() {
    HIMAGELIST made[2] = {};
    for (int i = 0; i < 2; ++i) {
        const HBITMAP bitmap = ::LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(m_bitmaps[i]));
        BITMAP size{};
        if (!bitmap || !::GetObjectA(bitmap, sizeof size, &size)) {
            if (bitmap) {
                ::DeleteObject(bitmap);
            }
            for (HIMAGELIST list : made) {
                if (list) {
                    ::ImageList_Destroy(list);
                }
            }
            return false;
        }
        made[i] = ::ImageList_Create(kImageSize.cx, kImageSize.cy, ILC_COLOR24 | ILC_MASK, size.bmWidth / kImageSize.cx, 0);
        ::ImageList_AddMasked(made[i], bitmap, kMask);
        ::DeleteObject(bitmap);
    }
    SendMessage(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(made[0]));
    SendMessage(TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(made[0]));
    SendMessage(TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(made[1]));
    FreeImages();
    m_lists[0] = made[0];
    m_lists[1] = made[1];
    return true;
}

BOOL CImageToolBar::Create(CWnd* parent, UINT normalBitmap, UINT disabledBitmap, const std::vector<UINT>& buttons) {
    m_bitmaps[0] = normalBitmap;
    m_bitmaps[1] = disabledBitmap;
    if (!CToolBarCtrl::Create(WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS, RECT{}, parent, AFX_IDW_TOOLBAR)) {
        return FALSE;
    }
    SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
    SetBitmapSize(CSize(kImageSize.cx, kImageSize.cy));
    SetButtonSize(CSize(kButtonSize.cx, kButtonSize.cy));
    if (!LoadImages()) {
        return FALSE;
    }
    int image = 0;
    for (const UINT command : buttons) {
        TBBUTTON button{};
        button.iBitmap = command != 0 ? image++ : 0;
        button.idCommand = static_cast<int>(command);
        button.fsState = TBSTATE_ENABLED;
        button.fsStyle = command != 0 ? TBSTYLE_BUTTON : TBSTYLE_SEP;
        AddButtons(1, &button);
    }
    SendMessage(TB_AUTOSIZE);
    return TRUE;
}

LRESULT CImageToolBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CToolBarCtrl::WindowProc(message, wParam, lParam);
    if (message == WM_SYSCOLORCHANGE) {
        LoadImages();
    }
    return result;
}
