#include "platform/win32/ntstatus_error.h"

#include <algorithm>
#include <iterator>

namespace zeq::win32 {
namespace {

struct Entry {
    uint32_t status;
    DWORD error;
};

// Sorted by status.
constexpr Entry kTable[] = {
    {0x80000005, ERROR_MORE_DATA},             // STATUS_BUFFER_OVERFLOW
    {0x80000006, ERROR_NO_MORE_FILES},         // STATUS_NO_MORE_FILES
    {0x80000010, ERROR_NOT_READY},             // STATUS_DEVICE_OFF_LINE
    {0x80000011, ERROR_BUSY},                  // STATUS_DEVICE_BUSY
    {0x8000001A, ERROR_NO_MORE_ITEMS},         // STATUS_NO_MORE_ENTRIES
    {0xC0000001, ERROR_GEN_FAILURE},           // STATUS_UNSUCCESSFUL
    {0xC0000002, ERROR_INVALID_FUNCTION},      // STATUS_NOT_IMPLEMENTED
    {0xC0000008, ERROR_INVALID_HANDLE},        // STATUS_INVALID_HANDLE
    {0xC000000D, ERROR_INVALID_PARAMETER},     // STATUS_INVALID_PARAMETER
    {0xC000000E, ERROR_FILE_NOT_FOUND},        // STATUS_NO_SUCH_DEVICE
    {0xC000000F, ERROR_FILE_NOT_FOUND},        // STATUS_NO_SUCH_FILE
    {0xC0000010, ERROR_INVALID_FUNCTION},      // STATUS_INVALID_DEVICE_REQUEST
    {0xC0000011, ERROR_HANDLE_EOF},            // STATUS_END_OF_FILE
    {0xC0000017, ERROR_NOT_ENOUGH_MEMORY},     // STATUS_NO_MEMORY
    {0xC0000022, ERROR_ACCESS_DENIED},         // STATUS_ACCESS_DENIED
    {0xC0000023, ERROR_INSUFFICIENT_BUFFER},   // STATUS_BUFFER_TOO_SMALL
    {0xC0000033, ERROR_INVALID_NAME},          // STATUS_OBJECT_NAME_INVALID
    {0xC0000034, ERROR_FILE_NOT_FOUND},        // STATUS_OBJECT_NAME_NOT_FOUND
    {0xC0000035, ERROR_ALREADY_EXISTS},        // STATUS_OBJECT_NAME_COLLISION
    {0xC000003A, ERROR_PATH_NOT_FOUND},        // STATUS_OBJECT_PATH_NOT_FOUND
    {0xC000003C, ERROR_IO_DEVICE},             // STATUS_DATA_OVERRUN
    {0xC0000047, ERROR_TOO_MANY_POSTS},        // STATUS_SEMAPHORE_LIMIT_EXCEEDED
    {0xC0000056, ERROR_ACCESS_DENIED},         // STATUS_DELETE_PENDING
    {0xC000009A, ERROR_NO_SYSTEM_RESOURCES},   // STATUS_INSUFFICIENT_RESOURCES
    {0xC000009D, ERROR_DEVICE_NOT_CONNECTED},  // STATUS_DEVICE_NOT_CONNECTED
    {0xC00000A3, ERROR_NOT_READY},             // STATUS_DEVICE_NOT_READY
    {0xC00000AF, ERROR_INVALID_FUNCTION},      // STATUS_ILLEGAL_FUNCTION
    {0xC00000B5, ERROR_SEM_TIMEOUT},           // STATUS_IO_TIMEOUT
    {0xC00000BB, ERROR_NOT_SUPPORTED},         // STATUS_NOT_SUPPORTED
    {0xC00000BF, ERROR_NETWORK_BUSY},          // STATUS_NETWORK_BUSY
    {0xC00000C1, ERROR_TOO_MANY_CMDS},         // STATUS_TOO_MANY_COMMANDS
    {0xC00000CE, ERROR_TOO_MANY_SESS},         // STATUS_TOO_MANY_SESSIONS
    {0xC0000120, ERROR_OPERATION_ABORTED},     // STATUS_CANCELLED
    {0xC0000184, ERROR_BAD_COMMAND},           // STATUS_INVALID_DEVICE_STATE
    {0xC0000225, ERROR_NOT_FOUND},             // STATUS_NOT_FOUND
    {0xC00002B6, ERROR_DEVICE_REMOVED},        // STATUS_DEVICE_REMOVED
};

static_assert(std::is_sorted(std::begin(kTable), std::end(kTable),
                             [](const Entry& a, const Entry& b) { return a.status < b.status; }));

}  // namespace

DWORD ErrorFromNtStatus(uint32_t status) {
    if (status < 0x80000000u) {
        return ERROR_SUCCESS;
    }
    const auto it = std::lower_bound(std::begin(kTable), std::end(kTable), status,
                                     [](const Entry& e, uint32_t s) { return e.status < s; });
    return it != std::end(kTable) && it->status == status ? it->error : ERROR_MR_MID_NOT_FOUND;
}

}  // namespace zeq::win32
