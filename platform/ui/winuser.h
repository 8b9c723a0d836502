#pragma once
// The window manager: window classes, windows with their parent, owner and child lists, window
// longs and subclassing, per-thread message queues with posted and sent messages, timers on the
// process clock, registered window messages that agree across the processes of a machine;
// window geometry and the non-client frame, painting, input from the mouse and the keyboard,
// focus and activation, hooks, icons and cursors, module resources, and the system's metrics.
// Windows and messages of other processes: winuser_across.h (included at the end).
//
// Threads: every thread that makes a window or asks for messages gets its own queue. A window
// belongs to the thread that created it; its procedure runs only on that thread. SendMessageA
// to a window of another thread queues the message for that thread and blocks the sender until
// the procedure has returned; the receiver handles sent messages whenever it asks for messages
// (GetMessageA, PeekMessageA, WaitMessage) or itself waits for the reply to a send, so a send
// reaches a thread in any message loop, however deeply nested. While it waits, the sender
// handles messages sent to it (unless SMTO_BLOCK), so two threads may send to each other.
//
// Retrieval order (GetMessageA, PeekMessageA): sent messages are handled first; then the oldest
// posted message that passes the filter; then the oldest input (mouse and keyboard); then WM_QUIT
// when PostQuitMessage asked for it; then WM_PAINT for a window that needs painting (parents
// before their children); then a WM_TIMER for a timer that has fallen due. WM_PAINT and WM_TIMER
// are made when they are asked for: however many periods pass, a timer has at most one WM_TIMER
// waiting, and a window gets WM_PAINT until its update region is validated.
//
// Handles: window handles are values of their own (never kernel handles, never 0); a handle of
// a destroyed window is not given to a new window until tens of thousands of other windows have
// been made.
//
// Text: names and titles are ANSI strings; class names, titles and registered message names
// compare ignoring case, as Windows upper-cases each character.
//
// Not yet: a thread that ends frees its windows without sending them WM_DESTROY; menus, dialogs,
// and windows of other processes (FindWindowA sees the windows of this process only).
#include "platform/ui/windef.h"
#include "platform/win32/dbt.h"
#include "platform/win32/handles.h"
#include "platform/win32/process.h"  // SW_HIDE, SW_SHOWNORMAL, SW_SHOW

// Window-manager error codes (winerror numbering).
inline constexpr DWORD ERROR_NO_MORE_USER_HANDLES = 1158;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_INVALID_HOOK_HANDLE = 1404;
inline constexpr DWORD ERROR_HOOK_NEEDS_HMOD = 1428;
inline constexpr DWORD ERROR_INVALID_HOOK_FILTER = 1426;
inline constexpr DWORD ERROR_INVALID_ICON_HANDLE = 1402;
inline constexpr DWORD ERROR_INVALID_CURSOR_HANDLE = 1401;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// ---------------------------------------------------------------------------------------------
// Messages
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCRBUTTONUP = 0x00A5;
inline constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
inline constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
inline constexpr UINT WM_NCMBUTTONUP = 0x00A8;
inline constexpr UINT WM_NCMBUTTONDBLCLK = 0x00A9;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSEFIRST = WM_MOUSEMOVE;
inline constexpr UINT WM_MOUSELAST = WM_MOUSEWHEEL;
inline constexpr UINT WM_KEYFIRST = WM_KEYDOWN;
inline constexpr UINT WM_KEYLAST = 0x0108;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_PRINT = 0x0317;
inline constexpr UINT WM_PRINTCLIENT = 0x0318;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = VOID(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // tick count (ms on the process clock) when it was posted or made
    POINT pt;
};
using LPMSG = MSG*;

// ---------------------------------------------------------------------------------------------
// Window classes
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_NOCLOSE = 0x0200;
inline constexpr UINT CS_SAVEBITS = 0x0800;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;
inline constexpr UINT CS_DROPSHADOW = 0x00020000;

// System colours given as class backgrounds, as (HBRUSH)(COLOR_x + 1).
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_INFOBK = 24;

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

// A class belongs to the module (hInstance) that registered it; windows of that module find
// it by name or by its atom. A CS_GLOBALCLASS class is found from every module. Extra bytes
// (class and window, 0..1024 of each) start zeroed.
ATOM WINAPI RegisterClassA(const WNDCLASSA* wc);
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc);
// Refused while a window of the class exists.
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);

inline constexpr int GCLP_MENUNAME = -8;
inline constexpr int GCLP_HBRBACKGROUND = -10;
inline constexpr int GCLP_HCURSOR = -12;
inline constexpr int GCLP_HICON = -14;
inline constexpr int GCLP_HMODULE = -16;
inline constexpr int GCL_CBWNDEXTRA = -18;
inline constexpr int GCL_CBCLSEXTRA = -20;
inline constexpr int GCLP_WNDPROC = -24;
inline constexpr int GCL_STYLE = -26;
inline constexpr int GCW_ATOM = -32;
inline constexpr int GCLP_HICONSM = -34;

// Reads what the window's class was registered with (negative indices above) or its extra
// bytes (index >= 0).
ULONG_PTR WINAPI GetClassLongPtrA(HWND window, int index);
// Replaces the class's icon (GCLP_HICON, GCLP_HICONSM) for every window of the class; the
// previous value, 0 for another index.
ULONG_PTR WINAPI SetClassLongPtrA(HWND window, int index, LONG_PTR value);

// System icons and cursors (LoadIconA / LoadCursorA with a null module; the same handle each
// time, never destroyed); with a module, its icon and cursor resources (winuser.h's resource
// section), made at the system's icon size and kept for the module (shared).
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
#define IDI_WINLOGO MAKEINTRESOURCEA(32517)
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_SIZENWSE MAKEINTRESOURCEA(32642)
#define IDC_SIZENESW MAKEINTRESOURCEA(32643)
#define IDC_SIZEWE MAKEINTRESOURCEA(32644)
#define IDC_SIZENS MAKEINTRESOURCEA(32645)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_NO MAKEINTRESOURCEA(32648)
#define IDC_HAND MAKEINTRESOURCEA(32649)

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);

// ---------------------------------------------------------------------------------------------
// Windows
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;  // WS_BORDER | WS_DLGFRAME
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

// Position and size left to the system: such a window is placed at 0, 0 with no size.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCTA = CREATESTRUCTA*;

// Calls the thread's WH_CBT hooks (HCBT_CREATEWND; non-zero refuses the window); sends
// WM_NCCREATE (FALSE: the window is freed and the call fails), WM_NCCALCSIZE and WM_CREATE (-1:
// the window is destroyed and the call fails), both with the CREATESTRUCTA as lParam; then
// WM_SIZE and WM_MOVE; then shows the window when WS_VISIBLE was asked for. WS_CHILD windows go
// into the parent's child list below their older siblings (menu is their id); any other window
// given a parent is owned by that window's top-level ancestor.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
inline HWND CreateWindowA(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu,
                           instance, param);
}

// Only the window's own thread may destroy it. The thread's WH_CBT hooks see HCBT_DESTROYWND
// (non-zero keeps the window). Owned windows go first; then WM_DESTROY to the
// window and down through its children (parent first), WM_NCDESTROY up through them (children
// first); then the handles are dead, the windows' timers killed, their posted messages dropped
// and messages still being sent to them answered with 0.
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI IsWindow(HWND window);

// The parent of a child window, else the owner.
HWND WINAPI GetParent(HWND window);
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;
HWND WINAPI GetWindow(HWND window, UINT command);
BOOL WINAPI IsChild(HWND parent, HWND window);

// Window longs. GWL_WNDPROC and GWL_USERDATA, the index names of the 32-bit interface, name the
// same longs.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_WNDPROC = GWLP_WNDPROC;
inline constexpr int GWL_USERDATA = GWLP_USERDATA;

// Index >= 0 reads the window's extra bytes (index + 8 must not pass the class's cbWndExtra).
// Setting GWLP_WNDPROC subclasses the window: the previous procedure comes back, to be called
// through CallWindowProcA.
LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index);
LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam,
                               LPARAM lParam);

