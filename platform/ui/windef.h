#pragma once
// The types the window manager and the drawing interfaces share: window, module and drawing
// object handles, message parameters, points and rectangles.
#include "platform/base/wintypes.h"
#include "platform/win32/dll.h"  // HINSTANCE, HMODULE, MAKEINTRESOURCEA

#define CALLBACK

using UINT_PTR = uintptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using PDWORD_PTR = DWORD_PTR*;
using ATOM = WORD;
using COLORREF = DWORD;

// Handles are distinct pointer types, so that a window handle cannot be passed where a brush
// is expected. None of them points at anything the caller may read.
struct HWND__;
using HWND = HWND__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HMENU__;
using HMENU = HMENU__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
using HGDIOBJ = void*;

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;

// Integer resource names and atoms travel in string pointers: values below 0x10000.
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
#define MAKEINTATOM(i) MAKEINTRESOURCEA(i)

// Take integers and pointers alike (an atom or resource id in a string pointer).
#define LOWORD(l) ((WORD)((DWORD_PTR)(l)&0xFFFF))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xFFFF))
