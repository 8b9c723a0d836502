#pragma once
// CListCtrlWithCheck: a list control with a check box in front of each item, drawn from its own
// state image list (bitmap 2000 of this library), with an optional disabled look. The user
// toggles an item with a click on its check box or the space key; the owner hears of it through
// a callback.
#include "lib/shared/zeqhemi/bitmap_image_list.h"
#include "platform/mfc/controls.h"

class CListCtrlWithCheck : public CListCtrl {
public:
    using ToggleCallback = void (*)(void* context, int item, bool checked);

    // State images (LVIS_STATEIMAGEMASK >> 12) of bitmap 2000.
    static constexpr UINT kUnchecked = 1;
    static constexpr UINT kChecked = 2;
    static constexpr UINT kUncheckedDisabled = 3;
    static constexpr UINT kCheckedDisabled = 4;
    static constexpr UINT kCheckBitmapId = 2000;

    CListCtrlWithCheck();

    void Init(ToggleCallback callback, void* context);
    void SetCheck(int item, bool checked, bool disabledLook, bool enabled);
    bool IsChecked(int item) const;
    void ToggleCheckItem(int item);

protected:
    void OnLButtonDown(UINT flags, CPoint point);
    void OnChar(UINT ch, UINT repeat, UINT flags);
    void OnEnable(BOOL enable);
    DECLARE_MESSAGE_MAP()

private:
    UINT StateImage(int item) const;
    void SetStateImage(int item, UINT image);
    // ToggleCheckItem, then the callback with the new state.
    void ToggleByUser(int item);
    bool ClickToggles(int item, UINT hitFlags, CPoint point) const;

    CBitmapImageList m_images;
    ToggleCallback m_callback = nullptr;
    void* m_context = nullptr;
    bool m_disabledLook = false;
    bool m_enabled = true;
};
