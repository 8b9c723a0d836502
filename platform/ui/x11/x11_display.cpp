// The screen on an X display: one X window per shown top-level window, kept in step with the
// window manager by a thread of its own that also turns the X devices' events into input.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/trace.h"
#include "platform/ui/display.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/winuser.h"
#include "platform/ui/x11/display_mirror.h"
#include "platform/ui/x11/x11_keys.h"

namespace zeq::ui {
namespace {

const TraceTag kTag("ui.x11");

// How often the windows are brought in step when nothing arrives from the display.
constexpr int kSyncMs = 15;
constexpr long kEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                         KeyReleaseMask | ExposureMask;

// Protocol errors (a window the server already dropped) are traced and otherwise ignored.
int OnXError(Display*, XErrorEvent* e) {
    ZEQ_TRACE(kTag, "X error %d on request %d", e->error_code, e->request_code);
    return 0;
}
int OnXIoError(Display*) {
    return 0;
}

// What the display shows of one mirrored window.
struct XWindowState {
    ::Window id = 0;
    RECT rect{};
    Region shape;
    bool shaped = false;
    bool popup = false;
    std::string title;
};

class X11Display {
public:
    X11Display(::Display* display, int wake[2]);
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    ::Window WindowOf(HWND window);
    bool Lost() const { return m_lost; }

private:
    void Run();
    void HandleEvent(const XEvent& e);
    void Sync();
    void Create(HWND handle, const MirroredWindow& m, XWindowState& x);
    void Update(HWND handle, MirroredWindow& m, XWindowState& x);
    void Put(MirroredWindow& m, const XWindowState& x);
    void Restack();
    void Focus();
    void Forget(XWindowState& x);
    HWND HandleOf(::Window id) const;
    static void OnLost(Display*, void* self);

