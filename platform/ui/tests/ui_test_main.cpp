// Every test process of the window manager runs on a machine of its own: a temporary root, so
// its kernel objects and registered messages meet no other test's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/machine.h"
#include "platform/win32/object_table.h"

namespace {

class UiTestMachine : public testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/zeq-ui-test-XXXXXX";
        m_root = ::mkdtemp(pattern);
        zeq::SetMachineRoot(m_root);
    }
    void TearDown() override {
        zeq::win32::ObjectTable::RemoveMachineObjects(m_root.string());
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

private:
    std::filesystem::path m_root;
};

[[maybe_unused]] testing::Environment* const g_machine = testing::AddGlobalTestEnvironment(new UiTestMachine);

}  // namespace
