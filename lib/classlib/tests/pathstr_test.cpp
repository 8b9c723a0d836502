// Paths: parts, split, command lines, quoted values, short forms and the file tests on the
// test machine's drive C.
#include "lib/classlib/PathStr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/classlib/tests/machine_fixture.h"

namespace {

std::string Text(LPCSTR text) {
    return text != nullptr ? text : "<null>";
}

struct PartCase {
    const char* path;
    const char* drive;
    const char* directory;
    const char* name;
    const char* extension;
    const char* arguments;
};

TEST(CPathStr, PartsOfPaths) {
    const PartCase cases[] = {
        {"C:\\dir\\file.txt -x", "C:", "C:\\dir", "file.txt -x", "txt", "-x"},
        {"C:\\dir\\sub\\", "C:", "C:\\dir\\sub", "<null>", "<null>", "<null>"},
        {"file.ini", "<null>", "<null>", "file.ini", "ini", "<null>"},
        {"C:", "C:", "<null>", "C:", "<null>", "<null>"},
        {"\\\\server\\share\\a.b.c", "<null>", "\\\\server\\share", "a.b.c", "c", "<null>"},
        {"", "<null>", "<null>", "", "<null>", "<null>"},
    };
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.path);
        CPathStr path(c.path);
        EXPECT_EQ(Text(path.ExtractDrive(FALSE)), c.drive);
        EXPECT_EQ(Text(path.ExtractPath(FALSE)), c.directory);
        EXPECT_EQ(Text(path.ExtractName(FALSE)), c.name);
        EXPECT_EQ(Text(path.ExtractExtension()), c.extension);
        EXPECT_EQ(Text(path.ExtractCmdEx(nullptr) != nullptr ? path.GetBuffer() : nullptr),
                  c.arguments);
    }
}

TEST(CPathStr, InPlaceExtractionCutsTheOwnText) {
    CPathStr path("C:\\dir\\file.txt");
    EXPECT_EQ(Text(path.ExtractPath(TRUE)), "C:\\dir");
    EXPECT_EQ(Text(path.ExtractName(TRUE)), "dir");
    CPathStr drive("D:\\x");
    EXPECT_EQ(Text(drive.ExtractDrive(TRUE)), "D:");
}

TEST(CPathStr, SplitPathDropsDriveAndArguments) {
    CPathStr path("C:\\dir\\file.txt -x");
    CStr drive, directory, name, arguments;
    EXPECT_TRUE(path.SplitPath(&drive, &directory, &name, &arguments));
    EXPECT_EQ(Text(drive.GetBuffer()), "C:");
    EXPECT_EQ(Text(directory.GetBuffer()), "dir");
    EXPECT_EQ(Text(name.GetBuffer()), "file.txt");
    EXPECT_EQ(Text(arguments.GetBuffer()), "-x");
    CStr onlyName;
    EXPECT_TRUE(path.SplitPath(nullptr, nullptr, &onlyName, nullptr));
    EXPECT_EQ(Text(onlyName.GetBuffer()), "file.txt");
    EXPECT_EQ(Text(path.GetBuffer()), "C:\\dir\\file.txt -x");
}

TEST(CPathStr, BuildingPathsAndCommandLines) {
    CPathStr path("C:\\dir");
    EXPECT_EQ(Text(path.MakePath("a.exe")), "C:\\dir\\a.exe");
    EXPECT_EQ(Text(path.AddBackslash()), "C:\\dir\\a.exe\\");
    EXPECT_EQ(Text(path.AddBackslash()), "C:\\dir\\a.exe\\");
    path = "C:\\dir\\a.exe";
    EXPECT_EQ(Text(path.DoubleBackslashes()), "C:\\\\dir\\\\a.exe");
    path = "C:\\p f\\a.exe";
    EXPECT_EQ(Text(path.MakeCommandLine(nullptr, TRUE)), "C:\\p f\\a.exe");
    EXPECT_EQ(Text(path.MakeCommandLine("-i x", TRUE)), "\"C:\\p f\\a.exe\" \"-i x\"");
    path = "C:\\a.exe";
    EXPECT_EQ(Text(path.MakeCommandLine("-u", FALSE)), "\"C:\\a.exe\" -u");
    EXPECT_EQ(Text(path.AddArgument("two words", TRUE)), "\"C:\\a.exe\" -u \"two words\"");
    path = "run ";
    EXPECT_EQ(Text(path.AddArgument("-q", FALSE)), "run -q");
    EXPECT_EQ(Text(path.AddTrailingChar('q')), "run -q");
    EXPECT_EQ(Text(path.AddTrailingChar(';')), "run -q;");
}

TEST(CPathStr, ChangeExtension) {
    CPathStr path("C:\\dir\\file.txt");
    EXPECT_EQ(Text(path.ChangeExtension("longer_extension")), "C:\\dir\\file.longer_extension");
    EXPECT_EQ(Text(path.ChangeExtension("a")), "C:\\dir\\file.a");
    CPathStr none("C:\\dir\\file");
    EXPECT_EQ(none.ChangeExtension("txt"), nullptr);
    EXPECT_EQ(path.ChangeExtension(nullptr), nullptr);
    EXPECT_EQ(Text(none.GetBuffer()), "C:\\dir\\file");
}

