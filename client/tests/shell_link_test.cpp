// Shortcuts written by CShellLink, read back by lnkinfo (liblnk-utils); names that come from
// outside land as one file in the folder asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "client/ShellLink.h"
#include "platform/ui/shlobj.h"
#include "platform/ui/tests/shell_test_support.h"
#include "platform/win32/dll.h"

namespace {

using zeq::ui::test::LinuxPathOf;
using zeq::ui::test::Lnkinfo;
using zeq::ui::test::LnkinfoField;
namespace fs = std::filesystem;

// Saves shortcuts through CShellLink and checks them from outside: an independent tool parses the
// .lnk file, and the folder is listed to see what was really written. The fixture asks the same
// CShellLink for the Send To folder, keeps it both as the Windows path that Save works with and as
// the Linux path that the checks read, and empties it around each test. Listings go into
// subfolders as well, so a name that created a directory would show up as an extra entry.
std::set<fs::path> FilesIn(const fs::path& folder) {
    std::set<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        out.insert(entry.path());
    }
    return out;
}

class ShellLinkTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_link.GetSpecialFolder(CSIDL_SENDTO, &m_sendTo));
        m_sendToLinux = LinuxPathOf(m_sendTo.GetBuffer());
        // Leftovers of an earlier run would break the tests that compare the whole folder listing.
        fs::remove_all(m_sendToLinux);
        fs::create_directories(m_sendToLinux);
    }
    void TearDown() override { fs::remove_all(m_sendToLinux); }

    CShellLink m_link;
    CStr m_sendTo;
    fs::path m_sendToLinux;
};

// The other tests rely on this form: they append the file name directly to the folder, or cut one
// character to get it without its backslash.
TEST_F(ShellLinkTest, ASpecialFolderEndsInOneBackslash) {
    const std::string folder = m_sendTo.GetBuffer();
    ASSERT_GE(folder.size(), 2u);
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_NE(folder[folder.size() - 2], '\\');
    CStr none;
    EXPECT_FALSE(m_link.GetSpecialFolder(0x26, &none));  // a folder the shell does not offer
}

TEST_F(ShellLinkTest, ThisProgramWithItsOwnIconIsReadBackByLnkinfo) {
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    m_link.SetArguments("-search");
    // "_THIS" stands for the running program's path as the target, and the empty icon path falls
    // back to that same path.
    ASSERT_EQ(m_link.Save("_THIS", "Search", CSIDL_SENDTO, nullptr, "Search for devices", "", 4),
              S_OK);
    const std::string report = Lnkinfo(m_sendToLinux / "Search.lnk");
    EXPECT_EQ(LnkinfoField(report, "Local path"), self) << report;
    EXPECT_EQ(LnkinfoField(report, "Icon location"), self) << report;
    EXPECT_EQ(LnkinfoField(report, "Icon index"), "4") << report;
    EXPECT_EQ(LnkinfoField(report, "Command line arguments"), "-search") << report;
    EXPECT_EQ(LnkinfoField(report, "Description"), "Search for devices") << report;
    EXPECT_EQ(LnkinfoField(report, "Working directory"), "") << report;
}

TEST_F(ShellLinkTest, AGivenFolderGetsOneBackslashBeforeTheName) {
    const std::string folder = std::string(m_sendTo.GetBuffer());
    const std::string bare = folder.substr(0, folder.size() - 1);
    // The folder is not emptied between the rounds, so the second Save also has to replace an
    // existing Phone.lnk.
    for (const std::string& given : {folder, bare}) {
        SCOPED_TRACE(given);
        ASSERT_EQ(m_link.Save("C:\\tools\\obex.exe", "Phone", 0, given.c_str(), "",
                              "C:\\tools\\icons.dll", 1),
                  S_OK);
        EXPECT_EQ(std::string(m_link.GetLinkPath()), folder + "Phone.lnk");
        const std::string report = Lnkinfo(m_sendToLinux / "Phone.lnk");
        EXPECT_EQ(LnkinfoField(report, "Local path"), "C:\\tools\\obex.exe") << report;
        EXPECT_EQ(LnkinfoField(report, "Icon location"), "C:\\tools\\icons.dll") << report;
    }
}

TEST_F(ShellLinkTest, AMissingFolderWritesNothingAndFails) {
    // Folder number 0 with no folder given counts as no folder at all, as do an empty string and a
    // number that GetSpecialFolder refuses.
    EXPECT_TRUE(FAILED(m_link.Save("C:\\tools\\obex.exe", "Phone", 0, nullptr, "", "", 0)));
    EXPECT_TRUE(FAILED(m_link.Save("C:\\tools\\obex.exe", "Phone", 0, "", "", "", 0)));
    EXPECT_TRUE(FAILED(m_link.Save("C:\\tools\\obex.exe", "Phone", 0x26, nullptr, "", "", 0)));
    EXPECT_TRUE(FilesIn(m_sendToLinux).empty());
}

// A remote device names its shortcut: whatever the name, one file inside the folder.
TEST_F(ShellLinkTest, HostileNamesLandAsOneFileInTheFolder) {
    const std::string folder = m_sendTo.GetBuffer();
    const std::string longName(300, 'n');
    // Each separator, colon or control character becomes one underscore, so "C:\x" gives "C__x",
    // while dots stay. A long name is cut so that the whole path fits in MAX_PATH with its
    // terminator: a 40-character folder leaves 260 - 1 - 40 - 4 = 215 characters before ".lnk",
    // 259 in all.
    const struct {
        std::string name;
        std::string file;  // expected file name, before ".lnk"
    } cases[] = {
        {"..\\..\\Startup\\x", ".._.._Startup_x"},
        {"C:\\x", "C__x"},
        {"a/b", "a_b"},
        {"tab\there\x7f", "tab_here_"},
        {longName, longName.substr(0, MAX_PATH - 1 - folder.size() - 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_sendToLinux);
        fs::create_directories(m_sendToLinux);
        ASSERT_EQ(m_link.Save("C:\\tools\\obex.exe", c.name.c_str(), CSIDL_SENDTO, nullptr, "", "",
                              0),
                  S_OK);
        EXPECT_EQ(std::string(m_link.GetLinkPath()), folder + c.file + ".lnk");
        EXPECT_LE(std::string(m_link.GetLinkPath()).size(), size_t{MAX_PATH - 1});
        EXPECT_EQ(FilesIn(m_sendToLinux), std::set<fs::path>{m_sendToLinux / (c.file + ".lnk")});
    }
    // These names hold no character to replace, so they are refused instead of rewritten.
    for (LPCSTR refused : {"", ".", ".."}) {
        EXPECT_EQ(m_link.Save("C:\\tools\\obex.exe", refused, CSIDL_SENDTO, nullptr, "", "", 0),
                  HRESULT_FROM_WIN32(ERROR_INVALID_NAME))
            << refused;
    }
    // The last case's file must go, or the final check for an empty folder would fail.
    fs::remove_all(m_sendToLinux);
    fs::create_directories(m_sendToLinux);
    // The folder alone exceeds 259 characters, so no cut of the name could make the path fit, and
    // Save has to fail.
    EXPECT_TRUE(FAILED(m_link.Save("C:\\tools\\obex.exe", "x", 0,
                                   (folder + std::string(260, 'f')).c_str(), "", "", 0)));
    EXPECT_TRUE(FilesIn(m_sendToLinux).empty());
}

}  // namespace