// The default procedure: WM_NCCREATE takes the title from the CREATESTRUCTA, WM_CLOSE destroys
// the window, WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH keep the title. Frame: WM_NCCALCSIZE
// (the frame of the style), WM_NCHITTEST, WM_NCPAINT (border, caption, caption buttons),
// WM_NCACTIVATE. Painting: WM_PAINT validates, WM_ERASEBKGND fills with the class brush (1 when
// there is one), WM_PRINT draws the parts its flags ask for into the given DC (WM_PRINTCLIENT is
// the procedure's own), WM_SETREDRAW turns drawing off and on. Geometry: WM_WINDOWPOSCHANGED sends
// WM_MOVE and WM_SIZE. Input: WM_MOUSEACTIVATE and WM_SETCURSOR ask the parent first (a child),
// then activate and set the class cursor; WM_NCLBUTTONDOWN on the caption moves the window until
// the button goes up (WM_SYSCOMMAND SC_MOVE); WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE, SC_MINIMIZE,
// SC_MAXIMIZE and SC_RESTORE change the show state; a right button's release, Shift+F10 and the
// application key send WM_CONTEXTMENU (a child passes it to its parent); Alt+F4 closes; F10 or Alt
// alone, Alt with a letter and a press on the menu bar run the bar (SC_KEYMENU, SC_MOUSEMENU);
// WM_ACTIVATE gives the focus to the window. Everything else 0.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Through WM_SETTEXT and WM_GETTEXT, as for windows of the own process.
BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int size);
int WINAPI GetWindowTextLengthA(HWND window);

inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// Shows, hides, minimises (off the screen at -32000, -32000), maximises (the work area, the frame
// beyond it) or restores the window (to its size and place before), sending WM_SHOWWINDOW when
// the visibility changes and going through SetWindowPos; the commands that do not say NA,
// NOACTIVATE or MINNOACTIVE activate the window. Answers whether the window was visible before.
BOOL WINAPI ShowWindow(HWND window, int command);
// WS_VISIBLE on the window and on every ancestor.
BOOL WINAPI IsWindowVisible(HWND window);

// Top-level windows (parent null) or the children of a parent, in z-order, after the given one;
// class by name or atom, title, either null for any.
HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName);
HWND WINAPI FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName);

// ---------------------------------------------------------------------------------------------
// Messages and queues

// Queues the message for the window's thread (null window: the calling thread's queue). A queue
// holds at most 10000 posted messages (ERROR_NOT_ENOUGH_QUOTA beyond).
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// ERROR_INVALID_THREAD_ID when the thread has no queue (it never asked for messages or made a
// window).
BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
VOID WINAPI PostQuitMessage(int exitCode);

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;        // handle no sent messages while waiting
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;  // fail at once when the receiver is hung
// A thread is hung when it is not waiting for messages and has not asked for any for 5 seconds.
// Timeout and hang fail with ERROR_TIMEOUT; the receiver still handles the message later.
LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT flags, UINT timeout, PDWORD_PTR result);

// Window filter: null for every window of the thread and thread messages, a window for it and
// its descendants, (HWND)-1 for thread messages only. Message filter: first..last, 0..0 for all.
// GetMessageA answers 0 for WM_QUIT, -1 for a bad window filter.
BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;
BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMsg);
// Blocks until new input arrives (sent messages are handled on the way).
BOOL WINAPI WaitMessage();

// WM_KEYDOWN and WM_SYSKEYDOWN post WM_CHAR and WM_SYSCHAR for keys that make a character with
// the thread's key state (US keyboard layout). TRUE for any key message.
BOOL WINAPI TranslateMessage(const MSG* msg);
// Calls the procedure of the message's window, which must belong to the calling thread; a
// WM_TIMER with a timer procedure calls that procedure when it belongs to a live timer of the
// thread (a forged WM_TIMER never calls an address).
LRESULT WINAPI DispatchMessageA(const MSG* msg);

inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY;
inline constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
inline constexpr DWORD QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;

// Waits for the objects (as WaitForMultipleObjects, at most 63) or for input of the wake mask
// that is new since the thread last looked at its queue (GetMessageA, PeekMessageA, WaitMessage
// or this call): WAIT_OBJECT_0 + count for input. Sent messages not yet handled always count
// as new for QS_SENDMESSAGE.
DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                       DWORD milliseconds, DWORD wakeMask);

// ---------------------------------------------------------------------------------------------
// Timers on the process clock
inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// A timer of a window (which must belong to the calling thread) is named by (window, id) and
// setting it again restarts it; a timer without a window gets an id of its own (the id given
// only picks an existing thread timer to restart). Periods are clamped to USER_TIMER_MINIMUM ..
// USER_TIMER_MAXIMUM ms. With a procedure, the WM_TIMER carries it in lParam and
// DispatchMessageA calls it. Killing a timer (or destroying its window) ends it at once: no
// WM_TIMER of it is delivered afterwards.
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

// ---------------------------------------------------------------------------------------------
// Registered messages: one value in 0xC000..0xFFFF per name (case ignored, 1..255 characters) for
// all processes of the machine, kept as long as the machine.
UINT WINAPI RegisterWindowMessageA(LPCSTR name);

// ---------------------------------------------------------------------------------------------
// Device events (dbt.h): WM_DEVICECHANGE to a window, SERVICE_CONTROL_DEVICEEVENT to a service's
// handler (winsvc.h), on the process's device-event thread. The filter is a
// DEV_BROADCAST_DEVICEINTERFACE_A (arrival and removal of the class's interfaces) or a
// DEV_BROADCAST_HANDLE of a device (query-remove, query-remove failed, remove pending, remove
// complete). A window refuses a query-remove by answering BROADCAST_QUERY_DENY; a service's
// handler by answering anything but NO_ERROR. Interface names are ANSI.
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
inline constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x00000001;
HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY notification);

// ---------------------------------------------------------------------------------------------
// Geometry. Window rectangles are in screen coordinates (GetWindowRect); a child's position is
// given in its parent's client coordinates. The client area is what WM_NCCALCSIZE leaves of the
// window.
inline constexpr UINT SIZE_RESTORED = 0;
inline constexpr UINT SIZE_MINIMIZED = 1;
inline constexpr UINT SIZE_MAXIMIZED = 2;

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
// Set in the WINDOWPOS of WM_WINDOWPOSCHANGED when the client area kept its size or place.
inline constexpr UINT SWP_NOCLIENTSIZE = 0x0800;
inline constexpr UINT SWP_NOCLIENTMOVE = 0x1000;

#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))

struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};
using LPWINDOWPOS = WINDOWPOS*;

struct NCCALCSIZE_PARAMS {
    RECT rgrc[3];  // in: new window, old window, old client rectangle; out: rgrc[0] new client
    LPWINDOWPOS lppos;
};

// Sends WM_WINDOWPOSCHANGING (the procedure may change the WINDOWPOS), WM_NCCALCSIZE when the
// size or frame changes, applies place, size, z-order (HWND_TOP, HWND_BOTTOM, HWND_TOPMOST,
// HWND_NOTOPMOST or after a sibling) and visibility, activates a top-level window unless
// SWP_NOACTIVATE, repaints what was exposed, and sends WM_WINDOWPOSCHANGED.
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height,
                         UINT flags);
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
// (0, 0) to the client area's size.
BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
BOOL WINAPI ClientToScreen(HWND window, LPPOINT point);
BOOL WINAPI ScreenToClient(HWND window, LPPOINT point);
// From the client coordinates of one window (null: the screen) to another's; answers the shift,
// x in the low word and y in the high word.
int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
// The deepest visible, enabled window under a screen point whose window region holds it.
HWND WINAPI WindowFromPoint(POINT point);
BOOL WINAPI IsIconic(HWND window);
BOOL WINAPI IsZoomed(HWND window);

