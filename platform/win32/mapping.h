#pragma once
// File mappings: shared memory (a named one is the machine's system host's, which checks every
// open against its list and hands the memory over) or a mapped file, and views of them.
#include "platform/win32/handles.h"
#include "platform/win32/memory.h"

inline constexpr DWORD FILE_MAP_COPY = 0x0001;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;
inline constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

// file: INVALID_HANDLE_VALUE for shared memory of maximumSize bytes (zero-filled when new), or
// an open file (maximum 0: the file's size; a larger maximum grows the file). A mapped file, and
// on a machine without a system host every mapping, is shared by name within its process only.
// An existing mapping found by name is opened for what the protection asks (its list checked).
HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                 DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
HANDLE WINAPI OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// Offsets are multiples of the allocation granularity (64 KiB); 0 bytes maps to the end. A view
// keeps its mapping alive after the mapping's handles are closed. A view needs the access it asks
// for granted to its handle (ERROR_ACCESS_DENIED); FILE_MAP_COPY alone maps a private copy.
LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytesToMap);
BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress);
BOOL WINAPI FlushViewOfFile(LPCVOID baseAddress, SIZE_T bytesToFlush);

// The region of a view (its base and length in whole pages) that holds the address; 0 and
// ERROR_INVALID_PARAMETER for an address in no view. Other memory is not described.
struct MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;
inline constexpr DWORD MEM_MAPPED = 0x40000;
SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);
