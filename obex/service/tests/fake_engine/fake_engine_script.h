#pragma once
// The tests' side of the fake engine: its FakeObex_ exports reached through the loaded
// "ZeqObex.dll", by name.
#include <string>

#include "obex/service/tests/fake_engine/FakeObexControl.h"
#include "platform/win32/dll.h"

namespace obexservice::test {

template <class Function>
Function Control(const char* name) {
    return reinterpret_cast<Function>(GetProcAddress(GetModuleHandleA("ZeqObex.dll"), name));
}

inline DWORD Calls(const char* entry) { return Control<decltype(&FakeObex_Calls)>("FakeObex_Calls")(entry); }
inline void Script(const char* entry, DWORD result) {
    Control<decltype(&FakeObex_SetResult)>("FakeObex_SetResult")(entry, result);
}
inline void ScriptAfter(const char* entry, DWORD calls, DWORD result) {
    Control<decltype(&FakeObex_SetResultAfter)>("FakeObex_SetResultAfter")(entry, calls, result);
}
inline void ReadSize(DWORD bytes) { Control<decltype(&FakeObex_SetReadSize)>("FakeObex_SetReadSize")(bytes); }
inline void ResetEngine() { Control<decltype(&FakeObex_Reset)>("FakeObex_Reset")(); }
inline std::string LastText() {
    char text[300] = {};
    Control<decltype(&FakeObex_LastText)>("FakeObex_LastText")(text, sizeof text);
    return text;
}

}  // namespace obexservice::test
