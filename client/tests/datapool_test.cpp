// The client core pieces the window framework stands on: the data pool's settings, texts and
// forwarding, habitat entries, the profile vocabulary and menu items.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "client/IniPath.h"
#include "client/core/DataPool.h"
#include "lib/classlib/tests/machine_fixture.h"

namespace {

class DataPoolTest : public testing::Test {
protected:
    void TearDown() override { std::filesystem::remove(IniFile()); }

    static std::filesystem::path IniFile() {
        return classlib_test::LinuxPath(client::ClientIniPath());
    }
    static void WriteIni(const std::string& text) { std::ofstream(IniFile()) << text; }
};

TEST_F(DataPoolTest, ColoursComeFromTheIniWithTheirDefaults) {
    WriteIni("[Settings]\nDlgBkColor=255\nStaticBkColor=-1\n");
    CDataPool pool;
    EXPECT_EQ(pool.GetDlgBkColor(), 255u);
    EXPECT_EQ(pool.GetStaticBkColor(), CDataPool::kDefaultStaticBkColor);
    EXPECT_EQ(pool.GetDeactiveTitleColor(), CDataPool::kDefaultDeactiveTitleColor);
}

}  // namespace