// The window's region, in window coordinates; the window owns it from then on (and deletes it
// when it gets another or dies). Null removes it.
int WINAPI SetWindowRgn(HWND window, HRGN region, BOOL redraw);
// A copy of the window's region into `region`; ERROR when it has none.
int WINAPI GetWindowRgn(HWND window, HRGN region);

// Hit-test codes of WM_NCHITTEST.
inline constexpr int HTERROR = -2;
inline constexpr int HTTRANSPARENT = -1;
inline constexpr int HTNOWHERE = 0;
inline constexpr int HTCLIENT = 1;
inline constexpr int HTCAPTION = 2;
inline constexpr int HTSYSMENU = 3;
inline constexpr int HTMENU = 5;
inline constexpr int HTMINBUTTON = 8;
inline constexpr int HTMAXBUTTON = 9;
inline constexpr int HTLEFT = 10;
inline constexpr int HTRIGHT = 11;
inline constexpr int HTTOP = 12;
inline constexpr int HTTOPLEFT = 13;
inline constexpr int HTTOPRIGHT = 14;
inline constexpr int HTBOTTOM = 15;
inline constexpr int HTBOTTOMLEFT = 16;
inline constexpr int HTBOTTOMRIGHT = 17;
inline constexpr int HTBORDER = 18;
inline constexpr int HTCLOSE = 20;

// ---------------------------------------------------------------------------------------------
// Painting. A window collects an update region (InvalidateRect, InvalidateRgn, RedrawWindow,
// and what showing, sizing and moving expose); the thread gets WM_PAINT for it when nothing else
// is waiting. BeginPaint sends WM_NCPAINT when the frame needs it and WM_ERASEBKGND when the
// background needs it, answers a DC clipped to the update region and validates it. Windows
// draw into the backing store of their top-level window; a window's DC is clipped to the window,
// its window region, its ancestors' client areas and, with WS_CLIPCHILDREN, less its visible
// children (WS_CLIPSIBLINGS: less its visible siblings above it).
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;  // TRUE: WM_ERASEBKGND did not erase, the window must
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint);
// A DC of the window's client area (null window: the screen, composed at the call), or of the
// whole window; released by ReleaseDC.
HDC WINAPI GetDC(HWND window);
HDC WINAPI GetWindowDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);

// Null rectangle or region: the whole client area. Children are included unless the window
// has WS_CLIPCHILDREN. Windows that are not visible collect nothing.
BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL WINAPI InvalidateRgn(HWND window, HRGN region, BOOL erase);
BOOL WINAPI ValidateRect(HWND window, const RECT* rect);
// Sends WM_PAINT at once to the window and its children that need painting.
BOOL WINAPI UpdateWindow(HWND window);

inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_VALIDATE = 0x0008;
inline constexpr UINT RDW_NOINTERNALPAINT = 0x0010;
inline constexpr UINT RDW_NOERASE = 0x0020;
inline constexpr UINT RDW_NOCHILDREN = 0x0040;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ERASENOW = 0x0200;
inline constexpr UINT RDW_FRAME = 0x0400;
inline constexpr UINT RDW_NOFRAME = 0x0800;
// The rectangle and region are in client coordinates; null window: every top-level window.
BOOL WINAPI RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);

// WM_PRINT flags.
inline constexpr LPARAM PRF_CHECKVISIBLE = 0x0001;
inline constexpr LPARAM PRF_NONCLIENT = 0x0002;
inline constexpr LPARAM PRF_CLIENT = 0x0004;
inline constexpr LPARAM PRF_ERASEBKGND = 0x0008;
inline constexpr LPARAM PRF_CHILDREN = 0x0010;
inline constexpr LPARAM PRF_OWNED = 0x0020;

// System colours.
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_DESKTOP = COLOR_BACKGROUND;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_3DFACE = COLOR_BTNFACE;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DHILIGHT = COLOR_BTNHIGHLIGHT;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_HOTLIGHT = 26;
inline constexpr int COLOR_GRADIENTACTIVECAPTION = 27;
inline constexpr int COLOR_GRADIENTINACTIVECAPTION = 28;
// The classic colour scheme.
DWORD WINAPI GetSysColor(int index);
// A brush of the system colour that is never deleted.
HBRUSH WINAPI GetSysColorBrush(int index);

// The brush may be a system colour given as (HBRUSH)(COLOR_x + 1).
int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Inverts every other pixel of the rectangle's one-pixel frame (a second call undoes it).
BOOL WINAPI DrawFocusRect(HDC dc, const RECT* rect);

inline constexpr UINT DT_TOP = 0x00000000;
inline constexpr UINT DT_LEFT = 0x00000000;
inline constexpr UINT DT_CENTER = 0x00000001;
inline constexpr UINT DT_RIGHT = 0x00000002;
inline constexpr UINT DT_VCENTER = 0x00000004;
inline constexpr UINT DT_BOTTOM = 0x00000008;
inline constexpr UINT DT_WORDBREAK = 0x00000010;
inline constexpr UINT DT_SINGLELINE = 0x00000020;
inline constexpr UINT DT_EXPANDTABS = 0x00000040;
inline constexpr UINT DT_TABSTOP = 0x00000080;
inline constexpr UINT DT_NOCLIP = 0x00000100;
inline constexpr UINT DT_EXTERNALLEADING = 0x00000200;
inline constexpr UINT DT_CALCRECT = 0x00000400;
inline constexpr UINT DT_NOPREFIX = 0x00000800;

struct DRAWTEXTPARAMS {
    UINT cbSize;
    int iTabLength;  // average character widths per tab stop (DT_TABSTOP)
    int iLeftMargin;
    int iRightMargin;
    UINT uiLengthDrawn;
};
using LPDRAWTEXTPARAMS = DRAWTEXTPARAMS*;

// Text (ANSI, length -1 for NUL-terminated) in the rectangle with the DC's font and colours.
// Lines break at CR LF, LF and CR (not with DT_SINGLELINE), and between words where a line would
// pass the rectangle's width with DT_WORDBREAK (a word wider than that stands alone). Tabs with
// DT_EXPANDTABS go to stops every 8 average character widths, or with DT_TABSTOP every given
// number: in DrawTextA the high byte of the format's low word (which is then no flags), in
// DrawTextExA the parameters' iTabLength. "&x" underlines x unless DT_NOPREFIX ("&&" is "&").
// DT_VCENTER and DT_BOTTOM work with DT_SINGLELINE. A line is the font's height, plus its
// external leading with DT_EXTERNALLEADING. The text is clipped to the rectangle unless
// DT_NOCLIP. DT_CALCRECT draws nothing and sets the rectangle's right and bottom to what the text
// takes. Answers the text's height (with DT_VCENTER or DT_BOTTOM: from the rectangle's top to the
// text's bottom), 0 on failure.
int WINAPI DrawTextA(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format);
int WINAPI DrawTextExA(HDC dc, LPSTR text, int length, LPRECT rect, UINT format,
                       LPDRAWTEXTPARAMS params);

inline constexpr UINT DFC_CAPTION = 1;
inline constexpr UINT DFCS_CAPTIONCLOSE = 0x0000;
inline constexpr UINT DFCS_CAPTIONMIN = 0x0001;
inline constexpr UINT DFCS_CAPTIONMAX = 0x0002;
inline constexpr UINT DFCS_CAPTIONRESTORE = 0x0003;
inline constexpr UINT DFCS_INACTIVE = 0x0100;
inline constexpr UINT DFCS_PUSHED = 0x0200;
inline constexpr UINT DFCS_HOT = 0x1000;
inline constexpr UINT DFCS_FLAT = 0x4000;
// Caption buttons (DFC_CAPTION) in the classic look: raised, sunken when pushed; flat without a
// frame, a thin raised one when hot and a thin sunken one when pushed. Other types: FALSE.
BOOL WINAPI DrawFrameControl(HDC dc, LPRECT rect, UINT type, UINT state);

// ---------------------------------------------------------------------------------------------
// Icons and cursors: a colour bitmap and a monochrome mask (a monochrome icon: one mask of twice
// the height, AND on top and XOR below). Drawn as dest AND mask, then XOR colour.
struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;

