// The client process of the stack device's cross-process tests; one job per command.
//   register-read PATH  opens the stack device, registers a CAPI 2.0 application, leaves an
//                       overlapped READ waiting, writes the ApplID (u32) to stdout and waits to
//                       be killed
//   open PATH           opens it; exit code: the error (0 when it opened)
#include <unistd.h>

#include <string>

#include "platform/win32/windows.h"

namespace {

constexpr DWORD kRegister = 0x80012004;

int RegisterAndRead(const char* path) {
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        return 1;
    }
    unsigned char block[8] = {0x00, 0x04, 2, 0, 7, 0, 0x00, 0x08};  // 1024, 2, 7, 2048
    DWORD applId = 0, count = 0;
    OVERLAPPED control{};
    control.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = DeviceIoControl(device, kRegister, block, sizeof block, &applId, sizeof applId,
                              &count, &control);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(device, &control, &count, TRUE);
    }
    static unsigned char data[64];
    static OVERLAPPED read{};
    if (!ok || ReadFile(device, data, sizeof data, nullptr, &read) ||
        GetLastError() != ERROR_IO_PENDING) {
        return 2;
    }
    if (write(STDOUT_FILENO, &applId, sizeof applId) != sizeof applId) {
        return 3;
    }
    Sleep(INFINITE);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 2 ? argv[1] : "";
    if (command == "register-read") {
        return RegisterAndRead(argv[2]);
    }
    if (command == "open") {
        HANDLE device = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        return device == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError()) : 0;
    }
    return 100;
}
