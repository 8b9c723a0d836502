#pragma once
// Window classes of the process.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/window_manager.h"

namespace zeq::ui {

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;    // a brush, or a system colour + 1
    std::string menuName;           // when the menu is named by a string
    LPCSTR menuResource = nullptr;  // as registered: an integer resource, or menuName's text
    std::vector<uint8_t> classExtra;
    int windowExtra = 0;
    uint32_t windows = 0;  // windows of the class that exist
};

// Under the lock. The class a window of `instance` finds by that name or atom: the class that
// module registered, else a CS_GLOBALCLASS class.
std::shared_ptr<WindowClass> FindClass(LPCSTR nameOrAtom, HINSTANCE instance);
// Registers a class with a fixed atom (the system's classes: "#32770" is atom 32770), or a new
// one for 0.
ATOM RegisterClassWithAtom(const WNDCLASSEXA& wc, ATOM atom);
// True when the class has the name or the atom ("#<number>" names an atom).
bool ClassIs(const WindowClass& windowClass, LPCSTR nameOrAtom);

}  // namespace zeq::ui
