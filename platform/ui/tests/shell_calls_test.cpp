// The shell's calls on files: ShellExecuteA's programs, documents and URLs; SHFileOperationA's
// delete into the recycle folder; SHGetFileInfoA's types, attributes and icon locations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/ui/shell_paths.h"
#include "platform/ui/shellapi.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/sysinfo.h"
#include "platform/ui/tests/shell_test_support.h"

namespace zeq::ui::test {
namespace {

// Tests the shell's file calls on real files, whose Windows paths LinuxPathOf maps to places on
// disk. Put lays the files out; Read and AwaitFile look at what a call or a started process left
// behind. The ShellExecuteA tests use a fixture that puts a small script called xdg-open first on
// PATH, so an opened document shows up as a line in a file, and they also check the recorded
// calls. The recycle folder test depends on the order of its deletes, because the items moved
// there are numbered as they arrive.
void Put(const std::string& windowsPath, const std::string& text, mode_t mode = 0644) {
    const std::filesystem::path path = LinuxPathOf(windowsPath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened gives an empty string, the same as an empty file. AwaitFile relies
// on this while it polls for a file that is not there yet.
std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (at most 20 s) for a file a started process writes and reads it.
std::string AwaitFile(const std::filesystem::path& path) {
    // The newline is the last thing the scripts print, so finding it means the line is complete.
    // After 2000 rounds of 10 ms the text is returned as it stands, and the caller's comparison
    // fails.
    for (int i = 0; i < 2000 && Read(path).find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Read(path);
}

class ShellExecuteTest : public testing::Test {
protected:
    void SetUp() override {
        // The tests read the recorded calls by index and from the back, so the record has to start
        // empty.
        ClearShellExecutions();
        m_out = MachineRoot() / "opened.txt";
        // A stand-in for the desktop's opener that writes down what it was given.
        const std::filesystem::path bin = MachineRoot() / "bin";
        std::filesystem::create_directories(bin);
        // Prints the number of arguments and the first one, so a result starting with "1|" shows
        // that the target arrived as a single argument.
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" << m_out.string() << "'\n";
        ::chmod((bin / "xdg-open").c_str(), 0755);
        // Kept for TearDown to restore. The bin folder goes in front of the old value, so its
        // xdg-open is found before one installed on the system.
        m_path = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + m_path).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", m_path.c_str(), 1);
        // Takes the settings file away, so that opening allowed in one test does not carry over to
        // the next.
        std::filesystem::remove(MachineRoot() / "machine.conf");
    }
    // Saves the default settings with shellOpen alone changed; later ShellExecuteA calls go by the
    // saved value.
    static void AllowOpening(bool on) {
        MachineSettings s = DefaultMachineSettings();
        s.shellOpen = on;
        ASSERT_TRUE(SaveMachineSettings(s));
    }

    std::filesystem::path m_out;
    std::string m_path;
};

TEST_F(ShellExecuteTest, DocumentsAndUrlsOpenOnlyWhenTheMachineAllowsIt) {
    Put("C:\\Docs\\help.htm", "<html/>");
    struct Case {
        const char* verb;
        const char* file;
        const char* directory;
        INT_PTR refused;  // the result while opening is off
    };
    // With opening off, an existing document or an https URL gives SE_ERR_NOASSOC and a missing
    // file SE_ERR_FNF. "help.htm" is found only through the directory passed with it. "--help"
    // counts as a missing file and not as an option for the opener.
    const Case cases[] = {{"open", "help.htm", "C:\\Docs", SE_ERR_NOASSOC},
                          {nullptr, "https://example.org/-x?a=1", nullptr, SE_ERR_NOASSOC},
                          {nullptr, "C:\\Docs\\missing.htm", nullptr, SE_ERR_FNF},
                          {"print", "C:\\Docs\\help.htm", nullptr, SE_ERR_NOASSOC},
                          {nullptr, "--help", nullptr, SE_ERR_FNF}};
    for (const Case& c : cases) {
        EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, c.verb, c.file, nullptr, c.directory, SW_SHOWNORMAL)),
                  c.refused)
            << c.file;
    }
    EXPECT_FALSE(std::filesystem::exists(m_out));
    const std::vector<ShellExecution> calls = ShellExecutions();
    // Refused calls are recorded too, in the order made. Entry 0 is the "open" of help.htm, and
    // its opener is empty because nothing was started.
    ASSERT_EQ(calls.size(), std::size(cases));
    EXPECT_EQ(calls[0].verb, "open");
    EXPECT_EQ(calls[0].directory, "C:\\Docs");
    EXPECT_EQ(calls[0].show, SW_SHOWNORMAL);
    EXPECT_EQ(calls[0].opener, "");

