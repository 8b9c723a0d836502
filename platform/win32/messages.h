#pragma once
// The system's message texts for Win32 error codes (FormatMessageA with
// FORMAT_MESSAGE_FROM_SYSTEM). The texts are English, whatever language is asked for among the
// neutral, default and English ones; each ends with CR LF.
#include <cstdarg>

#include "platform/win32/handles.h"

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 15100;

#define MAKELANGID(primary, sub) ((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary))
inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;

// Only FORMAT_MESSAGE_FROM_SYSTEM is offered (strings and modules: ERROR_INVALID_PARAMETER);
// the system texts hold no inserts. With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is an LPSTR*
// that receives a LocalAlloc block. The length without the NUL, or 0 with the error
// (ERROR_MR_MID_NOT_FOUND for a code without a text, ERROR_INSUFFICIENT_BUFFER).
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                            DWORD size, va_list* arguments);
