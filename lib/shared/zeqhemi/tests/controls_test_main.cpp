// The control tests run on a Polish machine of their own: its ANSI code page is Windows-1250, so
// the tool tips' wide texts come from a code page that differs from Latin-1.
#include "lib/shared/zeqcsock/tests/test_machine.h"
#include "platform/base/machine_settings.h"

namespace {

class PolishMachine : public zeq::csock::test::TestMachine {
public:
    void SetUp() override {
        TestMachine::SetUp();
        zeq::MachineSettings settings = zeq::DefaultMachineSettings();
        settings.language = "Polish";
        ASSERT_TRUE(zeq::SaveMachineSettings(settings));
    }
};

[[maybe_unused]] testing::Environment* const g_machine = testing::AddGlobalTestEnvironment(new PolishMachine);

}  // namespace
