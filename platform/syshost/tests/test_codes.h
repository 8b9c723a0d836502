#pragma once
// The control codes of the kernel's test driver, as a user program writes them.
#include <cstdint>

namespace zeq::syshost::test {

inline constexpr uint32_t kIoctlTestOpener = 0x00222404;    // METHOD_BUFFERED, function 0x901
inline constexpr uint32_t kIoctlUnknown = 0x00222FFC;       // a code the driver does not know
inline constexpr uint32_t kTestDataMax = 256;               // the longest WRITE it keeps

struct TestOpenerInfo {
    char openedFrom;
    char requestorMode;
    char openerImage[64];
};

}  // namespace zeq::syshost::test
