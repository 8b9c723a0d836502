// A machine of its own for each test process: a temporary root with the program folder on its
// drive C. Processes a test starts (the log file's cases run in their own) get theirs too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/classlib/tests/machine_fixture.h"
#include "platform/base/machine.h"
#include "platform/base/paths.h"
#include "platform/base/tests/machine_folder.h"
#include "platform/win32/windows.h"

namespace classlib_test {

std::string ModulePathWindows() {
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, MAX_PATH);
    return module;
}

std::filesystem::path LinuxPath(const std::string& windowsPath) {
    // The paths of these tests are ASCII: each byte is its UTF-16 unit.
    const std::u16string wide(windowsPath.begin(), windowsPath.end());
    return zeq::MapWindowsPath(wide).path;
}

namespace {

std::filesystem::path g_root;

// At exit, so that the processes a case runs in (which end by exit) leave nothing behind.
void RemoveRoot() { zeq::test::RemoveMachineFolder(g_root); }

class TestMachine : public testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/zeq-classlib-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        g_root = pattern;
        std::atexit(RemoveRoot);
        zeq::SetMachineRoot(g_root);
        const std::string module = ModulePathWindows();
        std::filesystem::create_directories(LinuxPath(module.substr(0, module.rfind('\\'))));
    }
};

[[maybe_unused]] testing::Environment* const g_machine = testing::AddGlobalTestEnvironment(new TestMachine);

}  // namespace
}  // namespace classlib_test
