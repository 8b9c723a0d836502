// The tool as a person uses it: a new machine, values set and read, a file exported, changed by
// hand and imported again.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/registry/tests/hive_fixture.h"

namespace zeq::reg::testing {
namespace {

class ZeqregTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = ScratchFolder("zeqreg"); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Runs zeqreg on the scratch machine; returns its exit code and standard output.
    int Run(const std::string& args, std::string* out = nullptr) {
        const std::string command = std::string(ZEQREG) + " --root '" + (m_dir / "machine").string() +
                                    "' " + args + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string text;
        std::array<char, 4096> buffer;
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            text.append(buffer.data(), n);
        }
        const int status = ::pclose(pipe);
        if (out) {
            *out = text;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path m_dir;
};

TEST_F(ZeqregTest, SetsQueriesExportsAndImports) {
    ASSERT_EQ(Run("set 'HKLM\\SOFTWARE\\ZEQ\\KesClient' Ort REG_SZ 'München'"), 0);
    ASSERT_EQ(Run("set 'HKLM\\SOFTWARE\\ZEQ\\KesClient' Level REG_DWORD 0x1f"), 0);
    ASSERT_EQ(Run("set 'HKLM\\SOFTWARE\\ZEQ\\KesClient' Names REG_MULTI_SZ a bc"), 0);
    ASSERT_EQ(Run("set 'HKLM\\SOFTWARE\\ZEQ\\KesClient' Key REG_BINARY 00,11,22"), 0);
    EXPECT_EQ(Run("set 'HKLM\\SOFTWARE\\ZEQ\\KesClient' Bad REG_DWORD twelve"), 2);
    EXPECT_TRUE(std::filesystem::exists(m_dir / "machine" / "machine.conf"));

    std::string out;
    ASSERT_EQ(Run("query 'hklm\\software\\zeq\\kesclient' ort", &out), 0);
    EXPECT_EQ(out, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEQ\\KesClient]\n\"Ort\"=\"München\"\n\n");
    ASSERT_EQ(Run("query 'HKLM\\SOFTWARE\\ZEQ'", &out), 0);
    EXPECT_EQ(out, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEQ]\n\nHKEY_LOCAL_MACHINE\\SOFTWARE\\ZEQ\\KesClient\n");

    const std::string file = (m_dir / "zeq.reg").string();
    ASSERT_EQ(Run("export 'HKLM\\SOFTWARE\\ZEQ' '" + file + "'"), 0);
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text,
              "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEQ]\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEQ\\KesClient]\r\n"
              "\"Ort\"=\"M\xFCnchen\"\r\n\"Level\"=dword:0000001f\r\n"
              "\"Names\"=hex(7):61,00,62,63,00,00\r\n\"Key\"=hex:00,11,22\r\n\r\n");

    ASSERT_EQ(Run("delete 'HKLM\\SOFTWARE\\ZEQ'"), 0);
    EXPECT_EQ(Run("query 'HKLM\\SOFTWARE\\ZEQ'"), 1);
    std::ofstream(file, std::ios::binary | std::ios::app)
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEQ\\KesClient]\r\n\"Level\"=-\r\n";
    ASSERT_EQ(Run("import '" + file + "'"), 0);
    ASSERT_EQ(Run("query 'HKLM\\SOFTWARE\\ZEQ\\KesClient'", &out), 0);
    EXPECT_EQ(out,
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEQ\\KesClient]\n\"Ort\"=\"München\"\n"
              "\"Names\"=hex(7):61,00,62,63,00,00\n\"Key\"=hex:00,11,22\n\n");
    EXPECT_EQ(Run("delete 'HKLM\\SOFTWARE\\ZEQ\\KesClient' Level"), 1);  // gone already
    EXPECT_EQ(Run("delete HKLM"), 1);
}

// A mistyped --root: reading, exporting or deleting names the missing machine and makes none.
TEST_F(ZeqregTest, AMachineThatDoesNotExistIsNamedNotMade) {
    for (const char* command : {"query HKLM", "export HKLM", "delete 'HKLM\\SOFTWARE'"}) {
        EXPECT_EQ(Run(command), 1) << command;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "machine"));
}

TEST_F(ZeqregTest, UsageErrorsExitTwoAndMakeNoMachine) {
    for (const char* args : {"", "query", "frobnicate HKLM", "--user", "--user S-x query HKLM", "import",
                             "set HKLM a REG_DWORD 0x100000000", "export HKLM a b"}) {
        EXPECT_EQ(Run(args), 2) << args;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "machine"));
}

}  // namespace
}  // namespace zeq::reg::testing
