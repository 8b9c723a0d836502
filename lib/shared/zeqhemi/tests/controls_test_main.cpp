// The control tests run on a Polish machine of their own: its ANSI code page is Windows-1250, so
// the tool tips' wide texts come from a code page that differs from Latin-1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/win32/object_table.h"

namespace {

class PolishMachine : public testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/zeq-hemi-controls-XXXXXX";
        m_root = ::mkdtemp(pattern);
        std::filesystem::create_directories(m_root / "drive_c");
        zeq::SetMachineRoot(m_root);
        zeq::MachineSettings settings = zeq::DefaultMachineSettings();
        settings.language = "Polish";
        ASSERT_TRUE(zeq::SaveMachineSettings(settings));
    }
    void TearDown() override {
        zeq::win32::ObjectTable::RemoveMachineObjects(m_root.string());
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

private:
    std::filesystem::path m_root;
};

[[maybe_unused]] testing::Environment* const g_machine = testing::AddGlobalTestEnvironment(new PolishMachine);

}  // namespace
