/*
 * Keeps an item's check mark in the list view's own state-image bits, so no second table has to be
 * held in step. SetCheck and OnEnable write those bits, IsChecked reads them back, and a click or
 * the space key reaches them through ToggleByUser. Init needs the window to exist, since it hands
 * the pictures to the control.
 */
#include "lib/shared/zeqhemi/check_list.h"

namespace {

constexpr COLORREF kCheckMask = RGB(255, 0, 0);  // the red key of bitmap 2000

}  // namespace

BEGIN_MESSAGE_MAP(CListCtrlWithCheck, CListCtrl)
ON_WM_LBUTTONDOWN()
ON_WM_CHAR()
ON_WM_ENABLE()
END_MESSAGE_MAP()

CListCtrlWithCheck::CListCtrlWithCheck() {
    if (m_images.Create(16, 16, ILC_COLOR8 | ILC_MASK, 0, 1)) {
        m_images.AddBitmapResource(kCheckBitmapId, kCheckMask);
    }
}

void CListCtrlWithCheck::Init(ToggleCallback callback, void* context) {
    m_callback = callback;
    m_context = context;
    SetImageList(&m_images, LVSIL_STATE);
}

// The image number sits in bits 12 to 15 of the item state: 0x2000 gives 2, checked. An item
// without a state image gives 0, which IsChecked takes as unchecked.
UINT CListCtrlWithCheck::StateImage(int item) const { return GetItemState(item, LVIS_STATEIMAGEMASK) >> 12; }

void CListCtrlWithCheck::SetStateImage(int item, UINT image) {
    SetItemState(item, INDEXTOSTATEIMAGEMASK(image), LVIS_STATEIMAGEMASK);
}

// The look is remembered for the whole control, not per item: OnEnable and ToggleCheckItem use the
// value of the last call.
void CListCtrlWithCheck::SetCheck(int item, bool checked, bool disabledLook, bool enabled) {
    m_disabledLook = disabledLook;
    m_enabled = enabled;
    if (!enabled && disabledLook) {
        SetStateImage(item, checked ? kCheckedDisabled : kUncheckedDisabled);
    } else {
        SetStateImage(item, checked ? kChecked : kUnchecked);
    }
}

bool CListCtrlWithCheck::IsChecked(int item) const {
    const UINT image = StateImage(item);
    return image == kChecked || image == kCheckedDisabled;
}

void CListCtrlWithCheck::ToggleCheckItem(int item) { SetCheck(item, !IsChecked(item), m_disabledLook, true); }

void CListCtrlWithCheck::ToggleByUser(int item) {
    ToggleCheckItem(item);
    if (m_callback) {
        m_callback(m_context, item, IsChecked(item));
    }
}

void CListCtrlWithCheck::OnEnable(BOOL enable) {
    Default();
    // Each item keeps whether it is checked (images 2 and 4 both are): only the look changes.
    const bool disabledLook = !enable && m_disabledLook;
    for (int item = 0; item < GetItemCount(); ++item) {
        const bool checked = IsChecked(item);
        SetStateImage(item, disabledLook ? (checked ? kCheckedDisabled : kUncheckedDisabled)
                                         : (checked ? kChecked : kUnchecked));
    }
}

bool CListCtrlWithCheck::ClickToggles(int item, UINT hitFlags, CPoint point) const {
    if (item < 0) {
        return false;
    }
    // LVHT_ONITEM is icon, label and state icon together (2 | 4 | 8 = 14), so equality means all
    // three bits are set. A hit on the state icon alone is 8 and falls to the last test.
    if (hitFlags == LVHT_ONITEM) {
        // An owner-drawn row tells no part from another: the check box is what lies left of the
        // item's icon.
        CRect icon;
        return (GetStyle() & LVS_OWNERDRAWFIXED) && GetItemRect(item, &icon, LVIR_ICON) && point.x < icon.left;
    }
    return (hitFlags & LVHT_ONITEMSTATEICON) && !(hitFlags & LVHT_ONITEMLABEL);
}

void CListCtrlWithCheck::OnLButtonDown(UINT, CPoint point) {
    UINT flags = 0;
    const int item = HitTest(point, &flags);
    if (ClickToggles(item, flags, point)) {
        ToggleByUser(item);  // the click is consumed: the selection stays
    } else {
        Default();
    }
}

void CListCtrlWithCheck::OnChar(UINT ch, UINT, UINT) {
    // With several items selected only the one with the lowest index toggles; with none this is -1
    // and the space goes to the list like other characters.
    const int item = ch == ' ' ? GetNextItem(-1, LVNI_SELECTED) : -1;
    if (item >= 0) {
        ToggleByUser(item);
    } else {
        Default();
    }
}
