#pragma once
// The scripting side of the fake OBEX engine: what a test reaches through GetProcAddress of the
// loaded "ZeqObex.dll". `service` is ZEQOBEX_PUSH or ZEQOBEX_FTP.
#include "obex/engine/ZeqObex.h"

extern "C" {
// The result an entry point answers from now on (a handle for the handle entries; 0 = failed).
void FakeObex_SetResult(const char* entry, DWORD result);
DWORD FakeObex_Calls(const char* entry);
// The entry keeps its result for `calls` more calls, then answers `result`.
void FakeObex_SetResultAfter(const char* entry, DWORD calls, DWORD result);
// Reads (ReadFile, ReadObject) report this many bytes, at most the size asked (0 at first).
void FakeObex_SetReadSize(DWORD bytes);
// The last text an entry point received (wide texts narrowed), with its length.
DWORD FakeObex_LastText(char* buffer, DWORD size);
void FakeObex_Reset();
void FakeObex_FireState(DWORD service, DWORD handle, DWORD result);
DWORD FakeObex_FireOffer(DWORD service, const BYTE* address, const char* text, DWORD handle);
void FakeObex_FireClose(DWORD service, DWORD handle);
const FTPOBEX_SERVER_TABLE* FakeObex_FtpTable();
const PUSHOBEX_SERVER_TABLE* FakeObex_PushTable();
}