    ::Display* m_display;
    int m_wake[2];
    ::Window m_root;
    Visual* m_visual;
    int m_depth;
    Atom m_deleteWindow;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_lost{false};
    DisplayMirror m_mirror;
    std::map<HWND, XWindowState> m_windows;  // the thread's own
    std::vector<::Window> m_stack;           // top first, as last restacked
    HWND m_focus = nullptr;
    std::mutex m_idsLock;  // guards m_ids, read by other threads
    std::map<HWND, ::Window> m_ids;
    std::thread m_thread;
};

X11Display::X11Display(::Display* display, int wake[2])
    : m_display(display),
      m_wake{wake[0], wake[1]},
      m_root(DefaultRootWindow(display)),
      m_visual(DefaultVisual(display, DefaultScreen(display))),
      m_depth(DefaultDepth(display, DefaultScreen(display))),
      m_deleteWindow(XInternAtom(display, "WM_DELETE_WINDOW", False)) {
    XSetIOErrorExitHandler(m_display, &X11Display::OnLost, this);
    m_thread = std::thread([this] { Run(); });
}

X11Display::~X11Display() {
    m_stop = true;
    const char wake = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &wake, 1);
    m_thread.join();
    if (m_display) {
        for (auto& [handle, x] : m_windows) {
            XDestroyWindow(m_display, x.id);
        }
        XCloseDisplay(m_display);
    }
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void X11Display::OnLost(Display*, void* self) {
    static_cast<X11Display*>(self)->m_lost = true;
    std::fprintf(stderr, "The X display went away; the windows stay on the headless screen.\n");
}

::Window X11Display::WindowOf(HWND window) {
    std::lock_guard lk(m_idsLock);
    auto it = m_ids.find(window);
    return it == m_ids.end() ? 0 : it->second;
}

void X11Display::Run() {
    while (!m_stop && !m_lost) {
        while (!m_lost && XPending(m_display) > 0) {
            XEvent e;
            XNextEvent(m_display, &e);
            HandleEvent(e);
        }
        if (m_lost) {
            break;
        }
        Sync();
        XFlush(m_display);
        pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        ::poll(fds, 2, kSyncMs);
    }
    if (m_lost) {
        // Only the thread that met the broken connection may still close it.
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
}

HWND X11Display::HandleOf(::Window id) const {
    for (const auto& [handle, x] : m_windows) {
        if (x.id == id) {
            return handle;
        }
    }
    return nullptr;
}

void X11Display::HandleEvent(const XEvent& e) {
    switch (e.type) {
        case MotionNotify:
            InjectMouseMove(e.xmotion.x_root, e.xmotion.y_root);
            break;
        case ButtonPress:
        case ButtonRelease: {
            const bool down = e.type == ButtonPress;
            InjectMouseMove(e.xbutton.x_root, e.xbutton.y_root);
            switch (e.xbutton.button) {
                case Button1:
                    InjectMouseButton(VK_LBUTTON, down);
                    break;
                case Button2:
                    InjectMouseButton(VK_MBUTTON, down);
                    break;
                case Button3:
                    InjectMouseButton(VK_RBUTTON, down);
                    break;
                case Button4:
                case Button5:
                    if (down) {  // a wheel step comes as a press and a release
                        InjectMouseWheel(e.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA);
                    }
                    break;
                default:
                    break;
            }
            break;
        }
        case KeyPress:
        case KeyRelease: {
            XKeyEvent key = e.xkey;
            const uint8_t vk = VirtualKeyOfKeySym(XLookupKeysym(&key, 0));
            if (vk != 0) {
                InjectKey(vk, e.type == KeyPress);
            }
            break;
        }
        case Expose:
            if (e.xexpose.count == 0) {
                m_mirror.Invalidate(HandleOf(e.xexpose.window));
            }
            break;
        case ClientMessage:
            if (static_cast<Atom>(e.xclient.data.l[0]) == m_deleteWindow) {
                if (HWND h = HandleOf(e.xclient.window)) {
                    PostMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
                }
            }
            break;
        default:
            break;
    }
}

void X11Display::Forget(XWindowState& x) {
    XDestroyWindow(m_display, x.id);
    x = XWindowState{};
}

void X11Display::Sync() {
    m_mirror.Refresh();
    auto& mirrored = m_mirror.Windows();
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (!mirrored.contains(it->first)) {
            Forget(it->second);
            it = m_windows.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [handle, m] : mirrored) {
        XWindowState& x = m_windows[handle];
        if (x.id && x.popup != m.popup) {
            Forget(x);  // override-redirect is fixed while a window is mapped: make it anew
        }
        if (!x.id) {
            Create(handle, m, x);
        }
        Update(handle, m, x);
        Put(m, x);
    }
    {
        std::lock_guard lk(m_idsLock);
        m_ids.clear();
        for (const auto& [handle, x] : m_windows) {
            m_ids[handle] = x.id;
        }
    }
    Restack();
    Focus();
}

void X11Display::Create(HWND handle, const MirroredWindow& m, XWindowState& x) {
    XSetWindowAttributes a{};
    a.override_redirect = m.popup ? True : False;
    a.event_mask = kEvents;
    a.background_pixmap = None;
    const int width = m.rect.right - m.rect.left;
    const int height = m.rect.bottom - m.rect.top;
    x.id = XCreateWindow(m_display, m_root, m.rect.left, m.rect.top, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), 0, m_depth, InputOutput, m_visual,
                         CWOverrideRedirect | CWEventMask | CWBackPixmap, &a);
    x.rect = m.rect;
    x.popup = m.popup;
    if (!m.popup) {
        // A desktop's window manager places it where the screen has it and asks before closing.
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = m.rect.left;
        hints.y = m.rect.top;
        hints.width = width;
        hints.height = height;
        XSetWMNormalHints(m_display, x.id, &hints);
        Atom protocols[] = {m_deleteWindow};
        XSetWMProtocols(m_display, x.id, protocols, 1);
    }
    if (m.panel) {
        const Atom type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
        const Atom dock = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(m_display, x.id, type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dock), 1);
    }
    ZEQ_TRACE(kTag, "window %p shown as 0x%lx%s", static_cast<void*>(handle), x.id,
              m.popup ? " (override-redirect)" : "");
    XMapWindow(m_display, x.id);
    m_mirror.Invalidate(handle);
}

void X11Display::Update(HWND handle, MirroredWindow& m, XWindowState& x) {
    const RECT& r = m.rect;
    if (r.left != x.rect.left || r.top != x.rect.top || r.right != x.rect.right ||
        r.bottom != x.rect.bottom) {
        XMoveResizeWindow(m_display, x.id, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                          static_cast<unsigned>(r.bottom - r.top));
        if (r.right - r.left != x.rect.right - x.rect.left ||
            r.bottom - r.top != x.rect.bottom - x.rect.top) {
            m_mirror.Invalidate(handle);
        }
        x.rect = r;
    }
    if (!x.shaped || !(m.shape == x.shape)) {
        std::vector<XRectangle> rects;
        for (const RECT& s : m.shape.Rects()) {
            rects.push_back(XRectangle{static_cast<short>(s.left), static_cast<short>(s.top),
                                       static_cast<unsigned short>(s.right - s.left),
                                       static_cast<unsigned short>(s.bottom - s.top)});
        }
        XShapeCombineRectangles(m_display, x.id, ShapeBounding, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, YXBanded);
        x.shape = m.shape;
        x.shaped = true;
    }
    if (m.title != x.title) {
        XStoreName(m_display, x.id, m.title.c_str());  // Latin-1, near enough to the code page
        x.title = m.title;
    }
}

void X11Display::Put(MirroredWindow& m, const XWindowState& x) {
    const RECT d = m.dirty;
    if (d.right <= d.left || d.bottom <= d.top) {
        return;
    }
    const int width = m.rect.right - m.rect.left;
    const int height = m.rect.bottom - m.rect.top;
    XImage* image = XCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(m.pixels.data()),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                 width * 4);
    if (image) {
        XPutImage(m_display, x.id, DefaultGC(m_display, DefaultScreen(m_display)), image, d.left,
                  d.top, d.left, d.top, static_cast<unsigned>(d.right - d.left),
                  static_cast<unsigned>(d.bottom - d.top));
        image->data = nullptr;  // the mirror's pixels
        XDestroyImage(image);
    }
    m.dirty = RECT{};
}

