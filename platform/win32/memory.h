#pragma once
// Local memory: the blocks the system calls hand out for the caller to free with LocalFree
// (FormatMessageA's allocated text, SetEntriesInAclA's list, CryptProtectData's blob). Global
// memory: the blocks of data passed between components (drag and drop's data); the same blocks,
// fixed, whose handle is their address. Virtual memory: large regions of whole pages.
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

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD MEM_COMMIT = 0x1000;
inline constexpr DWORD MEM_RESERVE = 0x2000;
inline constexpr DWORD MEM_RELEASE = 0x8000;

// A new region of `bytes` rounded up to whole pages, reserved and committed at once (MEM_COMMIT,
// with or without MEM_RESERVE), zero-filled, PAGE_READWRITE or PAGE_READONLY. A region of 2 MiB
// or more starts on a 2 MiB boundary and may be backed with huge pages. Placing a region at a
// given address is not done: ERROR_INVALID_ADDRESS; other types, protections or 0 bytes:
// ERROR_INVALID_PARAMETER; no memory: ERROR_NOT_ENOUGH_MEMORY.
LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD allocationType, DWORD protect);
// Releases a whole region (MEM_RELEASE with 0 bytes; otherwise ERROR_INVALID_PARAMETER);
// ERROR_INVALID_ADDRESS for an address that is no region's start.
BOOL WINAPI VirtualFree(LPVOID address, SIZE_T bytes, DWORD freeType);
