#pragma once
// The control device of the access libraries' test driver, as the tests write to it.
#include <cstdint>

namespace zeq::xpli::test {

// "\\.\xplitest": makes and removes devices of the three interface classes below.
inline constexpr const char* kControlDevice = "\\\\.\\xplitest";
inline constexpr uint32_t kIoctlAddDevice = 0x00222400;     // in u32 class, out u32 device number
inline constexpr uint32_t kIoctlRemoveDevice = 0x00222404;  // in u32 number, u32 surprise
inline constexpr uint32_t kIoctlFailNext = 0x00222408;      // in u32 what, u32 NTSTATUS[, u32 count]
inline constexpr uint32_t kIoctlSetSerial = 0x0022240C;     // in the serial number's text (0 to 7 bytes)

// Classes of kIoctlAddDevice.
inline constexpr uint32_t kClassStackDevice = 0;
inline constexpr uint32_t kClassStackSwitch = 1;
inline constexpr uint32_t kClassOsStack = 2;

// What kIoctlFailNext fails, once (or count times in a row), on any device of the driver.
inline constexpr uint32_t kFailRegister = 0;
inline constexpr uint32_t kFailWrite = 1;
inline constexpr uint32_t kFailRead = 2;
inline constexpr uint32_t kFailCreate = 3;  // opens of the devices (not of the control device)

// What the test devices answer (the serial number until kIoctlSetSerial).
inline constexpr char kManufacturer[] = "zeq test stack";
inline constexpr char kSerialNumber[] = "0000042";
inline constexpr uint16_t kVersion[4] = {2, 0, 3, 7};

}  // namespace zeq::xpli::test
