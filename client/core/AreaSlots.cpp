#include "client/core/AreaSlots.h"

#include "client/core/ItemStrip.h"

CAreaSlots::CAreaSlots(UINT firstClickMessage)
    : m_resourcePath(""), m_firstClickMessage(firstClickMessage) {}

CAreaSlots::~CAreaSlots() = default;

BOOL CAreaSlots::AttachDisplay(HWND parent, int controlId) {
    m_parent = parent;
    m_controlId = controlId;
    m_display = GetDlgItem(parent, controlId);
    return m_display != nullptr;
}

BOOL CAreaSlots::SetItemState(int slot, int state) {
    if (!ValidSlot(slot) || m_state[slot] == state) {
        return FALSE;
    }
    m_state[slot] = state;
    if (state == CItemStrip::kPressed) {
        CancelHover(slot);
    }
    return TRUE;
}

int CAreaSlots::GetItemState(int slot) const {
    return ValidSlot(slot) ? m_state[slot] : CItemStrip::kHidden;
}

BOOL CAreaSlots::SetResourcePath(LPCSTR path) {
    m_resourcePath = path != nullptr ? path : "";
    return TRUE;
}

BOOL CAreaSlots::SetSlotName(int slot, LPCSTR name) {
    if (!ValidSlot(slot)) {
        return FALSE;
    }
    m_names[slot] = name != nullptr ? name : "";
    return TRUE;
}

LPCSTR CAreaSlots::GetSlotName(int slot) const {
    return ValidSlot(slot) ? m_names[slot].GetBuffer() : nullptr;
}

BOOL CAreaSlots::ButtonDown(int slot, POINT point, BOOL* pressedFlag, BOOL* changed) {
    *changed = FALSE;
    if (!ValidSlot(slot)) {
        return FALSE;
    }
    const int state = m_state[slot];
    if (state == CItemStrip::kDisabled || state == CItemStrip::kHidden) {
        MessageBeep(MB_OK);
        return FALSE;
    }
    if (!HitSlot(slot, point, TRUE)) {
        return FALSE;
    }
    *pressedFlag = TRUE;
    *changed = SetItemState(slot, CItemStrip::kPressed);
    return TRUE;
}

BOOL CAreaSlots::ButtonUp(int slot, POINT point, BOOL* pressedFlag, WPARAM button,
                          BOOL* changed) {
    *changed = FALSE;
    if (!ValidSlot(slot)) {
        return FALSE;
    }
    const int state = m_state[slot];
    if (state == CItemStrip::kDisabled || state == CItemStrip::kHidden) {
        return FALSE;
    }
    *pressedFlag = FALSE;
    *changed = SetItemState(slot, CItemStrip::kNormal);
    if (*changed && HitSlot(slot, point, TRUE)) {
        PostMessageA(m_display, m_firstClickMessage + slot, button, 0);
    }
    return TRUE;
}

BOOL CAreaSlots::OnLButtonDown(int slot, POINT point, BOOL* changed) {
    return ButtonDown(slot, point, &m_leftDown, changed);
}

BOOL CAreaSlots::OnLButtonUp(int slot, POINT point, BOOL* changed) {
    return ButtonUp(slot, point, &m_leftDown, 1, changed);
}

BOOL CAreaSlots::OnRButtonDown(int slot, POINT point, BOOL* changed) {
    return ButtonDown(slot, point, &m_rightDown, changed);
}

BOOL CAreaSlots::OnRButtonUp(int slot, POINT point, BOOL* changed) {
    return ButtonUp(slot, point, &m_rightDown, 2, changed);
}

BOOL CAreaSlots::OnMouseMove(int slot, BOOL buttonHeld, POINT point, BOOL* changed) {
    *changed = FALSE;
    if (!ValidSlot(slot)) {
        return FALSE;
    }
    const int state = m_state[slot];
    if (state == CItemStrip::kDisabled || state == CItemStrip::kHidden) {
        return FALSE;
    }
    if (!HitSlot(slot, point, FALSE)) {
        *changed = SetItemState(slot, CItemStrip::kNormal);
        return FALSE;
    }
    if (buttonHeld && m_leftDown) {
        *changed = SetItemState(slot, CItemStrip::kPressed);
    } else {
        Hover(slot, point);
        *changed = SetItemState(slot, CItemStrip::kHighlighted);
    }
    return TRUE;
}
