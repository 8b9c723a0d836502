#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/base/machine.h"
#include "platform/win32/windows.h"

namespace {

constexpr const char* kIni = "C:\\test.ini";

class Profiles : public testing::Test {
protected:
    void SetUp() override {
        std::ofstream(zeq::MachineRoot() / "drive_c" / "test.ini", std::ios::binary)
            << "; comment line\r\n"
               "[General]\r\n"
               "  Name = Zeq Kestrix  \r\n"
               "Quoted=\"  padded  \"\r\n"
               "Single='x'\r\n"
               "Half=\"open\r\n"
               "name=second wins never\r\n"
               "Port=0x1F\r\n"
               "Negative=-2\r\n"
               "\r\n"
               "[ Devices ]\r\n"
               "a=1\r\n"
               "bb=2\r\n";
    }
    std::string Get(const char* section, const char* key, const char* def = "dflt", DWORD size = 256) {
        char buf[256];
        std::memset(buf, 'X', sizeof buf);
        const DWORD n = GetPrivateProfileStringA(section, key, def, buf, size, kIni);
        return std::string(buf, n);
    }
};

TEST_F(Profiles, ValuesByTheWindowsRules) {
    EXPECT_EQ(Get("general", "NAME"), "Zeq Kestrix");
    EXPECT_EQ(Get("General", "Quoted"), "  padded  ");
    EXPECT_EQ(Get("General", "Single"), "x");
    EXPECT_EQ(Get("General", "Half"), "\"open");
    EXPECT_EQ(Get("Devices", "a"), "1");  // blanks inside the brackets do not count
    EXPECT_EQ(Get("General", "missing"), "dflt");
    EXPECT_EQ(Get("General", "missing", "trail   "), "trail");
    EXPECT_EQ(Get("General", "missing", nullptr), "");
    EXPECT_EQ(Get("Nowhere", "a"), "dflt");
    EXPECT_EQ(Get("General", "Name", "", 5), "Zeq ");  // cut: size - 1
    EXPECT_EQ(GetPrivateProfileIntA("General", "Port", 7, kIni), 31u);
    EXPECT_EQ(GetPrivateProfileIntA("General", "Negative", 7, kIni), static_cast<UINT>(-2));
    EXPECT_EQ(GetPrivateProfileIntA("General", "None", 7, kIni), 7u);
}

TEST_F(Profiles, ListsEndWithTwoNulsAndCutToSizeMinusTwo) {
    char buf[64];
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, nullptr, buf, sizeof buf, kIni);
    EXPECT_EQ(std::string(buf, n + 1), std::string("General\0Devices\0\0", 17));
    n = GetPrivateProfileStringA("Devices", nullptr, nullptr, buf, sizeof buf, kIni);
    EXPECT_EQ(std::string(buf, n + 1), std::string("a\0bb\0\0", 6));
    n = GetPrivateProfileStringA("General", nullptr, nullptr, buf, 10, kIni);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::string(buf, 10), std::string("Name\0Quo\0\0", 10));
    n = GetPrivateProfileSectionA("Devices", buf, sizeof buf, kIni);
    EXPECT_EQ(std::string(buf, n + 1), std::string("a=1\0bb=2\0\0", 10));
    n = GetPrivateProfileStringA("Nowhere", nullptr, nullptr, buf, sizeof buf, kIni);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf[0], 0);
}

TEST_F(Profiles, WritesKeepTheRestOfTheFile) {
    EXPECT_TRUE(WritePrivateProfileStringA("general", "name", "New", kIni));
    EXPECT_TRUE(WritePrivateProfileStringA("General", "Added", "1", kIni));
    EXPECT_TRUE(WritePrivateProfileStringA("Fresh", "k", "v", kIni));
    EXPECT_TRUE(WritePrivateProfileStringA("Devices", "a", nullptr, kIni));
    EXPECT_EQ(Get("General", "Name"), "New");
    EXPECT_EQ(Get("General", "Added"), "1");
    EXPECT_EQ(Get("Fresh", "k"), "v");
    EXPECT_EQ(Get("Devices", "a"), "dflt");
    EXPECT_EQ(Get("Devices", "bb"), "2");
    EXPECT_TRUE(WritePrivateProfileStringA("General", nullptr, nullptr, kIni));
    EXPECT_EQ(Get("General", "Added"), "dflt");
    std::ifstream in(zeq::MachineRoot() / "drive_c" / "test.ini", std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text, "; comment line\r\n[ Devices ]\r\nbb=2\r\n[Fresh]\r\nk=v\r\n");
}

TEST_F(Profiles, BareNamesLiveInTheWindowsFolder) {
    CreateDirectoryA("C:\\WINDOWS", nullptr);
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", "bare.ini"));
    char buf[16];
    GetPrivateProfileStringA("S", "k", "", buf, sizeof buf, "C:\\Windows\\BARE.INI");
    EXPECT_STREQ(buf, "v");
}

}  // namespace
