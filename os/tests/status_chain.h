#pragma once
// The stack device's status of a CAPI info code, for a test that sees only Win32 headers.
#include <cstdint>

namespace zeq::os::test {

uint32_t StatusOfInfo(unsigned long dialect, unsigned long info);

}  // namespace zeq::os::test
