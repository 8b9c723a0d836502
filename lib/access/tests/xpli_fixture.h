#pragma once
// A running system host with the access libraries' test driver, shared by a test program's
// tests, and what the tests do with the driver's control device.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "lib/access/tests/xpli_test_codes.h"
#include "os/tests/test_folder.h"
#include "platform/base/machine.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/win32/windows.h"

namespace zeq::xpli::test {

// Polls (real time: the host is another process) for up to ten seconds.
template <class Condition>
bool Eventually(Condition condition) {
    return syshost::test::HostProcess::WaitFor(condition);
}

// A running system host with TEST_DRIVER loaded, for the tests of one program.
class HostSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new os::test::TestFolder("xpli-test");
        s_root = s_folder->Path();
        s_folder->MakePrivateFile("trace.txt");
        SetMachineRoot(s_root);
        s_host = new syshost::test::HostProcess(s_root);
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(s_host->Stop(), 0);
        delete s_host;
        delete s_folder;
    }
    void SetUp() override { ASSERT_TRUE(s_host->Running()); }

    static inline os::test::TestFolder* s_folder = nullptr;
    static inline std::filesystem::path s_root;
    static inline syshost::test::HostProcess* s_host = nullptr;
};

// The host with the access libraries' test driver, and its control device.
class HostFixture : public HostSuite {
protected:
    void SetUp() override {
        HostSuite::SetUp();
        m_control = CreateFileA(kControlDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_control, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override { CloseHandle(m_control); }

    // A new device of the class; its number.
    uint32_t AddDevice(uint32_t deviceClass) {
        uint32_t number = 0;
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(m_control, kIoctlAddDevice, &deviceClass, sizeof deviceClass, &number,
                                    sizeof number, &returned, nullptr))
            << GetLastError();
        return number;
    }
    // Removes it (with the query, or as gone); the Win32 error of the removal.
    DWORD RemoveDevice(uint32_t number, bool surprise) {
        const uint32_t request[2] = {number, surprise ? 1u : 0u};
        DWORD returned = 0;
        return DeviceIoControl(m_control, kIoctlRemoveDevice, const_cast<uint32_t*>(request), sizeof request, nullptr,
                               0, &returned, nullptr)
                   ? ERROR_SUCCESS
                   : GetLastError();
    }
    // The next request of the kind (or the next count requests) fail with the status.
    void FailNext(uint32_t what, uint32_t status, uint32_t count = 1) {
        const uint32_t request[3] = {what, status, count};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(m_control, kIoctlFailNext, const_cast<uint32_t*>(request), sizeof request,
                                    nullptr, 0, &returned, nullptr));
    }

    // The serial number the devices answer from now on.
    void SetSerialNumber(const std::string& text) {
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(m_control, kIoctlSetSerial, const_cast<char*>(text.data()),
                                    static_cast<DWORD>(text.size()), nullptr, 0, &returned, nullptr));
    }

    HANDLE m_control = INVALID_HANDLE_VALUE;
};

}  // namespace zeq::xpli::test