    AllowOpening(true);
    // ShellExecuteA reports success with a value above 32; this one is expected to be exactly 33.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "help.htm", nullptr, "C:\\Docs", SW_SHOWNORMAL)), 33);
    // The relative name has been joined to its folder and turned into a Linux path before the
    // opener gets it.
    EXPECT_EQ(AwaitFile(m_out), "1|" + LinuxPathOf("C:\\Docs\\help.htm").string() + "\n");
    // Without this, AwaitFile would find the old line and return it before the second opener has
    // written its own.
    std::filesystem::remove(m_out);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "https://example.org/-x?a=1", nullptr, nullptr, 1)), 33);
    EXPECT_EQ(AwaitFile(m_out), "1|https://example.org/-x?a=1\n");
    EXPECT_EQ(ShellExecutions().back().opener, "xdg-open");
    // Still nothing for what is no document of the machine or no URL.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "file:///etc/passwd", nullptr, nullptr, 1)),
              SE_ERR_FNF);
}

TEST_F(ShellExecuteTest, ProgramsStartThroughTheProcessCallsWithParametersAndFolder) {
    const std::filesystem::path out = MachineRoot() / "program.txt";
    Put("C:\\Program Files\\zeqbt\\tool.exe",
        "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$(pwd)\" \"$1\" \"$2\" > '" + out.string() + "'\n", 0755);
    // Put creates the parent folders, so this empty file is there to make C:\Work exist as a
    // working folder.
    Put("C:\\Work\\keep", "");
    EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "C:\\Program Files\\zeqbt\\tool.exe",
                                                      "-pushjob \"a b\"", "C:\\Work", SW_SHOWNORMAL)),
              32);
    // The parameters arrive as two arguments, with the quotes removed and the blank inside them
    // kept.
    EXPECT_EQ(AwaitFile(out), LinuxPathOf("C:\\Work").string() + "|-pushjob|a b\n");
    EXPECT_EQ(ShellExecutions().back().opener, "process");
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "C:\\Program Files\\zeqbt\\none.exe",
                                                      nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_FNF);
}

