// Every test process of the Win32 core runs on a machine of its own: a temporary root, so its
// named objects and drive C meet no other test's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/machine.h"
#include "platform/base/tests/machine_folder.h"

namespace {

class TestMachine : public testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/zeq-win32-test-XXXXXX";
        m_root = ::mkdtemp(pattern);
        std::filesystem::create_directories(m_root / "drive_c");
        zeq::SetMachineRoot(m_root);
    }
    void TearDown() override {
        zeq::test::RemoveMachineFolder(m_root);
    }

private:
    std::filesystem::path m_root;
};

[[maybe_unused]] testing::Environment* const g_machine = testing::AddGlobalTestEnvironment(new TestMachine);

}  // namespace
