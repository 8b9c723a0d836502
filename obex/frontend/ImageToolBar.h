#pragma once
// CImageToolBar: the main frame's toolbar along its top, its pictures from a normal and a
// disabled bitmap (20 x 19 each, magenta masked) in image lists, made again when the system's
// colours change. A click on a button is a command of its parent; its tool tips and fly-by texts
// are asked of the parent.
#include <vector>

#include "platform/mfc/controls.h"

class CImageToolBar : public CToolBarCtrl {
public:
    static constexpr COLORREF kMask = RGB(255, 0, 255);
    static constexpr SIZE kImageSize{20, 19};
    static constexpr SIZE kButtonSize{27, 26};

    CImageToolBar() = default;
    ~CImageToolBar() override;
    CImageToolBar(const CImageToolBar&) = delete;
    CImageToolBar& operator=(const CImageToolBar&) = delete;

    // The toolbar over the parent's top with the buttons (0: a separator) and the two bitmaps,
    // the frame's toolbar by its id; false when it or its images could not be made. The frame
    // sets the buttons' states from the commands' update handlers.
    BOOL Create(CWnd* parent, UINT normalBitmap, UINT disabledBitmap, const std::vector<UINT>& buttons);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // The image lists made of the bitmaps and given to the toolbar; false when one is missing.
    bool LoadImages();
    void FreeImages();

    UINT m_bitmaps[2] = {};          // normal, disabled
    HIMAGELIST m_lists[2] = {};
};
