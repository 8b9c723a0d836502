#pragma once
// Local memory: the blocks the system calls hand out for the caller to free with LocalFree
// (FormatMessageA's allocated text, SetEntriesInAclA's list, CryptProtectData's blob).
#include "platform/win32/handles.h"

using HLOCAL = HANDLE;

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// A fixed block of `bytes` (moveable blocks are fixed here); null and ERROR_NOT_ENOUGH_MEMORY
// when there is no memory.
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
// Null on success (also for null); the block back when it is no block of LocalAlloc.
HLOCAL WINAPI LocalFree(HLOCAL block);
