// The kernel side of the status chain test, apart from the Win32 headers.
#include "os/CapiCore.h"
#include "os/tests/status_chain.h"

namespace zeq::os::test {

uint32_t StatusOfInfo(unsigned long dialect, unsigned long info) {
    return static_cast<uint32_t>(CapiInfoToStatus(dialect, info));
}

}  // namespace zeq::os::test
