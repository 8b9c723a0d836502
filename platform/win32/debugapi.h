#pragma once
// Debugger output and the speaker. With no debugger on Linux, the text goes to the platform trace under the tag
// "win32.debug", converted from the ANSI code page to UTF-8 at that boundary; one trailing line
// feed is dropped, as the trace ends every line itself. Off unless that tag is traced.
#include "platform/win32/handles.h"

VOID WINAPI OutputDebugStringA(LPCSTR text);

// The speaker: no sound on Linux; the tone goes to the platform trace under the tag "win32.beep"
// ("beep <frequency> Hz <duration> ms") and the call takes its duration, as a played tone does.
// FALSE for a frequency outside 37..32767 Hz.
BOOL WINAPI Beep(DWORD frequency, DWORD duration);
