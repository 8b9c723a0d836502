#pragma once
// The UI library's controls in one dialog, for `make demo` and its golden snapshot: a check-box
// list (checked, unchecked, both with the disabled look) and two toolbars docked on statics, the
// first button of one hot with its tool tip shown. The dialog and the toolbars' resources come
// from the current resource chain (the demo program's module first).
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/windef.h"

namespace zeq::hemi {

inline constexpr int kDemoScreenWidth = 480;
inline constexpr int kDemoScreenHeight = 280;

// The dialog with its controls while it is shown (destroyed with the object).
class ControlsDemo {
public:
    ControlsDemo();
    ~ControlsDemo();
    ControlsDemo(const ControlsDemo&) = delete;
    ControlsDemo& operator=(const ControlsDemo&) = delete;

    // Makes and shows the dialog on a screen of the size below; empty, else what went wrong.
    std::string Show();
    // Where the mouse rests for the hot button and its tool tip, in screen coordinates.
    POINT HotButtonCentre() const;
    HWND Dialog() const;
    HWND ToolTip() const;

private:
    struct Controls;
    std::unique_ptr<Controls> m_controls;
};

// Shows the dialog on a screen of the size above, waits with `wait` (milliseconds, then the
// caller's clock has moved on) for the tool tip, writes the screen to png. An empty result on
// success, else what went wrong.
std::string RunControlsDemo(const std::string& png, const std::function<void(DWORD)>& wait);

}  // namespace zeq::hemi