// AND bits: monochrome, rows padded to 16 bits; XOR bits: 1 bit (a monochrome icon) or 32 bits
// per pixel (BGRX), rows top first.
HICON WINAPI CreateIcon(HINSTANCE instance, int width, int height, BYTE planes, BYTE bitsPixel,
                        const BYTE* andBits, const BYTE* xorBits);
// Copies the bitmaps; the caller keeps its own.
HICON WINAPI CreateIconIndirect(PICONINFO info);
// Copies of the icon's bitmaps, which the caller deletes.
BOOL WINAPI GetIconInfo(HICON icon, PICONINFO info);
BOOL WINAPI DestroyIcon(HICON icon);

inline constexpr UINT DI_MASK = 0x0001;
inline constexpr UINT DI_IMAGE = 0x0002;
inline constexpr UINT DI_NORMAL = 0x0003;
inline constexpr UINT DI_DEFAULTSIZE = 0x0008;
// Width and height 0: the icon's size (the system's icon size with DI_DEFAULTSIZE). With a brush
// the rectangle is filled with it first. DI_MASK or DI_IMAGE alone copies that part.
BOOL WINAPI DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step,
                       HBRUSH background, UINT flags);

// The cursor the thread shows; answers the previous one. Nothing draws it on the headless screen.
HCURSOR WINAPI SetCursor(HCURSOR cursor);
HCURSOR WINAPI GetCursor();

// ---------------------------------------------------------------------------------------------
// Resources of modules. A module's resources lie in a folder beside its binary, named after the
// module with ".res" (the program "Kestrix" in bin/ has bin/Kestrix.res/): bitmap/<name>.bmp,
// icon/<name>.ico, cursor/<name>.cur, strings.txt (lines "<id> <text>", UTF-8, C escapes) and
// raw resources of other types in a folder of the type's name or number (rcdata/, toolbar/ for
// RT_TOOLBAR, 241/...) as <name>.bin (bytes) or <name>.hex (hexadecimal bytes, # comments). Names
// are decimal ids or names; a name "#123" is id 123. LoadLibraryExA with LOAD_LIBRARY_AS_DATAFILE
// opens another module's folder by its file name. A null module is the program.
#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCEA(12)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_TOOLBAR MAKEINTRESOURCEA(241)

// Bitmaps (the DIB: the file without its BITMAPFILEHEADER) and raw resources; icons, cursors
// and strings are reached through LoadIconA, LoadCursorA, LoadImageA and LoadStringA.
HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
// The data stays loaded as long as the process.
HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
LPVOID WINAPI LockResource(HGLOBAL data);
DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
BOOL WINAPI FreeResource(HGLOBAL data);

// The string into the buffer (cut to size - 1 characters), in the process's ANSI code page;
// answers its length, 0 when there is none (or size is 0).
int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;

inline constexpr UINT LR_DEFAULTCOLOR = 0x00000000;
inline constexpr UINT LR_LOADFROMFILE = 0x00000010;
inline constexpr UINT LR_LOADTRANSPARENT = 0x00000020;
inline constexpr UINT LR_DEFAULTSIZE = 0x00000040;
inline constexpr UINT LR_VGACOLOR = 0x00000080;
inline constexpr UINT LR_LOADMAP3DCOLORS = 0x00001000;
inline constexpr UINT LR_CREATEDIBSECTION = 0x00002000;
inline constexpr UINT LR_SHARED = 0x00008000;

// A bitmap, icon or cursor from the module's resources or, with LR_LOADFROMFILE, from a file (a
// Windows path; module ignored). Bitmaps are 32-bit colour whatever the depth of the file (a DIB
// section with LR_CREATEDIBSECTION). LR_LOADTRANSPARENT gives the colour-table entry of the first
// pixel the window colour (the 3D face colour with LR_LOADMAP3DCOLORS); LR_LOADMAP3DCOLORS maps
// the table's greys 128, 192 and 223 to the 3D shadow, face and light colours; both work on
// images with a colour table only, as on Windows. LR_VGACOLOR and LR_DEFAULTCOLOR change
// nothing. Icons and cursors: the size asked, or with LR_DEFAULTSIZE (or 0 without it: the
// image's own) the system's icon or cursor size; the file's image nearest to it, stretched when
// it differs.
HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height,
                         UINT flags);
HBITMAP WINAPI LoadBitmapA(HINSTANCE instance, LPCSTR name);

// ---------------------------------------------------------------------------------------------
// Input. The mouse and the keyboard of the machine's screen: events go to the window under the
// cursor (the capture window while there is one) and to the focus window, through the queue of
// its thread, which hit-tests (WM_NCHITTEST), activates on a click (WM_MOUSEACTIVATE), sets the
// cursor (WM_SETCURSOR), makes double clicks (CS_DBLCLKS windows; non-client double clicks for
// every window) and calls the WH_MOUSE and WH_KEYBOARD hooks when it takes the message.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr int WHEEL_DELTA = 120;
#define GET_WHEEL_DELTA_WPARAM(wp) ((short)HIWORD(wp))

inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_MBUTTON = 0x04;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_APPS = 0x5D;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F4 = 0x73;
inline constexpr int VK_F10 = 0x79;
inline constexpr int VK_F2 = 0x71;
inline constexpr int VK_F3 = 0x72;
inline constexpr int VK_F5 = 0x74;
inline constexpr int VK_F6 = 0x75;
inline constexpr int VK_F7 = 0x76;
inline constexpr int VK_F8 = 0x77;
inline constexpr int VK_F9 = 0x78;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SUBTRACT = 0x6D;

// High bit: down; low bit: toggled. The state as of the input message the thread took last.
SHORT WINAPI GetKeyState(int key);
BOOL WINAPI GetCursorPos(LPPOINT point);
// Milliseconds between the clicks of a double click (500 unless set).
UINT WINAPI GetDoubleClickTime();
BOOL WINAPI SetDoubleClickTime(UINT milliseconds);

// The capture window gets every mouse message as a client message. SetCapture answers the
// previous capture window; WM_CAPTURECHANGED goes to the window that loses it.
HWND WINAPI SetCapture(HWND window);
BOOL WINAPI ReleaseCapture();
// The capture window when it belongs to the calling thread.
HWND WINAPI GetCapture();

inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr WPARAM WA_CLICKACTIVE = 2;
inline constexpr LRESULT MA_ACTIVATE = 1;
inline constexpr LRESULT MA_ACTIVATEANDEAT = 2;
inline constexpr LRESULT MA_NOACTIVATE = 3;
inline constexpr LRESULT MA_NOACTIVATEANDEAT = 4;

// Focus and activation belong to a thread: its active top-level window and its focus window (the
// active window or one of its descendants); the foreground window is the active window of the
// thread that was activated last. Activation sends WM_ACTIVATEAPP to the top-level windows of the
// threads that lose and gain it (when the thread changes), WM_NCACTIVATE and WM_ACTIVATE to the
// windows, and brings the new one to the top; the thread's WH_CBT hooks may refuse it
// (HCBT_ACTIVATE). SetFocus sends WM_KILLFOCUS and WM_SETFOCUS (WH_CBT: HCBT_SETFOCUS),
// activating the window's top-level window first; it fails for a disabled or minimised window.
HWND WINAPI SetFocus(HWND window);
HWND WINAPI GetFocus();
HWND WINAPI SetActiveWindow(HWND window);
HWND WINAPI GetActiveWindow();
BOOL WINAPI SetForegroundWindow(HWND window);
HWND WINAPI GetForegroundWindow();
// Sends WM_CANCELMODE to a window it disables (which loses the focus and the capture) and WM_ENABLE
// when the state changes; answers whether the window was disabled.
BOOL WINAPI EnableWindow(HWND window, BOOL enable);
BOOL WINAPI IsWindowEnabled(HWND window);

inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// ---------------------------------------------------------------------------------------------
// Hooks of a thread of this process (a thread id of 0, a hook of every thread, is refused with
// ERROR_HOOK_NEEDS_HMOD). The newest hook of a type is called first; CallNextHookEx calls the one
// installed before it.
inline constexpr int WH_MSGFILTER = -1;
inline constexpr int WH_KEYBOARD = 2;
inline constexpr int WH_MOUSE = 7;
inline constexpr int WH_CBT = 5;
inline constexpr int WH_CALLWNDPROCRET = 12;

inline constexpr int HC_ACTION = 0;
inline constexpr int HC_NOREMOVE = 3;

inline constexpr int HCBT_MOVESIZE = 0;
inline constexpr int HCBT_MINMAX = 1;
inline constexpr int HCBT_CREATEWND = 3;
inline constexpr int HCBT_DESTROYWND = 4;
inline constexpr int HCBT_ACTIVATE = 5;
inline constexpr int HCBT_SYSCOMMAND = 8;
inline constexpr int HCBT_SETFOCUS = 9;

inline constexpr int MSGF_DIALOGBOX = 0;
inline constexpr int MSGF_MESSAGEBOX = 1;
inline constexpr int MSGF_MENU = 2;

using HOOKPROC = LRESULT(CALLBACK*)(int code, WPARAM wParam, LPARAM lParam);

struct CBT_CREATEWNDA {
    CREATESTRUCTA* lpcs;
    HWND hwndInsertAfter;
};
struct CBTACTIVATESTRUCT {
    BOOL fMouse;
    HWND hWndActive;
};
struct MOUSEHOOKSTRUCT {
    POINT pt;
    HWND hwnd;
    UINT wHitTestCode;
    ULONG_PTR dwExtraInfo;
};
struct CWPRETSTRUCT {
    LRESULT lResult;
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
};

// WH_CBT: before a window is created (HCBT_CREATEWND, wParam the window, lParam CBT_CREATEWNDA)
// or destroyed (HCBT_DESTROYWND), activated (HCBT_ACTIVATE, CBTACTIVATESTRUCT), given the focus
// (HCBT_SETFOCUS, wParam the window, lParam the one losing it), minimised, maximised or restored
// (HCBT_MINMAX, lParam the show command), moved (HCBT_MOVESIZE) or sent a system command
// (HCBT_SYSCOMMAND); non-zero refuses. WH_MSGFILTER: the messages of modal loops (CallMsgFilterA).
// WH_KEYBOARD (wParam the key, lParam the key message's lParam) and WH_MOUSE (wParam the message,
// lParam MOUSEHOOKSTRUCT) when the thread takes an input message (HC_NOREMOVE when it only
// peeks); non-zero drops the message. WH_CALLWNDPROCRET: after the procedure of a sent message
// (lParam CWPRETSTRUCT).
HHOOK WINAPI SetWindowsHookExA(int type, HOOKPROC proc, HINSTANCE module, DWORD threadId);
BOOL WINAPI UnhookWindowsHookEx(HHOOK hook);
LRESULT WINAPI CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
// Runs the thread's WH_MSGFILTER hooks for a message of a modal loop; TRUE when one of them
// handled it.
BOOL WINAPI CallMsgFilterA(LPMSG msg, int code);

// ---------------------------------------------------------------------------------------------
// The system: metrics, parameters, monitors, beeps (zeq::ui::SetSystemMetric and its kin in
// system_tables.h set them).
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXVSCROLL = 2;
inline constexpr int SM_CYHSCROLL = 3;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXCURSOR = 13;
inline constexpr int SM_CYCURSOR = 14;
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CXSIZE = 30;
inline constexpr int SM_CYSIZE = 31;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXDOUBLECLK = 36;
inline constexpr int SM_CYDOUBLECLK = 37;
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
inline constexpr int SM_CYSMCAPTION = 51;
inline constexpr int SM_CXSMSIZE = 52;
inline constexpr int SM_CYSMSIZE = 53;
inline constexpr int SM_CXMINIMIZED = 57;
inline constexpr int SM_CYMINIMIZED = 58;
inline constexpr int SM_CXDRAG = 68;
inline constexpr int SM_CYDRAG = 69;
inline constexpr int SM_CMONITORS = 80;
inline constexpr int SM_REMOTESESSION = 0x1000;  // nonzero in a terminal-server session; never here
// 0 for an index the table does not know.
int WINAPI GetSystemMetrics(int index);

inline constexpr UINT SPI_GETWORKAREA = 0x0030;
inline constexpr UINT SPI_GETMOUSEHOVERWIDTH = 0x0062;
inline constexpr UINT SPI_GETMOUSEHOVERHEIGHT = 0x0064;
inline constexpr UINT SPI_GETMOUSEHOVERTIME = 0x0066;
inline constexpr UINT SPI_GETTOOLTIPANIMATION = 0x1016;
inline constexpr UINT SPI_GETTOOLTIPFADE = 0x1018;
// The GET actions above (RECT, UINT, BOOL); others fail with ERROR_INVALID_PARAMETER.
BOOL WINAPI SystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
struct MONITORINFOEXA : MONITORINFO {
    CHAR szDevice[32];
};
// One monitor: the screen.
HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags);
HMONITOR WINAPI MonitorFromWindow(HWND window, DWORD flags);
BOOL WINAPI GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
// Recorded (zeq::ui::Beeps), not played.
BOOL WINAPI MessageBeep(UINT type);

inline constexpr DWORD AW_HOR_POSITIVE = 0x00000001;
inline constexpr DWORD AW_HOR_NEGATIVE = 0x00000002;
inline constexpr DWORD AW_VER_POSITIVE = 0x00000004;
inline constexpr DWORD AW_VER_NEGATIVE = 0x00000008;
inline constexpr DWORD AW_CENTER = 0x00000010;
inline constexpr DWORD AW_HIDE = 0x00010000;
inline constexpr DWORD AW_ACTIVATE = 0x00020000;
inline constexpr DWORD AW_SLIDE = 0x00040000;
inline constexpr DWORD AW_BLEND = 0x00080000;
// Shows (activating with AW_ACTIVATE) or hides the window at once, without WM_SHOWWINDOW; fails
// for a window already in that state. Programs find it in "USER32.DLL" with GetProcAddress.
BOOL WINAPI AnimateWindow(HWND window, DWORD time, DWORD flags);

// ---------------------------------------------------------------------------------------------
// Dialogs (dialog.cpp, dialog_box.cpp, dialog_navigation.cpp). A dialog is a window of the class
// "#32770" (or of a class whose procedure is DefDlgProcA and whose window extra bytes are
// DLGWINDOWEXTRA) made from a template: a resource of type RT_DIALOG in the module's resource
// folder, dialog/<name>.dlg, in the text format of resources/README.md. Positions and sizes in a
// template are dialog units: a quarter of the dialog font's base width and an eighth of its base
// height. The base units are fixed for each point size of the font (6 x 13 pixels for 8 points on
// a 96-dpi screen, the classic values, so that layouts drawn against skins keep their pixels).
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_DELETEITEM = 0x002D;
inline constexpr UINT WM_VKEYTOITEM = 0x002E;
inline constexpr UINT WM_CHARTOITEM = 0x002F;
inline constexpr UINT WM_COMPAREITEM = 0x0039;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_NOTIFYFORMAT = 0x0055;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_ENTERIDLE = 0x0121;
inline constexpr UINT WM_UNINITMENUPOPUP = 0x0125;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;

// The header of every WM_NOTIFY (lParam); wParam is the control's id.
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
using LPNMHDR = NMHDR*;
static_assert(sizeof(NMHDR) == 24);

// WM_NOTIFYFORMAT: a control asks its parent (NF_QUERY) in which character set it wants
// notifications; DefWindowProcA answers NFR_ANSI.
inline constexpr LPARAM NF_QUERY = 3;
inline constexpr LPARAM NF_REQUERY = 4;
inline constexpr LRESULT NFR_ANSI = 1;
inline constexpr LRESULT NFR_UNICODE = 2;

