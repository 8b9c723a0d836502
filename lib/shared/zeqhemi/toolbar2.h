#pragma once
// CToolBar2Ctrl: a toolbar control outside any frame's control bars. Its buttons come from a
// toolbar resource, its tool tips from its own tool tip control with texts of the string table;
// it can show 256-colour images with separate hot and disabled ones and dock in a corner of
// another control, reshaping that control into a frame around it. Built into libzeqhemi.so and,
// as the static library zeqhemi_toolbar, into programs that carry it themselves.
#include "lib/shared/zeqhemi/bitmap_image_list.h"
#include "platform/mfc/controls.h"

// A toolbar resource (RT_TOOLBAR) as ReadToolBarData gave it: version, bitmap width and height,
// item count, then that many command ids (0: a separator), all 16-bit little-endian.
struct CToolBarData {
    BYTE header[8];
    WORD Version() const;
    WORD Width() const;
    WORD Height() const;
    WORD ItemCount() const;
    WORD Item(int index) const;  // index below ItemCount()
};

class CToolBar2Ctrl : public CToolBarCtrl {
public:
    static constexpr COLORREF kMaskColour = RGB(128, 0, 128);
    // DockOnCtrl's flags: the corner in the low 4 bits, the reshape in bits 4 to 7.
    static constexpr UINT kTopLeft = 0;
    static constexpr UINT kBottomLeft = 1;
    static constexpr UINT kTopRight = 2;
    static constexpr UINT kBottomRight = 3;
    static constexpr UINT kFitWidth = 0x10;
    static constexpr UINT kFitHeight = 0x20;
    static constexpr UINT kFitBoth = 0x30;
    static constexpr UINT kAboveControl = 0x8000;  // z-order: directly after the control

    CToolBar2Ctrl() = default;
    ~CToolBar2Ctrl() override = default;

    BOOL Create(CWnd* parent, DWORD style, UINT id);
    // The toolbar resource of that id from the resource chain; null when missing or shorter than
    // its item count says.
    const CToolBarData* ReadToolBarData(UINT id);
    static int GetTBBCountFromResData(const CToolBarData* data);
    BOOL BuildToolBarButtons(const CToolBarData* data);
    BOOL GetTBInfosToToolTip();
    int LoadToolBar(UINT id);
    int Load256Bitmaps(int normalId, int hotId, int disabledId, CSize& imageSize);
    int Load256Bitmaps(int normalId, int hotId, int disabledId);
    void DockOnCtrl(CWnd* control, CSize size, UINT flags);
    void DockOnCtrl(CWnd* control, UINT flags);

    CToolTipCtrl& ToolTip() { return m_toolTip; }
    UINT BitmapId(int which) const { return m_bitmapIds[which]; }  // 0 normal, 1 hot, 2 disabled

protected:
    BOOL OnToolTipText(UINT id, NMHDR* header, LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    BOOL LoadImageList(CBitmapImageList& list, int bitmapId, CSize size);

    // Destroyed in reverse: the image lists (disabled, hot, normal), then the tool tip control;
    // the toolbar goes last, with the CWnd.
    CToolTipCtrl m_toolTip;
    CBitmapImageList m_normal;
    CBitmapImageList m_hot;
    CBitmapImageList m_disabled;
    UINT m_bitmapIds[3]{};
};
