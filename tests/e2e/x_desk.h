#pragma once
// A desk of a test's own: Xvfb on a display number the server picks, the programs a test starts
// on it shown there (not on the headless screen), and xdotool as the user's keyboard. Every wait
// polls the display's state with a bound; the server is stopped with the object. Kept apart from
// the tests' own headers: the display's Windows names do not mix with the stack's kernel ones.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zeq::e2e::test {

class XDesk {
public:
    XDesk();
    ~XDesk();
    XDesk(const XDesk&) = delete;
    XDesk& operator=(const XDesk&) = delete;

    // ":N", empty when no server started.
    const std::string& Display() const;
    // What a shell command line puts before a program to run it on this desk.
    std::string Environment() const;

    // Presses the keys as xdotool names them ("Tab", "F5", "shift+Tab"), one after another.
    void Keys(const std::string& keys) const;
    void Type(const std::string& text) const;

    // A point in a window, in pixels from its top-left corner.
    struct Point {
        int x = 0;
        int y = 0;
    };
    // The window's size (its top-left corner being {0, 0}); nullopt when it cannot be read.
    std::optional<Point> Size(const std::string& window) const;
    // Clicks the left button at the point of the window.
    void Click(const std::string& window, Point at) const;
    // Drags with the left button from one point of the window to another, the keys as xdotool
    // names them ("shift") held down while the button goes up.
    void Drag(const std::string& window, Point from, Point to, const std::string& heldKeys = {}) const;

    // Waits until a window of the title, other than the window `besides` when given, has the
    // keyboard (`seconds` at most).
    bool AwaitFocus(const std::string& title, int seconds, const std::string& besides = {}) const;
    // The X window with the keyboard.
    std::string FocusedWindow() const;
    // Waits until a window of the title is shown, or until none is.
    bool AwaitShown(const std::string& title, int seconds) const;
    bool AwaitGone(const std::string& title, int seconds) const;
    bool Shown(const std::string& title) const;
    // The shown windows' titles, one a line, and the one with the keyboard: for failure messages.
    std::string Windows() const;

    // Saves the screen as a PNG at `png`; whether it did.
    bool Screenshot(const std::filesystem::path& png) const;

private:
    struct Server;
    std::unique_ptr<Server> m_server;
};

}  // namespace zeq::e2e::test
