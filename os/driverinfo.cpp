// The driver object and registry path the driver library works for.
#include "os/driverinfo.h"

#include "os/mem.h"

namespace {

PDRIVER_OBJECT g_driver = nullptr;
UNICODE_STRING g_registryPath{0, 0, nullptr};

}  // namespace

BOOLEAN SetLibraryDriver(PDRIVER_OBJECT driver, PCUNICODE_STRING registryPath) {
    PWSTR copy = nullptr;
    const USHORT length = driver != nullptr && registryPath != nullptr ? registryPath->Length : 0;
    if (driver != nullptr) {
        copy = static_cast<PWSTR>(MemAlloc(length + sizeof(WCHAR)));
        if (copy == nullptr) {
            return FALSE;
        }
        if (length != 0) {
            CopyBytes(copy, registryPath->Buffer, length);
        }
    }
    MemFree(g_registryPath.Buffer);
    g_registryPath = UNICODE_STRING{length, static_cast<USHORT>(copy ? length + 2 : 0), copy};
    g_driver = driver;
    return TRUE;
}

PDRIVER_OBJECT LibraryDriverObject() { return g_driver; }

PCUNICODE_STRING LibraryRegistryPath() { return &g_registryPath; }
