// Shell links and the user's special folders: links written by the link object are read back by
// lnkinfo (liblnk-utils), folders are the user's own, a path with ".." is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <thread>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/machine.h"
#include "platform/ui/shell_paths.h"
#include "platform/ui/shlobj.h"
#include "platform/win32/ansi.h"
#include "platform/ui/tests/shell_test_support.h"

namespace zeq::ui::test {
namespace {

// Drives the shell's calls from end to end: a folder id becomes an item list and then a Windows
// path, a link file is saved below that path, and the result is checked through lnkinfo or the
// file system. The fixture initialises the component library on the test's thread, which creating
// the link object needs, and undoes it afterwards. Paths stay in Windows form until lnkinfo or the
// file system is asked directly.
std::string SpecialFolder(int csidl) {
    LPITEMIDLIST list = nullptr;
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, csidl, &list), S_OK);
    char path[MAX_PATH] = "";
    EXPECT_TRUE(SHGetPathFromIDListA(list, path));
    IMalloc* allocator = nullptr;
    EXPECT_EQ(SHGetMalloc(&allocator), S_OK);
    // The item list is the caller's to give back, and it must go to the shell's allocator, not to
    // free or delete. The allocator is a counted reference itself, so it is released after this
    // last use.
    allocator->Free(list);
    allocator->Release();
    return path;
}

// What a program does to write a shortcut: the link object's texts, then IPersistFile::Save.
struct Link {
    std::string target;
    std::string arguments;
    std::string description;
    std::string workingDirectory;
    std::string iconFile;
    int iconIndex = 0;
};

// The result comes from the step that decided it: creating the object, asking it for IPersistFile,
// or saving.
HRESULT SaveLink(const Link& link, const std::string& path) {
    IShellLinkA* shellLink = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&shellLink));
    if (FAILED(hr)) {
        return hr;
    }
    shellLink->SetPath(link.target.c_str());
    shellLink->SetDescription(link.description.c_str());
    shellLink->SetArguments(link.arguments.c_str());
    shellLink->SetWorkingDirectory(link.workingDirectory.c_str());
    shellLink->SetShowCmd(SW_SHOW);
    shellLink->SetIconLocation(link.iconFile.c_str(), link.iconIndex);
    IPersistFile* file = nullptr;
    // The file interface is a second reference to the same object, so it is released separately
    // from the shell link's own.
    hr = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
        hr = file->Save(win32::AnsiToWide(path).c_str(), TRUE);
        file->Release();
    }
    shellLink->Release();
    return hr;
}

class ShellLinkTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(ShellLinkTest, LnkinfoReadsBackEveryTextOfTheLink) {
    const std::string sendTo = SpecialFolder(CSIDL_SENDTO);
    std::filesystem::create_directories(LinuxPathOf("C:\\Program Files\\zeqbt"));
    // The target must exist before the link is saved: "program" is 7 bytes long, the size expected
    // from lnkinfo below. The temporary stream closes at the end of the statement, so the bytes
    // are written by then.
    std::ofstream(LinuxPathOf("C:\\Program Files\\zeqbt\\zeqobex.exe")) << "program";
    const Link link{"C:\\Program Files\\zeqbt\\zeqobex.exe", "-pushjob 00:02:ad:00:00:01 \"%1\"",
                    "Send to the phone \xC4rger", "C:\\Program Files\\zeqbt",
                    "C:\\Program Files\\zeqbt\\kestrix.exe", 3};
    const std::string path = sendTo + "\\Phone.lnk";
    ASSERT_EQ(SaveLink(link, path), S_OK);

    const std::string report = Lnkinfo(LinuxPathOf(path));
    EXPECT_EQ(LnkinfoField(report, "Local path"), link.target) << report;
    EXPECT_EQ(LnkinfoField(report, "Command line arguments"), link.arguments) << report;
    // The link was given the single ANSI byte C4; lnkinfo prints UTF-8, where the same letter is
    // the two bytes C3 84.
    EXPECT_EQ(LnkinfoField(report, "Description"), "Send to the phone \xC3\x84rger") << report;
    EXPECT_EQ(LnkinfoField(report, "Working directory"), link.workingDirectory) << report;
    EXPECT_EQ(LnkinfoField(report, "Icon location"), link.iconFile) << report;
    EXPECT_EQ(LnkinfoField(report, "Icon index"), "3") << report;
    EXPECT_EQ(LnkinfoField(report, "File size"), "7 bytes") << report;  // the target's, when written
    EXPECT_NE(LnkinfoField(report, "Drive type"), "") << report;
}

