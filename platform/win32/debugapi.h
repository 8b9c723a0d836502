#pragma once
// Debugger output. With no debugger on Linux, the text goes to the platform trace under the tag
// "win32.debug", converted from the ANSI code page to UTF-8 at that boundary; one trailing line
// feed is dropped, as the trace ends every line itself. Off unless that tag is traced.
#include "platform/win32/handles.h"

VOID WINAPI OutputDebugStringA(LPCSTR text);
