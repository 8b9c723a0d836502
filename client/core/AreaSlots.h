#pragma once
// What the two display areas share: four slots, each with a visual state, hit tested by the
// area, that follow the mouse as the display strips do and post the area's click message for
// the slot to the display control on a completed click.
#include "lib/classlib/BaseObject.h"
#include "lib/classlib/PathStr.h"
#include "lib/classlib/Str.h"
#include "platform/ui/winuser.h"

class CAreaSlots : public CBaseObject {
public:
    static constexpr int kSlots = 4;

    // `firstClickMessage` is posted for slot 0, the next for slot 1 and so on.
    explicit CAreaSlots(UINT firstClickMessage);
    CAreaSlots(const CAreaSlots&) = delete;
    CAreaSlots& operator=(const CAreaSlots&) = delete;
    ~CAreaSlots() override;

    // The mouse, per slot: whether the event was handled; `changed` when the slot's state
    // changed and its pictures must be repainted. A disabled or hidden slot beeps on a press.
    virtual BOOL OnLButtonDown(int slot, POINT point, BOOL* changed);
    virtual BOOL OnLButtonUp(int slot, POINT point, BOOL* changed);
    virtual BOOL OnRButtonDown(int slot, POINT point, BOOL* changed);
    virtual BOOL OnRButtonUp(int slot, POINT point, BOOL* changed);
    virtual BOOL OnMouseMove(int slot, BOOL buttonHeld, POINT point, BOOL* changed);
    // 1 when the state changed; slots 0-3 only.
    virtual BOOL SetItemState(int slot, int state);
    virtual int GetItemState(int slot) const;
    virtual BOOL SetResourcePath(LPCSTR path);
    virtual BOOL SetSlotName(int slot, LPCSTR name);
    virtual LPCSTR GetSlotName(int slot) const;
    HWND GetDisplayWindow() const { return m_display; }

protected:
    // Whether the point hits the slot; `forClick` for presses and releases.
    virtual BOOL HitSlot(int slot, POINT point, BOOL forClick) const = 0;
    // The pointer rests over the slot: its picture's texts may pop up in full.
    virtual void Hover(int slot, POINT point) = 0;
    // A pressed slot stops its picture's pending full-text popup.
    virtual void CancelHover(int slot) = 0;
    // Finds the display control of the client window.
    BOOL AttachDisplay(HWND parent, int controlId);
    static BOOL ValidSlot(int slot) { return slot >= 0 && slot < kSlots; }

    HWND m_parent = nullptr;
    HWND m_display = nullptr;
    int m_controlId = 0;
    CPathStr m_resourcePath;
    POINT m_origin[kSlots] = {};

private:
    BOOL ButtonDown(int slot, POINT point, BOOL* pressedFlag, BOOL* changed);
    BOOL ButtonUp(int slot, POINT point, BOOL* pressedFlag, WPARAM button, BOOL* changed);

    UINT m_firstClickMessage;
    BOOL m_leftDown = FALSE;
    BOOL m_rightDown = FALSE;
    int m_state[kSlots] = {1, 1, 1, 1};
    CStr m_names[kSlots];
};
