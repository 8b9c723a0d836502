#pragma once
// The rich edit control of "RICHED32.DLL": its class "RICHEDIT" exists while that library is
// loaded (LoadLibraryA("RICHED32.DLL") registers it, the last FreeLibrary removes it). It shows
// plain text in runs of character formats (face, size, colour, bold, italic, underline) on a
// background colour, with tab stops, word wrap in a multi-line control and a scroll bar; it is
// for reading: the user selects nothing and types nothing.
#include "platform/ui/winuser.h"

inline constexpr char RICHEDIT_CLASSA[] = "RICHEDIT";

struct CHARRANGE {
    LONG cpMin;
    LONG cpMax;  // -1: to the end
};

inline constexpr DWORD CFM_BOLD = 0x00000001;
inline constexpr DWORD CFM_ITALIC = 0x00000002;
inline constexpr DWORD CFM_UNDERLINE = 0x00000004;
inline constexpr DWORD CFM_STRIKEOUT = 0x00000008;
inline constexpr DWORD CFM_PROTECTED = 0x00000010;
inline constexpr DWORD CFM_CHARSET = 0x08000000;
inline constexpr DWORD CFM_OFFSET = 0x10000000;
inline constexpr DWORD CFM_FACE = 0x20000000;
inline constexpr DWORD CFM_COLOR = 0x40000000;
inline constexpr DWORD CFM_SIZE = 0x80000000;
inline constexpr DWORD CFE_BOLD = 0x00000001;
inline constexpr DWORD CFE_ITALIC = 0x00000002;
inline constexpr DWORD CFE_UNDERLINE = 0x00000004;
inline constexpr DWORD CFE_STRIKEOUT = 0x00000008;
inline constexpr DWORD CFE_AUTOCOLOR = 0x40000000;  // the window text colour

// yHeight is in twips (1/20 point).
struct CHARFORMATA {
    UINT cbSize;
    DWORD dwMask;
    DWORD dwEffects;
    LONG yHeight;
    LONG yOffset;
    COLORREF crTextColor;
    BYTE bCharSet;
    BYTE bPitchAndFamily;
    char szFaceName[32];
};
static_assert(sizeof(CHARFORMATA) == 60);

struct FINDTEXTEXA {
    CHARRANGE chrg;
    LPCSTR lpstrText;
    CHARRANGE chrgText;  // where the text was found
};
static_assert(sizeof(FINDTEXTEXA) == 24);

inline constexpr WPARAM SCF_DEFAULT = 0x0000;
inline constexpr WPARAM SCF_SELECTION = 0x0001;
inline constexpr WPARAM SCF_ALL = 0x0004;
inline constexpr WPARAM FR_DOWN = 0x00000001;
inline constexpr WPARAM FR_WHOLEWORD = 0x00000002;
inline constexpr WPARAM FR_MATCHCASE = 0x00000004;

inline constexpr UINT EM_EXGETSEL = WM_USER + 52;
inline constexpr UINT EM_EXSETSEL = WM_USER + 55;
// wParam SCF_SELECTION or SCF_DEFAULT; answers the mask of the attributes that hold for all of
// the selection.
inline constexpr UINT EM_GETCHARFORMAT = WM_USER + 58;
// wParam non-zero: the system's window colour; else lParam the colour. Answers the old colour.
inline constexpr UINT EM_SETBKGNDCOLOR = WM_USER + 67;
inline constexpr UINT EM_SETCHARFORMAT = WM_USER + 68;
// The first position of the text from chrg.cpMin (down to chrg.cpMax with FR_DOWN), -1 if none.
inline constexpr UINT EM_FINDTEXTEX = WM_USER + 79;
