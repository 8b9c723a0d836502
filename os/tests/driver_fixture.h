#pragma once
// A driver loaded the way the system loads one, on virtual time: MemInit, the static
// initialisers; and unloaded again: the exit functions, MemExit, and no pool block of the driver
// left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "os/driverinfo.h"
#include "os/syslayer.h"
#include "os/tests/test_folder.h"
#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/testing.h"

namespace zeq::os::test {


// Outstanding system-pool blocks of the driver allocated since the mark.
inline size_t DriverBlocksSince(uint64_t mark) {
    size_t count = 0;
    for (const PoolBlock& block : PoolOutstandingBlocks(mark)) {
        count += block.tag == kDriverPoolTag ? 1 : 0;
    }
    return count;
}

// The driver's service key, as the system passes it at load.
constexpr const char16_t* kServiceKey =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\stackhci";

// The driver object the library works for, on a machine of its own (its registry and event log).
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetKernelTestSettings();
        m_folder = std::make_unique<ProcessTestFolder>("zeq-os");
        m_root = m_folder->Path();
        ASSERT_FALSE(m_root.empty());
        SetMachineRoot(m_root);
        ASSERT_EQ(StartDriver([](PDRIVER_OBJECT driver, PUNICODE_STRING) {
                      driver->DriverUnload = [](PDRIVER_OBJECT) {};
                      return STATUS_SUCCESS;
                  },
                              u"stackhci", kServiceKey, &m_driver),
                  STATUS_SUCCESS);
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, kServiceKey);
        ASSERT_TRUE(SetLibraryDriver(m_driver, &path));  // before the mark: kept to the end
        m_mark = PoolMark();
        ASSERT_TRUE(MemInit(0));
        CallStaticConstructors();
    }

    void TearDown() override {
        HoldWorkQueues(false);  // a test that failed while holding them
        ASSERT_TRUE(WaitForWorkQueuesIdle());
        RunExitFunctions();
        MemExit();
        EXPECT_EQ(DriverBlocksSince(m_mark), 0u) << "pool blocks of the driver leaked";
        SetLibraryDriver(nullptr, nullptr);
        UnloadDriver(m_driver);
        m_folder.reset();
        ResetKernelTestSettings();
    }

    // Blocks the driver holds from the system pool now (in use or cached).
    size_t SystemBlocks() const { return DriverBlocksSince(m_mark); }

    ScopedVirtualClock m_clock;
    uint64_t m_mark = 0;
    std::unique_ptr<ProcessTestFolder> m_folder;
    std::filesystem::path m_root;
    PDRIVER_OBJECT m_driver = nullptr;
};

}  // namespace zeq::os::test
