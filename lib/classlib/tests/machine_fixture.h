#pragma once
// Every test process of the class library runs on a machine of its own (a temporary root, see
// test_machine.cpp), whose program folder exists on drive C. The fixture names that folder on
// both sides: the Windows path the library sees and the Linux path a test reads behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace classlib_test {

// The program's module path as GetModuleFileNameA answers it.
std::string ModulePathWindows();
// The Linux path of a Windows path on the machine.
std::filesystem::path LinuxPath(const std::string& windowsPath);

class MachineFixture : public testing::Test {
protected:
    std::string ModulePath() const { return ModulePathWindows(); }
    std::string ProgramFolderWindows() const {
        const std::string module = ModulePathWindows();
        return module.substr(0, module.rfind('\\'));
    }
    std::filesystem::path ProgramFolder() const { return LinuxPath(ProgramFolderWindows()); }
};

}  // namespace classlib_test
