// uidemo: a dialog-like window with the standard controls and a shaped, skinned window, shown on
// an X display until a time runs out or the window is closed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ui/commctrl.h"
#include "platform/ui/display.h"
#include "platform/ui/tray.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {

constexpr const char* kSynopsis =
    "usage: uidemo [--display NAME] [--seconds N]\n"
    "       uidemo --help\n";
constexpr const char* kDetails =
    "Shows a window with the standard controls, a shaped, skinned window and an icon in the\n"
    "taskbar on an X display, prints \"shown on NAME\" once the windows are there, and ends when\n"
    "the time runs out or the window is closed.\n"
    "  --display NAME  the X display (default: $DISPLAY)\n"
    "  --seconds N     how long the windows stay, 1 to 3600 (default 60)\n"
    "  --help          this text\n"
    "Exit status: 0 when the windows were shown, 1 when there is no display to show them on,\n"
    "2 for a usage error.\n";

constexpr unsigned kMaxSeconds = 3600;
constexpr UINT_PTR kEndTimer = 1;
constexpr UINT_PTR kShownTimer = 2;
constexpr UINT kShownPollMs = 50;
// Once both windows are X windows, the time their first pixels take to reach the display.
constexpr int kSettlePolls = 10;
constexpr SIZE kSkin{220, 140};

struct Options {
    std::string display;
    unsigned seconds = 60;
};

bool ParseOptions(int argc, char** argv, Options& options, bool& help, std::string& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            help = true;
        } else if (arg == "--display" && i + 1 < argc) {
            options.display = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            const std::string text = argv[++i];
            char* end = nullptr;
            const unsigned long seconds = std::strtoul(text.c_str(), &end, 10);
            if (text.empty() || text[0] == '-' || *end != '\0' || seconds < 1 ||
                seconds > kMaxSeconds) {
                problem = "--seconds takes a number from 1 to 3600, not \"" + text + "\"";
                return false;
            }
            options.seconds = static_cast<unsigned>(seconds);
        } else if (arg == "--display" || arg == "--seconds") {
            problem = arg + " needs a value";
            return false;
        } else {
            problem = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

struct Demo {
    HWND main = nullptr;
    HWND skin = nullptr;
    std::string display;
    int settled = 0;
};
Demo g_demo;

void Child(HWND parent, const char* cls, const char* text, DWORD style, int x, int y, int w,
           int h, int id) {
    CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

void AddControls(HWND w) {
    Child(w, "Button", "Headset", BS_GROUPBOX, 10, 8, 330, 150, 100);
    Child(w, "Static", "Name:", SS_LEFT, 24, 34, 90, 18, 101);
    Child(w, "Edit", "Zeq Headset 1", WS_BORDER | ES_AUTOHSCROLL, 120, 30, 200, 22, 102);
    Child(w, "Button", "Remember the device", BS_AUTOCHECKBOX, 24, 62, 200, 20, 103);
    CheckDlgButton(w, 103, BST_CHECKED);
    HWND list = CreateWindowExA(0, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 24, 90, 296,
                                60, w, reinterpret_cast<HMENU>(static_cast<INT_PTR>(104)), nullptr,
                                nullptr);
    for (const char* item : {"Audio gateway", "Object push", "Serial port"}) {
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    SendMessageA(list, LB_SETCURSEL, 1, 0);
    HWND progress = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 10, 168, 330,
                                    16, w, reinterpret_cast<HMENU>(static_cast<INT_PTR>(105)),
                                    nullptr, nullptr);
    SendMessageA(progress, PBM_SETPOS, 60, 0);
    Child(w, "Button", "Connect", BS_DEFPUSHBUTTON, 160, 196, 86, 26, IDOK);
    Child(w, "Button", "Close", BS_PUSHBUTTON, 254, 196, 86, 26, IDCANCEL);
}

LRESULT CALLBACK MainProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wp) == IDCANCEL) {
                DestroyWindow(w);
            }
            return 0;
        case WM_TIMER:
            if (wp == kEndTimer) {
                DestroyWindow(w);
            } else if (wp == kShownTimer && zeq::ui::DisplayWindowOf(g_demo.main) &&
                       zeq::ui::DisplayWindowOf(g_demo.skin) && ++g_demo.settled == kSettlePolls) {
                KillTimer(w, kShownTimer);
                std::printf("shown on %s\n", g_demo.display.c_str());
                std::fflush(stdout);
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(w, message, wp, lp);
    }
}