// WM_HELP: F1 in a window (DefWindowProcA sends it to the window with the focus); DefWindowProcA
// passes it on to the parent of a child window, or to the owner of a top-level one.
inline constexpr int HELPINFO_WINDOW = 1;
inline constexpr int HELPINFO_MENUITEM = 2;
struct HELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    HANDLE hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
};
using LPHELPINFO = HELPINFO*;
static_assert(sizeof(HELPINFO) == 40);

// WM_DRAWITEM of owner-drawn controls, sent to the parent.
inline constexpr UINT ODT_MENU = 1;
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_CHECKED = 0x0008;
inline constexpr UINT ODS_FOCUS = 0x0010;
inline constexpr UINT ODS_DEFAULT = 0x0020;
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;
static_assert(sizeof(DRAWITEMSTRUCT) == 64);

inline constexpr DWORD DS_ABSALIGN = 0x01;
inline constexpr DWORD DS_SYSMODAL = 0x02;
inline constexpr DWORD DS_LOCALEDIT = 0x20;
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_NOIDLEMSG = 0x100;
inline constexpr DWORD DS_SETFOREGROUND = 0x200;
inline constexpr DWORD DS_3DLOOK = 0x0004;
inline constexpr DWORD DS_FIXEDSYS = 0x0008;
inline constexpr DWORD DS_NOFAILCREATE = 0x0010;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;
inline constexpr DWORD DS_CENTERMOUSE = 0x1000;
inline constexpr DWORD DS_CONTEXTHELP = 0x2000;
inline constexpr DWORD WS_GROUP = 0x00020000;    // the first control of a group
inline constexpr DWORD WS_TABSTOP = 0x00010000;  // Tab stops at the control
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_CONTEXTHELP = 0x00000400;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;  // Tab goes through its children
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDCLOSE = 8;
inline constexpr int IDHELP = 9;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

// The dialog's window extra bytes: the message result, the dialog procedure and a value for the
// program. The DWL_ names of the 32-bit interface name the same places.
inline constexpr int DLGWINDOWEXTRA = 48;
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = 8;
inline constexpr int DWLP_USER = 16;
inline constexpr int DWL_MSGRESULT = DWLP_MSGRESULT;
inline constexpr int DWL_DLGPROC = DWLP_DLGPROC;
inline constexpr int DWL_USER = DWLP_USER;

// WM_GETDLGCODE: what keys a control wants for itself (lParam: the MSG the dialog is asking about,
// or null).
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
inline constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
inline constexpr LRESULT DLGC_STATIC = 0x0100;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;

// The default push button: DM_GETDEFID answers MAKELONG(id, DC_HASDEFID) (IDOK when no button
// is the default).
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr WORD DC_HASDEFID = 0x534B;

using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

// The dialog procedure gets WM_INITDIALOG (lParam: `param`) once the controls exist; answering
// TRUE gives the focus to the first visible, enabled WS_TABSTOP control (an edit control's text is
// then selected), FALSE leaves the focus where the procedure put it. A procedure answers TRUE
// for a message it handled; for most messages the result the sender sees is then DWLP_MSGRESULT
// (WM_NOTIFY among them), for WM_CTLCOLOR*, WM_INITDIALOG, WM_COMPAREITEM, WM_VKEYTOITEM and
// WM_CHARTOITEM the procedure's answer itself. FALSE leaves the message to DefDlgProcA.
//
// DialogBoxParamA runs a modal loop: the owner is disabled for its length (by a send to the
// owner's thread when that is another one, so a dialog may run on any thread), the dialog is
// shown, and messages go through the WH_MSGFILTER hooks and IsDialogMessageA until EndDialog;
// then the owner is enabled again and the dialog destroyed. -1 when the template or a control of
// it cannot be made. A WM_QUIT ends the loop and is posted again.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                               DLGPROC dialogProc, LPARAM param);
inline INT_PTR DialogBoxA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc) {
    return DialogBoxParamA(instance, templateName, owner, proc, 0);
}
// A modeless dialog, shown when its template asks for WS_VISIBLE.
HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent,
                               DLGPROC dialogProc, LPARAM param);
inline HWND CreateDialogA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc) {
    return CreateDialogParamA(instance, templateName, parent, proc, 0);
}
// Ends the modal loop of the dialog with the result (the loop returns it once the procedure is
// back in the loop); FALSE for a window that is not a dialog.
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
LRESULT WINAPI DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Tab, Shift+Tab and the arrow keys move the focus (arrows within a WS_GROUP group), Enter clicks
// the focused push button or the default button (DM_GETDEFID; a disabled one beeps), Escape
// sends IDCANCEL; a control keeps the keys its WM_GETDLGCODE asks for. The thread's WH_MSGFILTER
// hooks see the message first (MSGF_DIALOGBOX) and may take it. TRUE when the message was the
// dialog's (also when it went to the control through DispatchMessageA).
BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg);
// The next (or previous) visible, enabled WS_TABSTOP control after `control` in z-order, with
// wrapping; children of WS_EX_CONTROLPARENT children take part. Null `control`: the first (last).
HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND WINAPI GetDlgItem(HWND dialog, int id);
int WINAPI GetDlgCtrlID(HWND control);
BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
UINT WINAPI GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam,
                                   LPARAM lParam);

// Every descendant of the window, depth first (a child, then its children, then its next
// sibling), as they were when the call began; the callback answers FALSE to stop.
using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);
BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);

// ---------------------------------------------------------------------------------------------
// The standard controls: window classes every program finds ("Button", "Static", "Edit",
// "ComboBox", "ListBox"). They draw in the font WM_SETFONT gave them (the system font until
// then), ask their parent for colours (WM_CTLCOLORBTN for push buttons, WM_CTLCOLORSTATIC for
// the other buttons, statics and read-only or disabled edits, WM_CTLCOLOREDIT, WM_CTLCOLORLISTBOX)
// and tell it of what the user did by WM_COMMAND (the control's id and the notification code,
// lParam the control).

// Buttons.
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_RADIOBUTTON = 0x0004;
inline constexpr DWORD BS_3STATE = 0x0005;
inline constexpr DWORD BS_AUTO3STATE = 0x0006;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
inline constexpr DWORD BS_OWNERDRAW = 0x000B;
inline constexpr DWORD BS_TYPEMASK = 0x000F;
inline constexpr DWORD BS_LEFTTEXT = 0x0020;
inline constexpr DWORD BS_ICON = 0x0040;
inline constexpr DWORD BS_BITMAP = 0x0080;
inline constexpr DWORD BS_LEFT = 0x0100;
inline constexpr DWORD BS_RIGHT = 0x0200;
inline constexpr DWORD BS_CENTER = 0x0300;
inline constexpr DWORD BS_TOP = 0x0400;
inline constexpr DWORD BS_BOTTOM = 0x0800;
inline constexpr DWORD BS_VCENTER = 0x0C00;
inline constexpr DWORD BS_PUSHLIKE = 0x1000;
inline constexpr DWORD BS_MULTILINE = 0x2000;
inline constexpr DWORD BS_NOTIFY = 0x4000;
inline constexpr DWORD BS_FLAT = 0x8000;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BM_GETIMAGE = 0x00F6;
inline constexpr UINT BM_SETIMAGE = 0x00F7;  // wParam IMAGE_BITMAP or IMAGE_ICON; answers the old
inline constexpr WPARAM BST_UNCHECKED = 0x0000;
inline constexpr WPARAM BST_CHECKED = 0x0001;
inline constexpr WPARAM BST_INDETERMINATE = 0x0002;
inline constexpr WPARAM BST_PUSHED = 0x0004;
inline constexpr WPARAM BST_FOCUS = 0x0008;
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD BN_DOUBLECLICKED = 5;
inline constexpr WORD BN_SETFOCUS = 6;
inline constexpr WORD BN_KILLFOCUS = 7;
BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check);
UINT WINAPI IsDlgButtonChecked(HWND dialog, int id);

