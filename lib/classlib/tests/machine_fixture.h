#pragma once
// A machine of its own for each test, with the program's folder on its drive C.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32/windows.h"

namespace classlib_test {

class MachineFixture : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/classlib-machine-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        setenv("SHIM_ROOT", pattern, 1);
        char module[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, module, MAX_PATH);
        m_module = module;
        std::filesystem::create_directories(ProgramFolder());
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    std::string ModulePathWindows() const { return m_module; }
    std::string ProgramFolderWindows() const { return m_module.substr(0, m_module.rfind('\\')); }
    std::filesystem::path ProgramFolder() const {
        std::string relative = ProgramFolderWindows().substr(3);
        for (char& c : relative) {
            c = c == '\\' ? '/' : c;
        }
        return m_root / "drive_c" / relative;
    }

private:
    std::filesystem::path m_root;
    std::string m_module;
};

}  // namespace classlib_test
