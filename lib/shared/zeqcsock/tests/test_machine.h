#pragma once
// Every test process of the shared libraries runs on a machine of its own: a temporary root,
// removed with the machine's shared memory at the end. The root is mode 0755 so that the second
// Linux user of the access tests reaches the machine's settings and its log folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/machine.h"
#include "platform/base/tests/machine_folder.h"

namespace zeq::csock::test {

class TestMachine : public testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/zeq-shared-test-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::chmod(m_root.c_str(), 0755);
        zeq::SetMachineRoot(m_root);
    }
    void TearDown() override {
        zeq::test::RemoveMachineFolder(m_root);
    }

private:
    std::filesystem::path m_root;
};

}  // namespace zeq::csock::test
