#pragma once
// The stack device as a user program of the tests sees it: its interface, its control codes and
// the path the system host enumerates for it.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/byteorder.h"
#include "platform/win32/host_connection.h"
#include "platform/win32/windows.h"

namespace zeq::os::test {

using Bytes = std::vector<UCHAR>;

// The stack device as user programs know it.
constexpr GUID kStackInterface = {
    0x4CB48F9C, 0x502E, 0x45AD, {0x99, 0x9C, 0x50, 0xCE, 0xE9, 0x3A, 0xFB, 0x34}};
constexpr ULONG IOCTL_CAPI_REGISTER = 0x80012004, IOCTL_CAPI_RELEASE = 0x80012008,
                IOCTL_CAPI_PUT_MESSAGE = 0x8001200C, IOCTL_CAPI_GET_MESSAGE = 0x80012010,
                IOCTL_CAPI_GET_MANUFACTURER = 0x80012014, IOCTL_CAPI_GET_VERSION = 0x80012018,
                IOCTL_CAPI_GET_SERIAL_NUMBER = 0x8001201C, IOCTL_CAPI_GET_PROFILE = 0x80012020,
                IOCTL_CAPI_SET_NOWAIT = 0x80012040, IOCTL_CAPI_REGISTER11 = 0x80012044,
                IOCTL_CAPI_PRESENT = 0x80012400, IOCTL_CAPI_PRESENT2 = 0x80012404,
                IOCTL_CAPI_CTLR_STATE = 0x80012408, IOCTL_CAPI_APPL_PROCESS_NAME = 0x80012414;

// The user-mode path of the stack device's interface, once it is enabled.
inline std::string StackDevicePath() {
    std::vector<uint8_t> guid(sizeof(GUID));
    std::memcpy(guid.data(), &kStackInterface, sizeof(GUID));
    for (int i = 0; i < 500; ++i) {
        auto connection = win32::HostConnection::Get();
        if (connection != nullptr) {
            const auto reply = connection->Call(syshost::Request{syshost::Op::EnumInterfaces, 0, 0, 0, 0, guid});
            if (!reply.lost && reply.data.size() > 2) {
                const size_t units = ReadLe16(reply.data.data());
                std::string path;
                for (size_t u = 0; u < units; ++u) {
                    path.push_back(static_cast<char>(ReadLe16(reply.data.data() + 2 + 2 * u)));
                }
                return path;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

// A CONNECT_REQ of the dialect (the stand-in stack confirms it with 14 or 12 bytes).
inline Bytes ConnectRequest(bool capi20, USHORT applId) {
    Bytes connect(capi20 ? 32 : 30, 0);
    WriteLe16(connect.data(), static_cast<USHORT>(connect.size()));
    WriteLe16(connect.data() + 2, applId);
    connect[4] = 0x02;
    connect[5] = capi20 ? 0x80 : 0x00;
    connect[8] = 1;  // controller 1
    return connect;
}

// A small registration: 1024 bytes of messages (CAPI 1.1: 8 units), 2 connections of 7 blocks
// of 2048 bytes.
inline Bytes RegisterBlock(bool capi20) {
    Bytes block(8);
    WriteLe16(block.data(), capi20 ? 1024 : 8);
    WriteLe16(block.data() + 2, 2);
    WriteLe16(block.data() + 4, 7);
    WriteLe16(block.data() + 6, 2048);
    return block;
}

// An I/O control on an overlapped handle, waited for: DeviceIoControl's answer, with the bytes
// returned in *count and the error in GetLastError.
inline bool DeviceControl(HANDLE device, ULONG code, const Bytes& input, Bytes& output,
                          DWORD* count) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = DeviceIoControl(device, code, const_cast<UCHAR*>(input.data()),
                              static_cast<DWORD>(input.size()), output.data(),
                              static_cast<DWORD>(output.size()), count, &overlapped);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(device, &overlapped, count, TRUE);
    }
    const DWORD error = GetLastError();
    CloseHandle(overlapped.hEvent);
    SetLastError(error);
    return ok;
}

inline bool SetMachineValue(const std::string& path, const char* name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const bool set = RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                    static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}


// What installing the stack driver for a root device leaves in the registry: the driver key
// of the Bluetooth class matching the device, the service with its image, the device's node.
inline bool InstallStackRootDevice(const char* driverPath) {
    const char* classKey =
        "SYSTEM\\CurrentControlSet\\Control\\Class\\{E0CBF06C-CD8B-4647-BB8A-263B43F0F974}";
    const std::string driverKey = std::string(classKey) + "\\stackdev_testdrv";
    return SetMachineValue(driverKey, "MatchingDeviceId", REG_SZ, std::string("ROOT\\ZEQSTACK") + '\0') &&
           SetMachineValue(driverKey, "Service", REG_SZ, std::string("stackdev_testdrv") + '\0') &&
           SetMachineValue("SYSTEM\\CurrentControlSet\\Services\\stackdev_testdrv", "ImagePath", REG_SZ,
                    std::string(driverPath) + '\0') &&
           SetMachineValue("SYSTEM\\CurrentControlSet\\Enum\\Root\\ZEQSTACK\\0000", "HardwareID",
                    REG_MULTI_SZ, std::string("ROOT\\ZEQSTACK") + '\0' + '\0') &&
           SetMachineValue("SYSTEM\\CurrentControlSet\\Enum\\Root\\ZEQSTACK\\0000", "ClassGUID", REG_SZ,
                    std::string("{E0CBF06C-CD8B-4647-BB8A-263B43F0F974}") + '\0');
}

}  // namespace zeq::os::test
