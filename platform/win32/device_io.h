#pragma once
// Devices that the system host serves: "\\.\<link>" and the interface paths "\\?\..." open
// through CreateFileA; ReadFile, WriteFile, CancelIo, GetOverlappedResult and CloseHandle work
// on them as on files. A device's status reaches the caller as its Win32 error
// (ntstatus_error.h), with the request's information field beside it as the byte count, also
// when the call fails (the size a too-small buffer needed).
#include "platform/win32/files.h"

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                            LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped);
