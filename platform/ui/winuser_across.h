#pragma once
// Windows of other processes (winuser.h includes this). Every process of a machine that makes a
// window takes a slot of the machine (1..255) for as long as it lives; its window handles carry
// the slot, so a handle names one window of the whole machine and can travel to other processes
// in a message. The top-level windows of a machine form its directory: each process answers for
// its own (class, title, process, thread, owner), so FindWindowA, FindWindowExA with no parent,
// EnumWindows and GetLastActivePopup see the windows of every process, this process's first.
//
// Messages to a window of another process carry no pointer: registered messages, WM_NULL,
// WM_CLOSE, WM_COMMAND, WM_SYSCOMMAND, WM_QUERYENDSESSION, WM_ENDSESSION and WM_POWERBROADCAST;
// WM_COPYDATA's block (COPYDATASTRUCT) is copied into the receiver, which sees it only while its
// procedure runs. Any other message, the WM_USER and WM_APP ranges included (their messages often
// carry pointers), fails with ERROR_MESSAGE_SYNC_ONLY. A send waits for the other process's answer at most its time-out
// (SendMessageTimeoutA: SMTO_ABORTIFHUNG fails at once when the receiving thread is hung);
// while it waits without SMTO_BLOCK the sender handles messages sent to it. A process that ends
// answers its pending sends with 0 and failure.
//
// IsWindow, IsIconic, ShowWindow, SetForegroundWindow, GetLastActivePopup,
// GetWindowThreadProcessId and GetWindowLongPtrA (DWLP_USER, GWL_STYLE, GWL_EXSTYLE, GWLP_ID: no
// index that may hold an address) act on windows of other processes too.
//
// Windows of service processes (a program that started its service control dispatcher) are found
// and reached only by SYSTEM and the machine's Administrators: for anybody else they are not
// there.
#include "platform/ui/windef.h"

inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;

inline constexpr WPARAM PBT_APMQUERYSUSPEND = 0x0000;
inline constexpr WPARAM PBT_APMQUERYSUSPENDFAILED = 0x0002;
inline constexpr WPARAM PBT_APMSUSPEND = 0x0004;
inline constexpr WPARAM PBT_APMRESUMECRITICAL = 0x0006;
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr WPARAM PBT_APMRESUMESTANDBY = 0x0008;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;
inline constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);

// Every top-level window of the machine (PostMessageA, SendMessageA, SendMessageTimeoutA).
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF)))

struct COPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;


// The top-level windows of the machine, this process's in z-order first, until the procedure
// answers FALSE.
BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// The owned popup of the window that was active last (the window itself when none was).
HWND WINAPI GetLastActivePopup(HWND window);
// The window's thread, and its process through `processId`; 0 for no window.
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);
inline constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;
