#pragma once
// The library as an MFC extension library: its start-up, and the entry a regular MFC library
// calls to have the library's resources and classes in its own resource chain (the link it
// returns belongs to that library's module state).
#include "platform/mfc/module_state.h"

CDynLinkLibrary* InitZEQHEMIAsAnExtensionDLLToARegularMFCDLL();
// The library's DllMain: registers in the loading program's module state, ends every registration.
BOOL ZeqhemiDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
