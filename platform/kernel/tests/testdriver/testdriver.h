#pragma once
// What the I/O manager's tests and their test driver agree on.
#include "platform/kernel/io.h"

inline constexpr DEVICE_TYPE kTestDeviceType = 0x8001;
inline constexpr ULONG kTestDataMax = 256;
inline constexpr ULONG_PTR kTestPingAnswer = 0x5EED;
inline constexpr PCWSTR kTestReference = u"control";
// {6A3D1E62-0F4B-4C1D-9E27-5B8C0D2A7F11}
inline constexpr GUID kTestInterface = {
    0x6A3D1E62, 0x0F4B, 0x4C1D, {0x9E, 0x27, 0x5B, 0x8C, 0x0D, 0x2A, 0x7F, 0x11}};

// Answers TestGlobalInfo: the driver's own count of DriverEntry calls and where that global is.
inline constexpr ULONG IOCTL_TEST_GLOBAL =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Answers TestOpenerInfo for the open.
inline constexpr ULONG IOCTL_TEST_OPENER =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Internal, kernel mode only: succeeds with information kTestPingAnswer.
inline constexpr ULONG IOCTL_TEST_INTERNAL_PING =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x902, METHOD_NEITHER, FILE_ANY_ACCESS);

struct TestGlobalInfo {
    int driverEntryCalls;
    ULONG_PTR globalAddress;
};

struct TestOpenerInfo {
    KPROCESSOR_MODE openedFrom;
    KPROCESSOR_MODE requestorMode;
    char openerImage[64];
};