void X11Display::Restack() {
    std::vector<std::pair<int, ::Window>> byOrder;
    for (const auto& [handle, x] : m_windows) {
        byOrder.emplace_back(m_mirror.Windows().at(handle).order, x.id);
    }
    std::sort(byOrder.begin(), byOrder.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<::Window> stack;
    for (const auto& entry : byOrder) {
        stack.push_back(entry.second);
    }
    if (stack != m_stack && !stack.empty()) {
        XRaiseWindow(m_display, stack.front());
        XRestackWindows(m_display, stack.data(), static_cast<int>(stack.size()));
    }
    m_stack = std::move(stack);
}

void X11Display::Focus() {
    const HWND foreground = GetForegroundWindow();
    if (foreground == m_focus) {
        return;
    }
    auto it = m_windows.find(foreground);
    if (it == m_windows.end()) {
        return;  // not on the display (yet)
    }
    m_focus = foreground;
    if (!it->second.popup) {
        XSetInputFocus(m_display, it->second.id, RevertToParent, CurrentTime);
    }
}

std::mutex& DisplayLock() {
    static std::mutex lock;
    return lock;
}
std::unique_ptr<X11Display>& TheDisplay() {
    static auto* display = new std::unique_ptr<X11Display>;  // ended by the exit handler
    return *display;
}

// The display's pixels must take the mirror's 0x00RRGGBB words as they are.
bool TakesOurPixels(::Display* display) {
    const int screen = DefaultScreen(display);
    const Visual* v = DefaultVisual(display, screen);
    if (DefaultDepth(display, screen) != 24 || v->red_mask != 0xFF0000 ||
        v->green_mask != 0xFF00 || v->blue_mask != 0xFF) {
        return false;
    }
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    bool found = false;
    for (int i = 0; i < count; ++i) {
        found = found || (formats[i].depth == 24 && formats[i].bits_per_pixel == 32);
    }
    XFree(formats);
    return found;
}

void EndAtExit() {
    DisconnectDisplay();
}

}  // namespace

bool ConnectDisplay(const std::string& name, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    std::unique_ptr<X11Display> lost;
    std::lock_guard lk(DisplayLock());
    if (TheDisplay() && !TheDisplay()->Lost()) {
        return true;
    }
    lost = std::move(TheDisplay());  // a connection that broke gives way to a new one
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXIoError);
    ::Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) {
        return fail("cannot open the X display " + std::string(XDisplayName(name.c_str())));
    }
    int eventBase = 0;
    int errorBase = 0;
    if (!XShapeQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        return fail("the X display has no shape extension");
    }
    if (!TakesOurPixels(display)) {
        XCloseDisplay(display);
        return fail("the X display shows no 24-bit true colour in 32-bit pixels");
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(display);
        return fail("no pipe for the display's thread");
    }
    static const bool registered = [] {
        DisplayMirror{}.Refresh();  // the window manager's state outlives the exit handler
        return std::atexit(EndAtExit) == 0;
    }();
    (void)registered;
    TheDisplay() = std::make_unique<X11Display>(display, wake);
    return true;
}

void DisconnectDisplay() {
    std::unique_ptr<X11Display> display;
    {
        std::lock_guard lk(DisplayLock());
        display = std::move(TheDisplay());
    }
}

bool DisplayConnected() {
    std::lock_guard lk(DisplayLock());
    return TheDisplay() && !TheDisplay()->Lost();
}

unsigned long DisplayWindowOf(HWND window) {
    std::lock_guard lk(DisplayLock());
    return TheDisplay() ? TheDisplay()->WindowOf(window) : 0;
}

void ConnectDisplayFromEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* display = std::getenv("DISPLAY");
        const char* screen = std::getenv("ZEQ_SCREEN");
        if (!display || !*display || (screen && std::string_view(screen) == "headless")) {
            return;
        }
        std::string error;
        if (!ConnectDisplay(display, &error)) {
            std::fprintf(stderr, "%s; the windows stay on the headless screen.\n", error.c_str());
        }
    });
}

}  // namespace zeq::ui
