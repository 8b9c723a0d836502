#include "platform/base/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/machine.h"

namespace zeq {
namespace {

namespace fs = std::filesystem;

// A machine root of its own for each test.
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zeq-paths-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        SetMachineRoot(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    void Touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p).put('x');
    }

    fs::path m_root;
};

struct ParseCase {
    const char* name;
    std::u16string path;
    PathStatus status;
    std::u16string canonical;  // when Ok
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, Parses) {
    const ParseCase& c = GetParam();
    const WindowsPath p = ParseWindowsPath(c.path);
    EXPECT_EQ(p.status, c.status);
    if (c.status == PathStatus::Ok) {
        EXPECT_EQ(FormatWindowsPath(p), c.canonical);
    } else {
        EXPECT_TRUE(p.components.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseTable,
    ::testing::Values(
        ParseCase{"drive_backslash", u"C:\\Program Files\\zeq\\a.ini", PathStatus::Ok,
                  u"C:\\Program Files\\zeq\\a.ini"},
        ParseCase{"drive_slash", u"C:/Program Files/zeq/a.ini", PathStatus::Ok,
                  u"C:\\Program Files\\zeq\\a.ini"},
        ParseCase{"mixed_separators", u"c:\\a/b\\\\c//", PathStatus::Ok, u"C:\\a\\b\\c"},
        ParseCase{"dosdevices", u"\\DosDevices\\C:\\Windows\\x.sys", PathStatus::Ok,
                  u"C:\\Windows\\x.sys"},
        ParseCase{"dosdevices_any_case", u"\\dosdevices\\d:\\x", PathStatus::Ok, u"D:\\x"},
        ParseCase{"question_marks", u"\\??\\C:\\Windows\\x.sys", PathStatus::Ok,
                  u"C:\\Windows\\x.sys"},
        ParseCase{"root", u"C:\\", PathStatus::Ok, u"C:\\"},
        ParseCase{"other_letter", u"z:\\data", PathStatus::Ok, u"Z:\\data"},
        ParseCase{"dots", u"C:\\a\\.\\b\\..\\c", PathStatus::Ok, u"C:\\a\\c"},
        ParseCase{"dotdot_to_root", u"C:\\a\\..", PathStatus::Ok, u"C:\\"},
        ParseCase{"unicode_name", u"C:\\\u0141\u00f3d\u017a\\\U0001F600.txt", PathStatus::Ok,
                  u"C:\\\u0141\u00f3d\u017a\\\U0001F600.txt"},
        ParseCase{"three_dots_is_a_name", u"C:\\...", PathStatus::Ok, u"C:\\..."},
        ParseCase{"escape_at_root", u"C:\\..", PathStatus::EscapesDrive, u""},
        ParseCase{"escape_later", u"C:\\a\\..\\..\\b", PathStatus::EscapesDrive, u""},
        ParseCase{"escape_slash", u"C:/../drive_d", PathStatus::EscapesDrive, u""},
        ParseCase{"escape_nt", u"\\??\\C:\\x\\..\\..", PathStatus::EscapesDrive, u""},
        ParseCase{"relative", u"a\\b", PathStatus::NotDrivePath, u""},
        ParseCase{"rooted_no_drive", u"\\a\\b", PathStatus::NotDrivePath, u""},
        ParseCase{"drive_relative", u"C:a", PathStatus::NotDrivePath, u""},
        ParseCase{"drive_only", u"C:", PathStatus::NotDrivePath, u""},
        ParseCase{"empty", u"", PathStatus::NotDrivePath, u""},
        ParseCase{"unc", u"\\\\server\\share\\a", PathStatus::NotDrivePath, u""},
        ParseCase{"win32_device", u"\\\\.\\C:\\a", PathStatus::NotDrivePath, u""},
        ParseCase{"win32_long", u"\\\\?\\C:\\a", PathStatus::NotDrivePath, u""},
        ParseCase{"nt_device", u"\\Device\\HarddiskVolume1\\a", PathStatus::NotDrivePath, u""},
        ParseCase{"not_a_letter", u"1:\\a", PathStatus::NotDrivePath, u""},
        ParseCase{"dosdevices_no_drive", u"\\DosDevices\\COM1", PathStatus::NotDrivePath, u""},
        ParseCase{"stream", u"C:\\a.txt:stream", PathStatus::InvalidName, u""},
        ParseCase{"control", std::u16string{u'C', u':', u'\\', u'a', 0x01, u'b'},
                  PathStatus::InvalidName, u""},
        ParseCase{"nul", std::u16string(u"C:\\a\0b", 6), PathStatus::InvalidName, u""},
        ParseCase{"lone_surrogate", std::u16string{u'C', u':', u'\\', 0xD800},
                  PathStatus::InvalidName, u""}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    std::u16string text;
    bool valid;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class NameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTable, Checks) {
    EXPECT_EQ(IsValidNameComponent(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTable,
    ::testing::Values(
        NameCase{"plain", u"photo.jpg", true}, NameCase{"spaces", u"My Photo 1.jpg", true},
        NameCase{"three_dots", u"...", true}, NameCase{"leading_dot", u".profile", true},
        NameCase{"trailing_dot", u"name.", true}, NameCase{"wildcards", u"a*b?<c>|\"", true},
        NameCase{"latin", u"\u0141\u00f3d\u017a.txt", true}, NameCase{"pair", u"\U0001F600", true},
        NameCase{"del_neighbour", u"~", true}, NameCase{"nbsp", u"\u00a0", true},
        NameCase{"empty", u"", false}, NameCase{"dot", u".", false},
        NameCase{"dotdot", u"..", false}, NameCase{"backslash", u"a\\b", false},
        NameCase{"slash", u"a/b", false}, NameCase{"colon", u"a:b", false},
        NameCase{"drive", u"C:", false}, NameCase{"nul", std::u16string(u"a\0", 2), false},
        NameCase{"tab", u"a\tb", false}, NameCase{"newline", u"a\nb", false},
        NameCase{"escape", u"\x1b[31m", false}, NameCase{"unit_sep", u"\x1f", false},
        NameCase{"del", u"a\x7f", false}, NameCase{"c1_csi", u"a\u009b", false},
        NameCase{"c1_first", u"\u0080", false},
        NameCase{"lone_high", std::u16string{u'a', 0xD83D}, false},
        NameCase{"lone_low", std::u16string{0xDE00, u'a'}, false},
        NameCase{"reversed_pair", std::u16string{0xDE00, 0xD83D}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PathsTest, DrivesLieInTheMachineRoot) {
    EXPECT_EQ(DriveRoot('C'), m_root / "drive_c");
    EXPECT_EQ(DriveRoot('c'), m_root / "drive_c");
    EXPECT_EQ(DriveRoot('Z'), m_root / "drive_z");
    EXPECT_EQ(DriveRoot('1'), fs::path());
}

TEST_F(PathsTest, EveryDriveFormMapsToTheSamePlace) {
    const fs::path want = m_root / "drive_c" / "Windows" / "x.sys";
    for (std::u16string_view p :
         {u"C:\\Windows\\x.sys", u"C:/Windows/x.sys", u"\\DosDevices\\C:\\Windows\\x.sys",
          u"\\??\\c:\\Windows\\x.sys"}) {
        const MappedPath m = MapWindowsPath(p);
        EXPECT_EQ(m.status, PathStatus::Ok);
        EXPECT_EQ(m.path, want);
    }
    EXPECT_EQ(MapWindowsPath(u"D:\\").path, m_root / "drive_d");
}

TEST_F(PathsTest, RefusalsCarryTheirStatus) {
    EXPECT_EQ(MapWindowsPath(u"C:\\..\\drive_d\\x").status, PathStatus::EscapesDrive);
    EXPECT_EQ(MapWindowsPath(u"relative").status, PathStatus::NotDrivePath);
    EXPECT_EQ(MapWindowsPath(u"C:\\a:b").status, PathStatus::InvalidName);
    EXPECT_TRUE(MapWindowsPath(u"C:\\..").path.empty());
}

TEST_F(PathsTest, ExistingEntriesAreFoundWhateverTheCase) {
    Touch(m_root / "drive_c" / "Program Files" / "Zeq" / "Setup.INI");
    const MappedPath m = MapWindowsPath(u"c:\\PROGRAM FILES\\zeq\\setup.ini");
    ASSERT_EQ(m.status, PathStatus::Ok);
    EXPECT_EQ(m.path, m_root / "drive_c" / "Program Files" / "Zeq" / "Setup.INI");
    EXPECT_TRUE(fs::exists(m.path));
}

TEST_F(PathsTest, CaseFoldingCoversTheCodePageLetters) {
    Touch(m_root / "drive_c" / Utf16ToUtf8(u"\u0141\u00d3D\u0179 \u00c4RGER \u0160") / "f");
    const MappedPath m = MapWindowsPath(u"C:\\\u0142\u00f3d\u017a \u00e4rger \u0161\\F");
    ASSERT_EQ(m.status, PathStatus::Ok);
    EXPECT_EQ(m.path,
              m_root / "drive_c" / Utf16ToUtf8(u"\u0141\u00d3D\u0179 \u00c4RGER \u0160") / "f");
}

TEST_F(PathsTest, NewNamesKeepTheGivenSpelling) {
    Touch(m_root / "drive_c" / "Data" / "old.txt");
    const MappedPath m = MapWindowsPath(u"C:\\DATA\\New Folder\\NewFile.TXT");
    ASSERT_EQ(m.status, PathStatus::Ok);
    EXPECT_EQ(m.path, m_root / "drive_c" / "Data" / "New Folder" / "NewFile.TXT");
}

TEST_F(PathsTest, AnExactSpellingWinsOverOtherCases) {
    Touch(m_root / "drive_c" / "log.txt");
    Touch(m_root / "drive_c" / "LOG.txt");
    Touch(m_root / "drive_c" / "Log.txt");
    EXPECT_EQ(MapWindowsPath(u"C:\\Log.txt").path, m_root / "drive_c" / "Log.txt");
    EXPECT_EQ(MapWindowsPath(u"C:\\log.TXT").path, m_root / "drive_c" / "LOG.txt")
        << "no exact spelling: the first in byte order";
}

TEST_F(PathsTest, DotDotIsLexicalInsideTheDrive) {
    Touch(m_root / "drive_c" / "A" / "b.txt");
    EXPECT_EQ(MapWindowsPath(u"C:\\x\\..\\a\\B.TXT").path, m_root / "drive_c" / "A" / "b.txt");
}

TEST_F(PathsTest, LinuxPathsMapBackToDrivePaths) {
    EXPECT_EQ(LinuxToWindowsPath(m_root / "drive_c" / "Program Files" / "zeq" / "Kestrix.exe"),
              u"C:\\Program Files\\zeq\\Kestrix.exe");
    EXPECT_EQ(LinuxToWindowsPath(m_root / "drive_c"), u"C:\\");
    EXPECT_EQ(LinuxToWindowsPath(m_root / "drive_c" / ""), u"C:\\");
    EXPECT_EQ(LinuxToWindowsPath(m_root / "drive_d" / "x" / ".." / "y"), u"D:\\y");
    EXPECT_EQ(LinuxToWindowsPath(m_root / "drive_c" / Utf16ToUtf8(u"\u0141\u00f3d\u017a")),
              u"C:\\\u0141\u00f3d\u017a");
}

TEST_F(PathsTest, LinuxPathsOutsideTheDrivesHaveNoWindowsPath) {
    EXPECT_EQ(LinuxToWindowsPath("/usr/bin/ls"), std::nullopt);
    EXPECT_EQ(LinuxToWindowsPath(m_root), std::nullopt);
    EXPECT_EQ(LinuxToWindowsPath(m_root / "registry" / "system.db"), std::nullopt);
    EXPECT_EQ(LinuxToWindowsPath(m_root / "drive_C" / "x"), std::nullopt);
    EXPECT_EQ(LinuxToWindowsPath(m_root / "drive_cc" / "x"), std::nullopt);
    EXPECT_EQ(LinuxToWindowsPath(m_root / "drive_c" / ".." / ".." / "etc"), std::nullopt);
    EXPECT_EQ(LinuxToWindowsPath("drive_c/x"), std::nullopt) << "relative";
    EXPECT_EQ(LinuxToWindowsPath(m_root / "drive_c" / "a:b"), std::nullopt) << "not a name";
    EXPECT_EQ(LinuxToWindowsPath(m_root / "drive_c" / "a\\b"), std::nullopt) << "not a name";
    EXPECT_EQ(LinuxToWindowsPath(m_root / "drive_c" / "\xff"), std::nullopt) << "not UTF-8";
}

TEST_F(PathsTest, MappingRoundTrips) {
    Touch(m_root / "drive_c" / "Windows" / "System32" / "drivers" / "stackhci.sys");
    const std::u16string p = u"C:\\WINDOWS\\system32\\DRIVERS\\StackHci.sys";
    const MappedPath m = MapWindowsPath(p);
    ASSERT_EQ(m.status, PathStatus::Ok);
    EXPECT_EQ(LinuxToWindowsPath(m.path), u"C:\\Windows\\System32\\drivers\\stackhci.sys");
}

}  // namespace
}  // namespace zeq
