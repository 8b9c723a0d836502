#include "tests/e2e/x_desk.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/syshost/tests/run_program.h"
#include "platform/ui/tests/xvfb_display.h"

namespace zeq::e2e::test {

struct XDesk::Server {
    zeq::ui::test::Xvfb xvfb;
};

namespace {

// The text in single quotes for the shell.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Polls the condition every 0.1 s until it holds (true) or `seconds` pass (false).
bool DeskWithin(int seconds, const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// xdotool's move of the pointer to the point of the window.
std::string MoveTo(const std::string& window, XDesk::Point at) {
    return " mousemove --window " + window + " " + std::to_string(at.x) + " " + std::to_string(at.y);
}

}  // namespace

XDesk::XDesk() : m_server(std::make_unique<Server>()) {}
XDesk::~XDesk() = default;

const std::string& XDesk::Display() const { return m_server->xvfb.Name(); }

std::string XDesk::Environment() const { return "env -u ZEQ_SCREEN DISPLAY=" + Display() + " "; }

void XDesk::Keys(const std::string& keys) const {
    syshost::test::RunProgram(Environment() + "xdotool key --delay 60 " + keys);
}

void XDesk::Type(const std::string& text) const {
    if (text.empty()) {
        return;
    }
    syshost::test::RunProgram(Environment() + "xdotool type --delay 60 " + Quoted(text));
}

std::optional<XDesk::Point> XDesk::Size(const std::string& window) const {
    const auto shell = syshost::test::RunProgram(Environment() + "xdotool getwindowgeometry --shell " + window);
    const size_t width = shell.text.find("WIDTH=");
    const size_t height = shell.text.find("HEIGHT=");
    if (shell.status != 0 || width == std::string::npos || height == std::string::npos) {
        return std::nullopt;
    }
    return Point{std::atoi(shell.text.c_str() + width + 6), std::atoi(shell.text.c_str() + height + 7)};
}

void XDesk::Click(const std::string& window, Point at) const {
    syshost::test::RunProgram(Environment() + "xdotool" + MoveTo(window, at) + " click 1");
}

void XDesk::Drag(const std::string& window, Point from, Point to, const std::string& heldKeys) const {
    // The button goes down, the pointer leaves the item by a few pixels (the list starts the drag)
    // and crosses to the target in steps, as a hand moves it.
    std::string steps = MoveTo(window, from) + " mousedown 1";
    for (int i = 1; i <= 8; ++i) {
        steps += " sleep 0.1" + MoveTo(window, {from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8});
    }
    steps += " sleep 0.3";
    if (!heldKeys.empty()) {
        steps += " keydown " + heldKeys + " sleep 0.2";
    }
    steps += " mouseup 1";
    if (!heldKeys.empty()) {
        steps += " keyup " + heldKeys;
    }
    syshost::test::RunProgram(Environment() + "xdotool" + steps);
}

bool XDesk::AwaitFocus(const std::string& title, int seconds, const std::string& besides) const {
    return DeskWithin(seconds, [&] {
        const std::string focused = FocusedWindow();
        if (focused.empty() || focused == besides) {
            return false;
        }
        const auto name = syshost::test::RunProgram(Environment() + "xdotool getwindowname " + focused);
        return name.status == 0 && name.text == title + "\n";
    });
}

std::string XDesk::FocusedWindow() const {
    const auto focused = syshost::test::RunProgram(Environment() + "xdotool getwindowfocus");
    return focused.status == 0 ? focused.text.substr(0, focused.text.find('\n')) : std::string();
}

bool XDesk::Shown(const std::string& title) const {
    // xdotool takes the name as a pattern: the title whole.
    std::string pattern = "^";
    for (const char c : title) {
        pattern += std::strchr(".[]()*+?{}|^$\\", c) != nullptr ? std::string("\\") + c : std::string(1, c);
    }
    return syshost::test::RunProgram(Environment() + "xdotool search --onlyvisible --name " + Quoted(pattern + "$"))
               .status == 0;
}

bool XDesk::AwaitShown(const std::string& title, int seconds) const {
    return DeskWithin(seconds, [&] { return Shown(title); });
}

bool XDesk::AwaitGone(const std::string& title, int seconds) const {
    return DeskWithin(seconds, [&] { return !Shown(title); });
}

std::string XDesk::Windows() const {
    const std::string shown =
        syshost::test::RunProgram(Environment() + "xdotool search --onlyvisible --name . getwindowname %@").text;
    const std::string focused =
        syshost::test::RunProgram(Environment() + "xdotool getwindowfocus getwindowname").text;
    return "shown windows:\n" + shown + "with the keyboard: " + focused;
}

bool XDesk::Screenshot(const std::filesystem::path& png) const {
    return syshost::test::RunProgram(Environment() + "import -window root " + Quoted(png.string())).status == 0;
}

}  // namespace zeq::e2e::test