TEST(ShellFileOperation, DeleteMovesIntoTheUsersRecycleFolderOrDeletes) {
    Put("C:\\Local\\a.txt", "A");
    Put("C:\\Local\\sub\\b.txt", "B");
    Put("C:\\Local\\c.txt", "C");
    // Each path ends with a NUL and the list with one more, which is the terminator that c_str()
    // supplies.
    const std::string from = std::string("C:\\Local\\a.txt") + '\0' + "C:\\Local\\sub" + '\0';
    // fAnyOperationsAborted goes in as TRUE, so finding it false afterwards shows that the call
    // cleared it.
    SHFILEOPSTRUCTA op{nullptr, FO_DELETE, from.c_str(), nullptr,
                       FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT, TRUE, nullptr, nullptr};
    EXPECT_EQ(SHFileOperationA(&op), 0);
    EXPECT_FALSE(op.fAnyOperationsAborted);
    EXPECT_FALSE(std::filesystem::exists(LinuxPathOf("C:\\Local\\a.txt")));
    EXPECT_FALSE(std::filesystem::exists(LinuxPathOf("C:\\Local\\sub")));
    const std::filesystem::path recycle = LinuxPathOf("C:\\RECYCLER\\" + ShellUserName());
    // Items are renamed to "Dc", a running number and the old extension, in the order of the list:
    // a.txt becomes Dc1.txt, and the folder sub becomes Dc2 with its content kept.
    EXPECT_EQ(Read(recycle / "Dc1.txt"), "A");
    EXPECT_EQ(Read(recycle / "Dc2" / "b.txt"), "B");
    struct stat st {};
    ASSERT_EQ(::stat(recycle.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits: the owner has full access,
    // others have none.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Without undo it is gone; a second file of the same name gets a name of its own.
    Put("C:\\Local\\a.txt", "A2");
    SHFILEOPSTRUCTA again{nullptr, FO_DELETE, "C:\\Local\\a.txt\0", nullptr, FOF_ALLOWUNDO, FALSE, nullptr, nullptr};
    EXPECT_EQ(SHFileOperationA(&again), 0);
    EXPECT_EQ(Read(recycle / "Dc3.txt"), "A2");
    SHFILEOPSTRUCTA gone{nullptr, FO_DELETE, "C:\\Local\\c.txt\0", nullptr, FOF_NOCONFIRMATION, FALSE, nullptr, nullptr};
    EXPECT_EQ(SHFileOperationA(&gone), 0);
    EXPECT_FALSE(std::filesystem::exists(LinuxPathOf("C:\\Local\\c.txt")));
    // Dc4.txt would be the next name in the folder, so its absence shows that c.txt was deleted
    // and not moved.
    EXPECT_FALSE(std::filesystem::exists(recycle / "Dc4.txt"));
}

TEST(ShellFileOperation, RefusalsTouchNothing) {
    Put("C:\\Local\\keep.txt", "K");
    // The file that the ".." paths lead to does exist, so they are refused for their form and not
    // because nothing is there.
    Put("C:\\outside.txt", "O");
    struct Case {
        UINT function;
        std::string from;
        int error;
    };
    // The first list pairs a good path with one that climbs out through "..": the call must fail
    // as a whole, before keep.txt is touched. The second path does the same with forward slashes.
    // FO_COPY comes without a target, and the single NUL is an empty list.
    const Case cases[] = {
        {FO_DELETE, std::string("C:\\Local\\keep.txt") + '\0' + "C:\\Local\\..\\outside.txt" + '\0', ERROR_INVALID_NAME},
        {FO_DELETE, std::string("C:\\Local/../outside.txt") + '\0', ERROR_INVALID_NAME},
        {FO_COPY, std::string("C:\\Local\\keep.txt") + '\0', ERROR_INVALID_PARAMETER},
        {FO_DELETE, std::string(1, '\0'), ERROR_INVALID_PARAMETER},
        {FO_DELETE, std::string("C:\\Local\\missing.txt") + '\0', ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SHFILEOPSTRUCTA op{nullptr, c.function, c.from.c_str(), nullptr, FOF_ALLOWUNDO, FALSE, nullptr, nullptr};
        EXPECT_EQ(SHFileOperationA(&op), c.error) << c.from;
    }
    EXPECT_EQ(Read(LinuxPathOf("C:\\Local\\keep.txt")), "K");
    EXPECT_EQ(Read(LinuxPathOf("C:\\outside.txt")), "O");
}

TEST(ShellFileInfo, TypesAttributesAndIconLocationsAsTheIconCacheAsksForThem) {
    // These files hold a single letter, so the expected types follow from the name and the kind of
    // entry, not from the content.
    Put("C:\\Files\\report.doc", "d");
    Put("C:\\Files\\noext", "n");
    Put("C:\\Files\\tool.exe", "x");
    Put("C:\\Files\\Phone.lnk", "l");
    std::filesystem::create_directories(LinuxPathOf("C:\\Files\\folder"));
    char system[MAX_PATH] = "";
    GetSystemDirectoryA(system, MAX_PATH);
    const std::string shell = std::string(system) + "\\shell32.dll";
    struct Case {
        const char* path;
        const char* type;
        DWORD attributes;
        bool exe;
        // Where the icon comes from: the program itself for the .exe, shell32.dll in the system
        // folder for the others.
        std::string iconFile;
    };
    const Case cases[] = {
        {"C:\\Files\\report.doc", "DOC File", SFGAO_FILESYSTEM, false, shell},
        {"C:\\Files\\noext", "File", SFGAO_FILESYSTEM, false, shell},
        {"C:\\Files\\tool.exe", "Application", SFGAO_FILESYSTEM, true, "C:\\Files\\tool.exe"},
        {"C:\\Files\\Phone.lnk", "Shortcut", SFGAO_FILESYSTEM | SFGAO_LINK, false, shell},
        {"C:\\Files\\folder", "File Folder", SFGAO_FILESYSTEM | SFGAO_FOLDER, false, shell},
    };
    for (const Case& c : cases) {
        SHFILEINFOA info{};
        ASSERT_NE(SHGetFileInfoA(c.path, 0, &info, sizeof info,
                                 SHGFI_ICON | SHGFI_SMALLICON | SHGFI_TYPENAME | SHGFI_ATTRIBUTES),
                  0u)
            << c.path;
        EXPECT_STREQ(info.szTypeName, c.type);
        EXPECT_EQ(info.dwAttributes, c.attributes) << c.path;
        ICONINFO icon{};
        ASSERT_TRUE(GetIconInfo(info.hIcon, &icon)) << c.path;
        BITMAP bm{};
        GetObjectA(icon.hbmColor, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, 16);
        // GetIconInfo makes new bitmaps that the caller must delete, and the icon from SHGFI_ICON
        // is the caller's to destroy as well.
        DeleteObject(icon.hbmColor);
        DeleteObject(icon.hbmMask);
        EXPECT_TRUE(DestroyIcon(info.hIcon));
        // SHGFI_EXETYPE needs no structure, since the return value is the answer: not 0 for the
        // program, 0 for the others.
        EXPECT_EQ(SHGetFileInfoA(c.path, 0, nullptr, 0, SHGFI_EXETYPE) != 0, c.exe) << c.path;
        SHFILEINFOA where{};
        ASSERT_NE(SHGetFileInfoA(c.path, 0, &where, sizeof where, SHGFI_ICONLOCATION), 0u);
        EXPECT_EQ(where.szDisplayName, c.iconFile);
    }
    SHFILEINFOA info{};
    // Without SHGFI_USEFILEATTRIBUTES the file has to exist, even though its type could be told
    // from the name.
    EXPECT_EQ(SHGetFileInfoA("C:\\Files\\missing.doc", 0, &info, sizeof info, SHGFI_TYPENAME), 0u);
}

}  // namespace
}  // namespace zeq::ui::test