LRESULT CALLBACK SkinProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    if (message != WM_PAINT) {
        return DefWindowProcA(w, message, wp, lp);
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    HBRUSH body = CreateSolidBrush(RGB(40, 70, 120));
    HBRUSH band = CreateSolidBrush(RGB(90, 130, 190));
    HBRUSH panel = CreateSolidBrush(RGB(230, 236, 245));
    const RECT all{0, 0, kSkin.cx, kSkin.cy};
    const RECT title{12, 10, kSkin.cx - 12, 34};
    const RECT status{12, 44, kSkin.cx - 12, 90};
    FillRect(dc, &all, body);
    FillRect(dc, &title, band);
    FillRect(dc, &status, panel);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    RECT titleText = title;
    DrawTextA(dc, "Zeq Skin", -1, &titleText, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    SetTextColor(dc, RGB(20, 30, 60));
    RECT statusText{status.left + 8, status.top + 6, status.right - 8, status.bottom - 6};
    DrawTextA(dc, "Headset: connected", -1, &statusText, DT_WORDBREAK);
    DeleteObject(body);
    DeleteObject(band);
    DeleteObject(panel);
    EndPaint(w, &ps);
    return 0;
}

void AddTrayIcon(HWND owner) {
    NOTIFYICONDATAA icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = owner;
    icon.uID = 1;
    icon.uFlags = NIF_ICON | NIF_TIP;
    icon.hIcon = LoadIconA(nullptr, IDI_ASTERISK);
    std::strcpy(icon.szTip, "Zeq demo");
    Shell_NotifyIconA(NIM_ADD, &icon);
}

bool MakeWindows() {
    WNDCLASSA c{};
    c.lpfnWndProc = MainProc;
    c.lpszClassName = "ZeqUiDemo";
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    RegisterClassA(&c);
    c.lpfnWndProc = SkinProc;
    c.lpszClassName = "ZeqUiDemoSkin";
    c.hbrBackground = nullptr;
    RegisterClassA(&c);
    g_demo.main = CreateWindowExA(0, "ZeqUiDemo", "Zeq demo", WS_OVERLAPPED | WS_CAPTION |
                                  WS_SYSMENU | WS_MINIMIZEBOX, 40, 40, 360, 270, nullptr, nullptr,
                                  nullptr, nullptr);
    g_demo.skin = CreateWindowExA(0, "ZeqUiDemoSkin", "Zeq skin", WS_POPUP, 440, 60, kSkin.cx,
                                  kSkin.cy, nullptr, nullptr, nullptr, nullptr);
    if (!g_demo.main || !g_demo.skin) {
        return false;
    }
    AddControls(g_demo.main);
    AddTrayIcon(g_demo.main);
    SetWindowRgn(g_demo.skin, CreateRoundRectRgn(0, 0, kSkin.cx, kSkin.cy, 40, 40), FALSE);
    ShowWindow(g_demo.skin, SW_SHOWNOACTIVATE);
    ShowWindow(g_demo.main, SW_SHOW);
    UpdateWindow(g_demo.skin);
    UpdateWindow(g_demo.main);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    std::string problem;
    if (!ParseOptions(argc, argv, options, help, problem)) {
        std::fprintf(stderr, "uidemo: %s\n%s", problem.c_str(), kSynopsis);
        return 2;
    }
    if (help) {
        std::printf("%s%s", kSynopsis, kDetails);
        return 0;
    }
    const char* environment = std::getenv("DISPLAY");
    g_demo.display = !options.display.empty() ? options.display : environment ? environment : "";
    if (g_demo.display.empty()) {
        std::fprintf(stderr, "uidemo: no X display: give --display or set DISPLAY\n");
        return 1;
    }
    std::string error;
    if (!zeq::ui::ConnectDisplay(g_demo.display, &error)) {
        std::fprintf(stderr, "uidemo: %s\n", error.c_str());
        return 1;
    }
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    if (!MakeWindows()) {
        std::fprintf(stderr, "uidemo: the windows could not be made\n");
        return 1;
    }
    SetTimer(g_demo.main, kEndTimer, options.seconds * 1000, nullptr);
    SetTimer(g_demo.main, kShownTimer, kShownPollMs, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    DestroyWindow(g_demo.skin);
    zeq::ui::DisconnectDisplay();
    return 0;
}
