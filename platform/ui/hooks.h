#pragma once
// Hooks of the threads of the process.
#include "platform/ui/winuser.h"

namespace zeq::ui {

// Without the lock. Calls the calling thread's newest hook of the type (which calls the older
// ones through CallNextHookEx); 0 when the thread has none.
LRESULT CallHooks(int type, int code, WPARAM wParam, LPARAM lParam);
bool HasHooks(int type);
// After the procedure of a sent message returned.
void CallWndProcRetHooks(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT result);
// Under the lock: a thread ended; its hooks go.
void RemoveHooksOfThread(DWORD threadId);

}  // namespace zeq::ui