TEST_F(ShellLinkTest, ALinkWithoutOptionalTextsOpensInLnkinfo) {
    const std::string path = SpecialFolder(CSIDL_SENDTO) + "\\Search.lnk";
    ASSERT_EQ(SaveLink(Link{"C:\\Program Files\\zeqbt\\kestrix.exe", "", "", "", "", 0}, path), S_OK);
    const std::string report = Lnkinfo(LinuxPathOf(path));
    EXPECT_EQ(LnkinfoField(report, "Local path"), "C:\\Program Files\\zeqbt\\kestrix.exe") << report;
    // LnkinfoField returns an empty string when the report lacks the label, so this also holds if
    // lnkinfo leaves the line out.
    EXPECT_EQ(LnkinfoField(report, "Description"), "") << report;
    EXPECT_EQ(LnkinfoField(report, "Command line arguments"), "") << report;
}

TEST_F(ShellLinkTest, APathWithAParentComponentIsRefusedAndNothingIsWritten) {
    const std::string sendTo = SpecialFolder(CSIDL_SENDTO);
    const Link link{"C:\\Program Files\\zeqbt\\kestrix.exe", "", "x", "", "", 0};
    // The parent component comes after a backslash, after a slash and at the very start. The
    // second path would resolve to a file inside SendTo, so the refusal depends on the component
    // itself and not on where the path ends up.
    for (const std::string& path : {sendTo + "\\..\\Escaped.lnk", sendTo + "\\a/../Escaped.lnk",
                                    std::string("..\\Escaped.lnk")}) {
        EXPECT_EQ(SaveLink(link, path), HRESULT_FROM_WIN32(ERROR_INVALID_NAME)) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(LinuxPathOf(sendTo).parent_path() / "Escaped.lnk"));
    // ".." inside a name is a name.
    EXPECT_EQ(SaveLink(link, sendTo + "\\Phone..2.lnk"), S_OK);
}

TEST_F(ShellLinkTest, TheComponentLibraryRefusesWhatItDoesNotOffer) {
    // Starts as a non-null value, so the null check below proves that the failed call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(IID_IMalloc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IMalloc, &object),
              E_NOINTERFACE);
    // Another thread has not initialised the library.
    HRESULT other = S_OK;
    // The join comes before the result is read, so the locals captured by reference outlive the
    // thread and need no lock.
    std::thread([&] {
        other = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &object);
    }).join();
    EXPECT_EQ(other, CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // a second time on this thread
    // S_FALSE still counts as an initialisation and needs its own matching call; the fixture's
    // TearDown balances the first one.
    CoUninitialize();
}

TEST_F(ShellLinkTest, SpecialFoldersAreTheUsersOwnUnderDriveC) {
    const std::string user = ShellUserName();
    const std::string personal = SpecialFolder(CSIDL_PERSONAL);
    const std::string sendTo = SpecialFolder(CSIDL_SENDTO);
    EXPECT_EQ(personal, "C:\\Documents and Settings\\" + user + "\\My Documents");
    EXPECT_EQ(sendTo, "C:\\Documents and Settings\\" + user + "\\SendTo");
    struct stat st {};
    ASSERT_EQ(::stat(LinuxPathOf(sendTo).parent_path().c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    LPITEMIDLIST list = reinterpret_cast<LPITEMIDLIST>(1);
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x0026 /* program files */, &list), E_INVALIDARG);
    EXPECT_EQ(list, nullptr);

    if (::geteuid() != 0) {
        GTEST_SKIP() << "another user's folders need root to switch users";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // A machine root of the tests is the creator's alone; people share theirs.
    ASSERT_EQ(::chmod(MachineRoot().c_str(), 0755), 0);
    // Giving up root cannot be undone, so it happens in a child process. Expectations that fail
    // there are recorded only in the child's copy of memory, which is why the outcome travels back
    // as its exit status.
    const pid_t child = ::fork();
    if (child == 0) {
        // The other user gets a folder of its own and cannot look into the first one's.
        const bool switched = ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0;
        const std::string theirs = switched ? SpecialFolder(CSIDL_SENDTO) : "";
        const bool own = theirs == "C:\\Documents and Settings\\nobody\\SendTo";
        // access checks the real user id, which setuid called by root changes along with the
        // effective one.
        const bool shut = ::access(LinuxPathOf(sendTo).c_str(), R_OK) != 0;
        ::_exit(own && shut ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zeq::ui::test