TEST(CPathStr, ReplacePartFindsQuotedValues) {
    CPathStr line(
        "setup /path=\"C:\\Program Files\\x\" /name \"abc\" /key   \"v\" /open /bad "
        "\"unterminated");
    char buffer[8];
    EXPECT_TRUE(line.ReplacePart("/PATH=", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "C:\\Prog");  // cut to size - 1
    EXPECT_TRUE(line.ReplacePart("/name", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(line.ReplacePart("/key", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "v");
    EXPECT_TRUE(line.ReplacePart("/open", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(line.ReplacePart("/bad", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "untermi");
    EXPECT_TRUE(line.ReplacePart("/open", nullptr, 0));
    EXPECT_FALSE(line.ReplacePart("/missing", buffer, sizeof buffer));
    EXPECT_FALSE(line.ReplacePart(nullptr, buffer, sizeof buffer));
}

TEST(CPathStr, ShortForm) {
    // 40 bytes, name part of 8.
    CPathStr path("C:\\aaaaaaaaa\\bbbbbbbbbb\\ccccccc\\name.txt");
    ASSERT_EQ(path.GetLength(), 40);
    EXPECT_EQ(Text(path.GetShortForm(20)), "C:\\aaaaaaa...c\\name.txt");
    EXPECT_EQ(Text(path.GetShortForm(40)), Text(path.GetBuffer()));
    // keep would leave fewer than 3 bytes of head: head 3.
    EXPECT_EQ(Text(path.GetShortForm(9)), "C:\\...me.txt");
    // Beyond the shared buffer: still bounded.
    CPathStr longPath(std::string(600, 'x').c_str(), 0);
    EXPECT_LE(std::string(longPath.GetShortForm(500)).size(),
              static_cast<size_t>(CPathStr::kShortFormSize - 1));
    // A name longer than maxLength is cut in place.
    CPathStr longName("C:\\averyveryverylongname.txt");
    EXPECT_EQ(Text(longName.GetShortForm(6)), "averyv");
}

TEST(CPathStr, IsDriveRoot) {
    const std::pair<const char*, bool> cases[] = {{"C:", true}, {"C:\\", true}, {"C:\\x", false},
                                                  {"", false},  {"dir", false}, {"C:\\\\", false}};
    for (const auto& [text, root] : cases) {
        CPathStr path(text);
        EXPECT_EQ(path.IsDriveRoot() != FALSE, root) << text;
    }
}

class CPathStrFiles : public classlib_test::MachineFixture {
protected:
    void SetUp() override {
        base_ = ProgramFolderWindows() + "\\files";
        std::filesystem::create_directories(classlib_test::LinuxPath(base_ + "\\empty"));
        std::filesystem::create_directories(classlib_test::LinuxPath(base_ + "\\withfile"));
        std::filesystem::create_directories(classlib_test::LinuxPath(base_ + "\\withsub\\sub"));
        std::ofstream(classlib_test::LinuxPath(base_ + "\\withfile\\a.txt")) << "a";
    }
    void TearDown() override { std::filesystem::remove_all(classlib_test::LinuxPath(base_)); }

    std::string base_;
};

TEST_F(CPathStrFiles, DirectoryTests) {
    char before[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, before);
    CPathStr dir(base_.c_str());
    EXPECT_TRUE(dir.IsDir());
    EXPECT_TRUE(dir.DoesDirExist());
    CPathStr file((base_ + "\\withfile\\a.txt").c_str());
    EXPECT_FALSE(file.IsDir());
    EXPECT_FALSE(file.DoesDirExist());
    DWORD detail = 0;
    EXPECT_EQ(file.GetLastError(&detail), ERROR_DIRECTORY);
    EXPECT_EQ(detail, CPathStr::kDetailNoDirectory);
    CPathStr missing((base_ + "\\missing").c_str());
    EXPECT_FALSE(missing.DoesDirExist());
    EXPECT_NE(missing.GetLastError(nullptr), 0u);
    EXPECT_FALSE(CPathStr("  ").DoesDirExist());
    char after[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, after);
    EXPECT_STREQ(before, after);

    EXPECT_TRUE(CPathStr((base_ + "\\withsub").c_str()).HasSubDirs());
    EXPECT_FALSE(CPathStr((base_ + "\\withfile").c_str()).HasSubDirs());
    EXPECT_TRUE(CPathStr((base_ + "\\withfile\\").c_str()).IsNotEmptyDir());
    EXPECT_FALSE(CPathStr((base_ + "\\empty").c_str()).IsNotEmptyDir());
    EXPECT_FALSE(CPathStr((base_ + "\\empty").c_str()).HasSubDirs());
    EXPECT_FALSE(file.IsNotEmptyDir());
    EXPECT_FALSE(CPathStr("").HasSubDirs());
}

TEST_F(CPathStrFiles, FileTests) {
    CPathStr folder((base_ + "\\withfile").c_str());
    EXPECT_TRUE(folder.DoesFileExist("a.txt", OPEN_EXISTING));
    EXPECT_FALSE(folder.DoesFileExist("b.txt", OPEN_EXISTING));
    DWORD detail = 0;
    EXPECT_EQ(folder.GetLastError(&detail), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(detail, CPathStr::kDetailOpenFailed);
    // The create-new disposition on an existing file: it is there.
    EXPECT_TRUE(folder.DoesFileExist("a.txt", CREATE_NEW));
    EXPECT_EQ(folder.GetLastError(nullptr), ERROR_FILE_EXISTS);
    EXPECT_FALSE(folder.Exists(OPEN_EXISTING));  // a directory
    CPathStr file((base_ + "\\withfile\\a.txt").c_str());
    EXPECT_TRUE(file.Exists(OPEN_EXISTING));
    EXPECT_EQ(file.GetLastError(nullptr), 0u);
    CPathStr empty("");
    EXPECT_FALSE(empty.Exists(OPEN_EXISTING));
    EXPECT_EQ(empty.GetLastError(&detail), CPathStr::kErrorEmptyPath);
    EXPECT_EQ(detail, CPathStr::kDetailEmptyPath);
}

}  // namespace
