#pragma once
// What the list view and the tree view share: texts their parents give on request, texts copied
// into a caller's buffer, and the focus notifications.
#include <cstddef>
#include <string>

#include "platform/ui/controls.h"

namespace zeq::ui {

class ItemView : public Control {
public:
    using Control::Control;
    // Ends a label edit: the parent is told the new text (none when cancelled) and may take it;
    // false when no edit runs.
    virtual bool EndEdit(bool cancel) = 0;

protected:
    // Tells the parent NM_SETFOCUS or NM_KILLFOCUS for WM_SETFOCUS or WM_KILLFOCUS and repaints.
    void TellFocus(UINT message);
    // Puts an edit control with the text over a label and gives it the focus: Enter ends the
    // edit (EndEdit), Esc cancels it. The edit, or null.
    HWND StartLabelEdit(const RECT& label, const std::string& text);
    // WM_COMMAND from the label's edit: leaving it ends the edit keeping the text.
    void EditCommand(HWND edit, WPARAM wParam, LPARAM lParam);
    // A click on the label of the item that was selected already starts an edit after the
    // double-click time unless a double click follows: Arm at the click, Disarm at a double
    // click; the control's WM_TIMER with kEditTimer then starts it.
    static constexpr UINT_PTR kEditTimer = 0x4C45;
    void ArmEdit() const { SetTimer(Window(), kEditTimer, GetDoubleClickTime(), nullptr); }
    void DisarmEdit() const { KillTimer(Window(), kEditTimer); }
};

// Whether the mouse moved from `from` to `to` far enough to start a drag.
bool BeyondDragDistance(POINT from, POINT to);

// The text a parent answered a display-info notification with: the buffer it filled, or a
// text of its own it pointed at instead.
std::string AnsweredText(LPCSTR answer, const char* buffer, size_t size);
// Copies a text into a caller's buffer of `size` characters, cut to fit.
void CopyText(const std::string& text, LPSTR buffer, int size);

}  // namespace zeq::ui
