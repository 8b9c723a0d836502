#pragma once
// Code pages and the character calls: MultiByteToWideChar and WideCharToMultiByte for the ANSI
// code page, UTF-8, 1252 and 1250; case and character classes of ANSI text; and the multibyte
// string functions of the C runtime (the ANSI code pages here are single-byte, so a character
// is a byte).
#include "platform/win32/handles.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;  // the thread's ANSI code page: the process's, as threads keep no locale
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// CP_UTF8: ill-formed input becomes U+FFFD, never an error. -1 as a length takes the text with
// its NUL. A destination size of 0 asks for the size; a destination too small fails with
// ERROR_INSUFFICIENT_BUFFER.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                               LPWSTR wideChar, int wideCharLength);
// Characters the code page lacks become the default character ('?' unless given) and set
// *usedDefaultChar; for CP_UTF8 both must be null.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int wideCharLength, LPSTR multiByte,
                               int multiByteLength, LPCSTR defaultChar, BOOL* usedDefaultChar);
UINT WINAPI GetACP();

// A pointer converts the NUL-terminated text in place and returns it; a value below 0x10000
// converts that one character and returns it in the low byte.
LPSTR WINAPI CharUpperA(LPSTR text);
LPSTR WINAPI CharLowerA(LPSTR text);
DWORD WINAPI CharUpperBuffA(LPSTR text, DWORD length);
DWORD WINAPI CharLowerBuffA(LPSTR text, DWORD length);
BOOL WINAPI IsCharAlphaA(CHAR ch);
BOOL WINAPI IsCharAlphaNumericA(CHAR ch);
BOOL WINAPI IsCharUpperA(CHAR ch);
BOOL WINAPI IsCharLowerA(CHAR ch);
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);

extern "C" {
int _mbscmp(const unsigned char* a, const unsigned char* b);
int _mbsicmp(const unsigned char* a, const unsigned char* b);
unsigned char* _mbsstr(const unsigned char* text, const unsigned char* what);
unsigned char* _mbsupr(unsigned char* text);
unsigned char* _mbslwr(unsigned char* text);
// Copies at most count bytes, never ending inside a character; pads with NULs like strncpy.
unsigned char* _mbsnbcpy(unsigned char* dest, const unsigned char* source, size_t count);
int _ismbcdigit(unsigned int ch);
int _ismbcalnum(unsigned int ch);
int _ismbcalpha(unsigned int ch);
}
