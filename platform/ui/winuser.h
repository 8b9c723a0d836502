#pragma once
// The window manager: window classes, windows with their parent, owner and child lists, window
// longs and subclassing, per-thread message queues with posted and sent messages, timers on the
// process clock, and registered window messages that agree across the processes of a machine.
// Drawing, input, dialogs and messages between processes are not here yet.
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
// posted message that passes the filter; then WM_QUIT when PostQuitMessage asked for it; then a
// WM_TIMER for a timer that has fallen due. WM_TIMER is made when it is asked for: however many
// periods pass, a timer has at most one WM_TIMER waiting.
//
// Handles: window handles are values of their own (never kernel handles, never 0); a handle of
// a destroyed window is not given to a new window until tens of thousands of other windows have
// been made.
//
// Text: names and titles are ANSI strings; class names, titles and registered message names
// compare ignoring case, as Windows upper-cases each character.
//
// Not yet: a thread that ends frees its windows without sending them WM_DESTROY; WM_SIZE and
// WM_MOVE (which need the frame metrics of drawing), WM_PAINT, input, menus, and windows of other
// processes (FindWindowA sees the windows of this process only).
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
inline constexpr DWORD ERROR_TIMEOUT = 1460;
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
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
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

// System icons and cursors (LoadIconA / LoadCursorA with a null module). Resources of modules
// come with the resource loader.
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
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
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

// Sends WM_NCCREATE (FALSE: the window is freed and the call fails) and WM_CREATE (-1: the
// window is destroyed and the call fails), both with the CREATESTRUCTA as lParam; then shows
// the window when WS_VISIBLE was asked for. WS_CHILD windows go into the parent's child list
// below their older siblings (menu is their id); any other window given a parent is owned by
// that window's top-level ancestor.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
inline HWND CreateWindowA(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu,
                           instance, param);
}

// Only the window's own thread may destroy it. Owned windows go first; then WM_DESTROY to the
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
// the window, WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH keep the title; everything else 0.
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

// Sets WS_VISIBLE, WS_MINIMIZE and WS_MAXIMIZE by the command, sending WM_SHOWWINDOW when the
// visibility changes; answers whether the window was visible before.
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

// Key translation arrives with keyboard input; until then no message is translated.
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
