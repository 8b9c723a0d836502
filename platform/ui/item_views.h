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

protected:
    // Tells the parent NM_SETFOCUS or NM_KILLFOCUS for WM_SETFOCUS or WM_KILLFOCUS and repaints.
    void TellFocus(UINT message);
};

// Whether the mouse moved from `from` to `to` far enough to start a drag.
bool BeyondDragDistance(POINT from, POINT to);

// The text a parent answered a display-info notification with: the buffer it filled, or a
// text of its own it pointed at instead.
std::string AnsweredText(LPCSTR answer, const char* buffer, size_t size);
// Copies a text into a caller's buffer of `size` characters, cut to fit.
void CopyText(const std::string& text, LPSTR buffer, int size);

}  // namespace zeq::ui
