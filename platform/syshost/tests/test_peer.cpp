// The client process of the system host's tests: one job per command.
//   pending-read PATH   opens the device, leaves an overlapped READ waiting, says "pending" and
//                       waits to be killed
#include <cstdio>
#include <string>

#include "platform/win32/windows.h"

int main(int argc, char** argv) {
    const std::string command = argc > 2 ? argv[1] : "";
    if (command == "pending-read") {
        HANDLE device = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
        static char data[16];
        static OVERLAPPED read{};
        if (device == INVALID_HANDLE_VALUE || ReadFile(device, data, sizeof data, nullptr, &read) ||
            GetLastError() != ERROR_IO_PENDING) {
            return 1;
        }
        std::fputs("pending", stdout);
        std::fflush(stdout);
        Sleep(INFINITE);
    }
    return 2;
}
