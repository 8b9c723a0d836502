#pragma once
// Local memory: the blocks the system calls hand out for the caller to free with LocalFree
// (FormatMessageA's allocated text, SetEntriesInAclA's list, CryptProtectData's blob). Global
// memory: the blocks of data passed between components (drag and drop's data); the same blocks,
// fixed, whose handle is their address.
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

using HGLOBAL = HANDLE;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A block of `bytes` (moveable blocks are fixed); null and ERROR_NOT_ENOUGH_MEMORY.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's address (null and ERROR_INVALID_HANDLE for no block of GlobalAlloc); unlocking
// does nothing and answers FALSE, as for a block no longer locked.
LPVOID WINAPI GlobalLock(HGLOBAL block);
BOOL WINAPI GlobalUnlock(HGLOBAL block);
// The size asked for; 0 for no block.
SIZE_T WINAPI GlobalSize(HGLOBAL block);
HGLOBAL WINAPI GlobalFree(HGLOBAL block);
