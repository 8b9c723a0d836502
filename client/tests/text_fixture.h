#pragma once
// Tests of the text table run on the class library's test machine: the program's ini file lies
// beside its module file on drive C; each test writes the ini it needs and removes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "client/IniPath.h"
#include "client/TextTable.h"
#include "lib/classlib/tests/machine_fixture.h"
#include "platform/win32/windows.h"

namespace client_test {

class TextTableTest : public classlib_test::MachineFixture {
protected:
    void SetUp() override { std::filesystem::remove(IniFile()); }
    void TearDown() override { std::filesystem::remove(IniFile()); }

    static std::filesystem::path IniFile() { return classlib_test::LinuxPath(client::ClientIniPath()); }

    // The ini file's bytes as they stand (ANSI text).
    static void WriteIni(const std::string& content) {
        std::ofstream(IniFile(), std::ios::binary | std::ios::trunc) << content;
    }

    static std::unique_ptr<CTextTable> Table(LanguageCode code, int variant = 0,
                                             int osClass = CSysInfo::kWin2000) {
        return std::unique_ptr<CTextTable>(NewTextTable(static_cast<int>(code), variant, osClass));
    }
};

// ANSI text of a code page as UTF-8, through the platform's conversions (the boundary to Linux).
inline std::string ToUtf8(UINT codePage, const std::string& ansi) {
    if (ansi.empty()) {
        return {};
    }
    const int length = static_cast<int>(ansi.size());
    std::u16string wide(static_cast<size_t>(MultiByteToWideChar(codePage, 0, ansi.data(), length, nullptr, 0)), u'\0');
    const int units = MultiByteToWideChar(codePage, 0, ansi.data(), length, wide.data(), static_cast<int>(wide.size()));
    std::string utf8(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    return utf8;
}

}  // namespace client_test