// Statics.
inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_ICON = 0x0003;  // the text names an icon of the dialog's module
inline constexpr DWORD SS_BLACKRECT = 0x0004;
inline constexpr DWORD SS_GRAYRECT = 0x0005;
inline constexpr DWORD SS_WHITERECT = 0x0006;
inline constexpr DWORD SS_BLACKFRAME = 0x0007;
inline constexpr DWORD SS_GRAYFRAME = 0x0008;
inline constexpr DWORD SS_WHITEFRAME = 0x0009;
inline constexpr DWORD SS_SIMPLE = 0x000B;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
inline constexpr DWORD SS_OWNERDRAW = 0x000D;
inline constexpr DWORD SS_BITMAP = 0x000E;  // the text names a bitmap of the dialog's module
inline constexpr DWORD SS_ETCHEDHORZ = 0x0010;
inline constexpr DWORD SS_ETCHEDVERT = 0x0011;
inline constexpr DWORD SS_ETCHEDFRAME = 0x0012;
inline constexpr DWORD SS_TYPEMASK = 0x001F;
inline constexpr DWORD SS_NOPREFIX = 0x0080;
inline constexpr DWORD SS_NOTIFY = 0x0100;  // without it a static lets the mouse through
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;
inline constexpr DWORD SS_REALSIZEIMAGE = 0x0800;
inline constexpr DWORD SS_SUNKEN = 0x1000;
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr WORD STN_CLICKED = 0;
inline constexpr WORD STN_DBLCLK = 1;

// Edits. Text, caret and selection; no clipboard and no undo.
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_UPPERCASE = 0x0008;
inline constexpr DWORD ES_LOWERCASE = 0x0010;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_NOHIDESEL = 0x0100;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_GETRECT = 0x00B2;
inline constexpr UINT EM_SCROLLCARET = 0x00B7;
inline constexpr UINT EM_GETMODIFY = 0x00B8;
inline constexpr UINT EM_SETMODIFY = 0x00B9;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_LINEINDEX = 0x00BB;
inline constexpr UINT EM_LINELENGTH = 0x00C1;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_GETLINE = 0x00C4;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_LINEFROMCHAR = 0x00C9;
inline constexpr UINT EM_SETTABSTOPS = 0x00CB;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
inline constexpr WORD EN_UPDATE = 0x0400;
inline constexpr WORD EN_MAXTEXT = 0x0501;

// List boxes.
inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LBS_NOREDRAW = 0x0004;
inline constexpr DWORD LBS_MULTIPLESEL = 0x0008;
inline constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD LBS_HASSTRINGS = 0x0040;
inline constexpr DWORD LBS_USETABSTOPS = 0x0080;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
inline constexpr DWORD LBS_WANTKEYBOARDINPUT = 0x0400;
inline constexpr DWORD LBS_EXTENDEDSEL = 0x0800;
inline constexpr DWORD LBS_NOSEL = 0x4000;
inline constexpr DWORD LBS_STANDARD = LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETSEL = 0x0185;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETSEL = 0x0187;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_SELECTSTRING = 0x018C;
inline constexpr UINT LB_GETTOPINDEX = 0x018E;
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_GETSELCOUNT = 0x0190;
inline constexpr UINT LB_GETSELITEMS = 0x0191;
inline constexpr UINT LB_SETTOPINDEX = 0x0197;
inline constexpr UINT LB_GETITEMRECT = 0x0198;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_SETCARETINDEX = 0x019E;
inline constexpr UINT LB_GETCARETINDEX = 0x019F;
inline constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
inline constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
inline constexpr UINT LB_ITEMFROMPOINT = 0x01A9;
inline constexpr LRESULT LB_OKAY = 0;
inline constexpr LRESULT LB_ERR = -1;
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;
inline constexpr WORD LBN_SELCANCEL = 3;
inline constexpr WORD LBN_SETFOCUS = 4;
inline constexpr WORD LBN_KILLFOCUS = 5;

// Combo boxes: an edit (CBS_DROPDOWN) or a text of their own (CBS_DROPDOWNLIST) above a list
// that drops down.
inline constexpr DWORD CBS_SIMPLE = 0x0001;
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
inline constexpr DWORD CBS_SORT = 0x0100;
inline constexpr DWORD CBS_HASSTRINGS = 0x0200;
inline constexpr DWORD CBS_NOINTEGRALHEIGHT = 0x0400;
inline constexpr UINT CB_GETEDITSEL = 0x0140;
inline constexpr UINT CB_LIMITTEXT = 0x0141;
inline constexpr UINT CB_SETEDITSEL = 0x0142;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_GETDROPPEDCONTROLRECT = 0x0152;
inline constexpr UINT CB_GETITEMHEIGHT = 0x0154;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr LRESULT CB_OKAY = 0;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr WORD CBN_DBLCLK = 2;
inline constexpr WORD CBN_SETFOCUS = 3;
inline constexpr WORD CBN_KILLFOCUS = 4;
inline constexpr WORD CBN_EDITCHANGE = 5;
inline constexpr WORD CBN_EDITUPDATE = 6;
inline constexpr WORD CBN_DROPDOWN = 7;
inline constexpr WORD CBN_CLOSEUP = 8;
inline constexpr WORD CBN_SELENDOK = 9;
inline constexpr WORD CBN_SELENDCANCEL = 10;

// ---------------------------------------------------------------------------------------------
// Message boxes: a small #32770 dialog with the icon and the buttons of its type, centred on the
// screen, owned by `owner` (disabled while it is open) and modal like DialogBoxParamA. Enter
// presses the default button, Escape and the close box give IDCANCEL when the box has a Cancel
// button (IDOK for a box with only OK). Showing it sounds MessageBeep of its icon type. In the
// scripted modes (scripted_ui.h) no loop runs: the box window is made and destroyed (WH_CBT sees
// both) and the scripted answer comes back. A null caption is "Error".
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0x000000F0;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFMASK = 0x00000F00;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

inline constexpr UINT EWX_LOGOFF = 0x0;
inline constexpr UINT EWX_SHUTDOWN = 0x1;
inline constexpr UINT EWX_REBOOT = 0x2;
// EWX_REBOOT restarts the machine: its system host is asked, answers at once and then, unless a
// window refuses WM_QUERYENDSESSION, stops and starts again (the programs of the machine's Run key
// start afterwards as this process's user). The caller must have enabled the shutdown privilege
// (AdjustTokenPrivileges), which SYSTEM and the Administrators alone hold: else FALSE with
// ERROR_PRIVILEGE_NOT_HELD. A machine does not log off or shut down on a program's request
// (ERROR_NOT_SUPPORTED); no host serving the machine gives ERROR_NOT_READY.
BOOL WINAPI ExitWindowsEx(UINT flags, DWORD reason);

// ---------------------------------------------------------------------------------------------
// Menus (menu.cpp, popup_menu.cpp): menu handles are 32-bit values of a table of their own.
// Items are strings, separators or popups (submenus); an item is named by its command id
// (MF_BYCOMMAND, searched through the submenus too) or its position (MF_BYPOSITION).
inline constexpr UINT MF_INSERT = 0x00000000;
inline constexpr UINT MF_ENABLED = 0x00000000;
inline constexpr UINT MF_GRAYED = 0x00000001;
inline constexpr UINT MF_DISABLED = 0x00000002;
inline constexpr UINT MF_UNCHECKED = 0x00000000;
inline constexpr UINT MF_BITMAP = 0x00000004;
inline constexpr UINT MF_CHECKED = 0x00000008;
inline constexpr UINT MF_STRING = 0x00000000;
inline constexpr UINT MF_POPUP = 0x00000010;
inline constexpr UINT MF_MENUBARBREAK = 0x00000020;
inline constexpr UINT MF_MENUBREAK = 0x00000040;
inline constexpr UINT MF_HILITE = 0x00000080;
inline constexpr UINT MF_OWNERDRAW = 0x00000100;
inline constexpr UINT MF_BYCOMMAND = 0x00000000;
inline constexpr UINT MF_BYPOSITION = 0x00000400;
inline constexpr UINT MF_SEPARATOR = 0x00000800;
inline constexpr UINT MF_DEFAULT = 0x00001000;

