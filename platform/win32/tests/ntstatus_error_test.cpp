// The Win32 error a device's status becomes: the statuses the drivers answer, the warnings that
// fail a call, and what has no entry.
#include "platform/win32/ntstatus_error.h"

#include <gtest/gtest.h>

namespace zeq::win32 {
namespace {

TEST(NtStatusError, DeviceStatusesBecomeTheirWin32Errors) {
    const struct {
        uint32_t status;
        DWORD error;
    } cases[] = {
        {0x00000000, ERROR_SUCCESS},
        {0x00000102, ERROR_SUCCESS},                // STATUS_TIMEOUT: success
        {0xC00000CE, ERROR_TOO_MANY_SESS},          // STATUS_TOO_MANY_SESSIONS: 69
        {0x80000010, ERROR_NOT_READY},              // a warning fails the call: 21
        {0x80000011, ERROR_BUSY},                   // STATUS_DEVICE_BUSY: 170
        {0xC00000BF, ERROR_NETWORK_BUSY},           // 54
        {0xC0000120, ERROR_OPERATION_ABORTED},      // STATUS_CANCELLED: 995
        {0xC000003C, ERROR_IO_DEVICE},              // STATUS_DATA_OVERRUN: 1117
        {0xC0000023, ERROR_INSUFFICIENT_BUFFER},    // 122
        {0x80000005, ERROR_MORE_DATA},              // STATUS_BUFFER_OVERFLOW: 234
        {0xC000009A, ERROR_NO_SYSTEM_RESOURCES},    // STATUS_INSUFFICIENT_RESOURCES: 1450
        {0xC0000008, ERROR_INVALID_HANDLE},
        {0xC000000D, ERROR_INVALID_PARAMETER},
        {0xC00000AF, ERROR_INVALID_FUNCTION},       // STATUS_ILLEGAL_FUNCTION
        {0xC0000056, ERROR_ACCESS_DENIED},          // STATUS_DELETE_PENDING
        {0xC0000001, ERROR_GEN_FAILURE},
        {0x8000FFFF, ERROR_MR_MID_NOT_FOUND},       // an unknown warning still fails
        {0xC0FFEE00, ERROR_MR_MID_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorFromNtStatus(c.status), c.error) << std::hex << c.status;
    }
}

}  // namespace
}  // namespace zeq::win32
