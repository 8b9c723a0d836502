// The status chain of the stack device, end to end: the CAPI info of a refusal becomes the
// request's NTSTATUS, the Win32 call's error, and the info the access library maps that error
// back to (its registration table for the register codes, its message table for all else).
#include <gtest/gtest.h>

#include "os/tests/status_chain.h"
#include "platform/win32/ntstatus_error.h"

namespace zeq::os::test {
namespace {

constexpr unsigned long kCapi11 = 0, kCapi20 = 1;

TEST(StackStatusChain, EveryInfoComesBackThroughItsWin32Error) {
    const struct {
        unsigned long dialect;
        unsigned long info;
        bool registration;  // answered by a register code
        uint32_t status;
        uint32_t error;
        unsigned long mappedBack;
    } chain[] = {
        {kCapi20, 0x1001, true, 0xC00000CE, 69, 0x1001},     // STATUS_TOO_MANY_SESSIONS
        {kCapi20, 0x1005, true, 0xC00000BB, 50, 0x1005},     // STATUS_NOT_SUPPORTED
        {kCapi20, 0x1007, true, 0xC00000BF, 54, 0x1007},     // STATUS_NETWORK_BUSY
        {kCapi20, 0x1004, true, 0xC0000023, 122, 0x1004},    // STATUS_BUFFER_TOO_SMALL
        {kCapi20, 0x1002, true, 0xC000000D, 87, 0x1002},     // STATUS_INVALID_PARAMETER
        {kCapi20, 0x1008, true, 0xC000009A, 1450, 0x1008},   // STATUS_INSUFFICIENT_RESOURCES
        {kCapi20, 0x1009, true, 0x80000010, 21, 0x1009},     // STATUS_DEVICE_OFF_LINE
        {kCapi20, 0x100A, true, 0xC0000080, 1341, 0x100A},   // STATUS_SERVER_DISABLED
        {kCapi20, 0x100B, true, 0xC0000081, 1342, 0x100B},   // STATUS_SERVER_NOT_DISABLED
        {kCapi11, 0x1001, true, 0x80000010, 21, 0x1009},     // CAPI 1.1: STATUS_DEVICE_OFF_LINE
        {kCapi20, 0x1101, false, 0xC0000008, 6, 0x1101},     // STATUS_INVALID_HANDLE
        {kCapi20, 0x1102, false, 0xC00000AF, 1, 0x1102},     // STATUS_ILLEGAL_FUNCTION
        {kCapi20, 0x1103, false, 0xC00000C1, 56, 0x1103},    // STATUS_TOO_MANY_COMMANDS
        {kCapi20, 0x1105, false, 0xC000003C, 1117, 0x1105},  // STATUS_DATA_OVERRUN
        {kCapi20, 0x1106, false, 0xC000000D, 87, 0x1106},    // STATUS_INVALID_PARAMETER
        {kCapi20, 0x1107, false, 0x80000011, 170, 0x1107},   // STATUS_DEVICE_BUSY
        {kCapi20, 0x1108, false, 0xC000009A, 1450, 0x1108},  // STATUS_INSUFFICIENT_RESOURCES
        {kCapi20, 0x1109, false, 0x80000010, 21, 0x1109},    // STATUS_DEVICE_OFF_LINE
        {kCapi20, 0x110A, false, 0xC0000080, 1341, 0x110A},  // STATUS_SERVER_DISABLED
        {kCapi20, 0x110B, false, 0xC0000081, 1342, 0x110B},  // STATUS_SERVER_NOT_DISABLED
        {kCapi11, 0x1002, false, 0xC0000008, 6, 0x1101},     // CAPI 1.1: STATUS_INVALID_HANDLE
        {kCapi11, 0x1005, false, 0xC00000C1, 56, 0x1103},    // CAPI 1.1: STATUS_TOO_MANY_COMMANDS
        {kCapi11, 0x1007, false, 0xC000003C, 1117, 0x1105},  // CAPI 1.1: STATUS_DATA_OVERRUN
    };
    for (const auto& link : chain) {
        SCOPED_TRACE(testing::Message() << "dialect " << link.dialect << " info 0x" << std::hex
                                        << link.info);
        EXPECT_EQ(StatusOfInfo(link.dialect, link.info), link.status);
        const DWORD error = win32::ErrorFromNtStatus(link.status);
        EXPECT_EQ(error, link.error);
        // The access library's answer: its registration table for the register codes, its
        // message table for every other call.
        const auto back = [&](DWORD e) -> unsigned long {
            if (link.registration) {
                switch (e) {
                    case 5: case 21: return 0x1009;
                    case 50: return 0x1005;
                    case 54: return 0x1007;
                    case 69: return 0x1001;
                    case 87: return 0x1002;
                    case 122: return 0x1004;
                    case 1341: return 0x100A;
                    case 1342: return 0x100B;
                    default: return 0x1008;
                }
            }
            switch (e) {
                case 1: return 0x1102;
                case 5: case 21: return 0x1109;
                case 6: case 995: return 0x1101;
                case 56: return 0x1103;
                case 87: return 0x1106;
                case 170: return 0x1107;
                case 1117: return 0x1105;
                case 1341: return 0x110A;
                case 1342: return 0x110B;
                default: return 0x1108;
            }
        };
        EXPECT_EQ(back(error), link.mappedBack);
    }
}

}  // namespace
}  // namespace zeq::os::test
