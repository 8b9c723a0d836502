#include "lib/access/stackselect.h"

#include <cstring>

#include "lib/access/interface_paths.h"

namespace zeq::stackselect {
namespace {

constexpr size_t kPathBuffer = 1024;

// The path found by the last search, and the stack-switch device's path InitStackSwitch kept;
// the main client's window thread is their only user.
char g_searchBuffer[kPathBuffer];
char g_savedPath[kPathBuffer];

// One handle on the stack-switch device; each operation answers 0 or the Win32 error.
class StackSwitchDevice {
public:
    StackSwitchDevice() = default;
    virtual ~StackSwitchDevice() { Close(); }
    StackSwitchDevice(const StackSwitchDevice&) = delete;
    StackSwitchDevice& operator=(const StackSwitchDevice&) = delete;

    virtual DWORD Open(const char* path) {
        Close();
        m_handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        return m_handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    virtual DWORD Close() {
        if (m_handle == INVALID_HANDLE_VALUE) {
            return ERROR_SUCCESS;
        }
        const BOOL closed = CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return closed ? ERROR_SUCCESS : GetLastError();
    }
    virtual DWORD Ioctl(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                        DWORD* returned) {
        return DeviceIoControl(m_handle, code, const_cast<void*>(input), inputSize, output, outputSize, returned,
                               nullptr)
                   ? ERROR_SUCCESS
                   : GetLastError();
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// The last present interface of the class in enumeration order, in the search buffer (cut to
// 1023 characters); null when there is none.
const char* Search(const GUID& classGuid) {
    g_searchBuffer[0] = '\0';
    access::ForEachInterfacePath(classGuid, [](const char* path) {
        const size_t length = strnlen(path, kPathBuffer - 1);
        std::memcpy(g_searchBuffer, path, length);
        g_searchBuffer[length] = '\0';
    });
    return g_searchBuffer[0] != '\0' ? g_searchBuffer : nullptr;
}

}  // namespace
}  // namespace zeq::stackselect

using namespace zeq::stackselect;

int InitStackSwitch() {
    g_savedPath[0] = '\0';
    if (const char* path = Search(kStackSwitchClass)) {
        std::strcpy(g_savedPath, path);
    }
    return g_savedPath[0] != '\0';
}

int IsMsStackActive() { return Search(kOsStackClass) != nullptr; }

int GetActiveStack(int* stack) {
    if (stack == nullptr) {
        return 0;
    }
    *stack = -1;
    StackSwitchDevice device;
    if (!InitStackSwitch() || device.Open(g_savedPath) != ERROR_SUCCESS) {
        return 0;
    }
    const StackSwitchRequest request{1, 0};
    StackSwitchRequest answer{};
    DWORD returned = 0;
    if (device.Ioctl(kIoctlQueryStack, &request, sizeof request, &answer, sizeof answer, &returned) != ERROR_SUCCESS) {
        return 0;
    }
    *stack = static_cast<int>(answer.stack);
    return 1;
}

int SetActiveStack(int stack) {
    StackSwitchDevice device;
    if (!InitStackSwitch() || device.Open(g_savedPath) != ERROR_SUCCESS) {
        return 0;
    }
    const StackSwitchRequest request{1, static_cast<uint32_t>(stack)};
    DWORD returned = 0;
    return device.Ioctl(kIoctlSetStack, &request, sizeof request, nullptr, 0, &returned) == ERROR_SUCCESS;
}

namespace {

const ZEQ_DLL_EXPORT kExports[] = {
    ZEQ_EXPORT(1, GetActiveStack),
    ZEQ_EXPORT(2, InitStackSwitch),
    ZEQ_EXPORT(3, IsMsStackActive),
    ZEQ_EXPORT(4, SetActiveStack),
};

}  // namespace

ZEQ_DLL(nullptr, kExports)