HMENU WINAPI CreateMenu();
HMENU WINAPI CreatePopupMenu();
// Destroys the menu and its submenus.
BOOL WINAPI DestroyMenu(HMENU menu);
// `item` is the command id, or with MF_POPUP the submenu's handle. MF_BITMAP and MF_OWNERDRAW
// items are refused (ERROR_INVALID_PARAMETER).
BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text);
// The item's previous MF_CHECKED (or MF_GRAYED | MF_DISABLED) bits, -1 when there is none.
DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable);
// The one default item of the menu (-1: none); drawn in bold.
BOOL WINAPI SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
int WINAPI GetMenuItemCount(HMENU menu);
// The command of the item at the position; -1 for a submenu or no such item (0 for a separator).
UINT WINAPI GetMenuItemID(HMENU menu, int position);
HMENU WINAPI GetSubMenu(HMENU menu, int position);
// A menu resource (menu/<name>.mnu in the text format of resources/README.md).
HMENU WINAPI LoadMenuA(HINSTANCE instance, LPCSTR name);

// Accelerator tables: keys that become commands before a message is dispatched. A resource
// accel/<name>.acc holds one `key, command[, flags]` line per entry: the key a quoted character
// (matched against WM_CHAR) or, with FVIRTKEY, a virtual key by number or VK_ name (matched against
// WM_KEYDOWN and WM_SYSKEYDOWN with exactly the FSHIFT, FCONTROL and FALT modifiers held).
struct HACCEL__;
using HACCEL = HACCEL__*;
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FNOINVERT = 0x02;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;
struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
HACCEL WINAPI LoadAcceleratorsA(HINSTANCE instance, LPCSTR name);
HACCEL WINAPI CreateAcceleratorTableA(const ACCEL* entries, int count);
BOOL WINAPI DestroyAcceleratorTable(HACCEL table);
// The entries copied (up to count); with no buffer, the number of entries.
int WINAPI CopyAcceleratorTableA(HACCEL table, ACCEL* entries, int count);
// A key message that matches an entry is sent to the window as WM_COMMAND (high word 1, the
// command in the low word); TRUE then, and the caller does not dispatch the message. When the
// window's menu bar carries the command, its popup is initialised first (WM_INITMENU,
// WM_INITMENUPOPUP) and a greyed item sends nothing (the key is taken all the same).
int WINAPI TranslateAcceleratorA(HWND window, HACCEL table, LPMSG msg);

inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
struct TPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
};
using LPTPMPARAMS = TPMPARAMS*;
// The menu in a popup window at (x, y) (screen) on the calling thread, which runs the menu's
// loop: the mouse is captured, keys go to the menu (arrows, Enter, Escape, the mnemonic
// letters), submenus open on the mouse or the Right key; a click outside or Alt ends it. The owner
// hears WM_ENTERMENULOOP, WM_INITMENUPOPUP for each popup, WM_MENUSELECT and WM_EXITMENULOOP
// unless TPM_NONOTIFY. A chosen item's id is posted as WM_COMMAND to the owner after the menu has
// closed, or answered with TPM_RETURNCMD (0: nothing chosen). Without TPM_RIGHTBUTTON only the
// left button chooses. In the scripted modes (scripted_ui.h) the menu is recorded and the
// scripted choice taken instead.
BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                           const RECT* ignored);
BOOL WINAPI TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);

// Menu bars (menu_bar.cpp): a top-level window's menu (CreateWindowExA's menu, SetMenu) is a bar
// of its items below the caption, SM_CYMENU high, taken from the client area; the window destroys
// it when it is destroyed. A press on an item (WM_NCLBUTTONDOWN HTMENU: WM_SYSCOMMAND
// SC_MOUSEMENU), F10 or Alt pressed and released alone (SC_KEYMENU, lParam 0: the first item
// selected) and Alt with an item's mnemonic letter (WM_SYSCHAR: SC_KEYMENU, lParam the letter)
// run the bar's loop: WM_ENTERMENULOOP (wParam FALSE) and WM_INITMENU with the bar, then each
// item's popup in the popup menu loop under its item (WM_INITMENUPOPUP with the item's position);
// Left and Right, or the mouse on another item, go to the neighbouring popup; Escape goes back to
// the bar, a click outside ends it; WM_EXITMENULOOP, then the chosen command posted as WM_COMMAND.
// DrawMenuBar shows items changed since. A child window has no menu
// (ERROR_CHILD_WINDOW_NOMENU).
inline constexpr WPARAM SC_MOUSEMENU = 0xF090;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr UINT WM_INITMENU = 0x0116;
inline constexpr DWORD ERROR_CHILD_WINDOW_NOMENU = 1436;
BOOL WINAPI SetMenu(HWND window, HMENU menu);
HMENU WINAPI GetMenu(HWND window);
BOOL WINAPI DrawMenuBar(HWND window);

// MDI (mdi.cpp): a frame window holds a client of the class "MDICLIENT" (CLIENTCREATESTRUCT as
// its creation parameter), which holds the document windows. WM_MDICREATE makes one (the
// MDICREATESTRUCTA as its creation parameter, WS_EX_MDICHILD, ids from idFirstChild on) and
// activates it; a client without MDIS_ALLCHILDSTYLES gives every child caption, system menu,
// sizing border and both boxes. Activation tells the child losing it and the one gaining it
// WM_NCACTIVATE and WM_MDIACTIVATE (wParam the one losing, lParam the one gaining). A maximised
// child fills the client with its caption and borders outside it, and the child activated after
// it is maximised in its place. WM_MDITILE (MDITILE_VERTICAL: side by side, MDITILE_HORIZONTAL:
// one above the other, MDITILE_SKIPDISABLED) restores a maximised child first. The frame's
// procedure leaves what it does not handle to DefFrameProcA (the client fitted to the frame's
// client area, the focus to the active child, the window menu's ids), a child's to
// DefMDIChildProcA (WM_CLOSE destroys it through the client; maximise, restore and close of its
// system menu go through the client; a click activates it).
inline constexpr DWORD WS_EX_MDICHILD = 0x00000040;
inline constexpr DWORD MDIS_ALLCHILDSTYLES = 0x0001;
inline constexpr UINT WM_CHILDACTIVATE = 0x0022;
inline constexpr UINT WM_MDICREATE = 0x0220;
inline constexpr UINT WM_MDIDESTROY = 0x0221;
inline constexpr UINT WM_MDIACTIVATE = 0x0222;
inline constexpr UINT WM_MDIRESTORE = 0x0223;
inline constexpr UINT WM_MDINEXT = 0x0224;
inline constexpr UINT WM_MDIMAXIMIZE = 0x0225;
inline constexpr UINT WM_MDITILE = 0x0226;
inline constexpr UINT WM_MDIGETACTIVE = 0x0229;
// wParam the frame's new menu bar (null: unchanged); the previous bar is answered.
inline constexpr UINT WM_MDISETMENU = 0x0230;
inline constexpr UINT MDITILE_VERTICAL = 0x0000;
inline constexpr UINT MDITILE_HORIZONTAL = 0x0001;
inline constexpr UINT MDITILE_SKIPDISABLED = 0x0002;
struct CLIENTCREATESTRUCT {
    HMENU hWindowMenu;
    UINT idFirstChild;
};
struct MDICREATESTRUCTA {
    LPCSTR szClass;
    LPCSTR szTitle;
    HINSTANCE hOwner;
    int x;
    int y;
    int cx;
    int cy;
    DWORD style;
    LPARAM lParam;
};
using LPMDICREATESTRUCTA = MDICREATESTRUCTA*;
LRESULT WINAPI DefFrameProcA(HWND frame, HWND mdiClient, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI DefMDIChildProcA(HWND child, UINT message, WPARAM wParam, LPARAM lParam);

#include "platform/ui/winuser_across.h"
