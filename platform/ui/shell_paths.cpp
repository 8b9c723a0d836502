/*
 * Builds the Windows paths of the user's shell folders, creates them on the Linux side, and checks
 * paths for parent components. MakeUserFolder names the folders after the account from
 * ShellUserName, converts the paths, and makes them from the outermost inwards with MakeFolder. An
 * existing folder is accepted with the mode it has.
 */
#include "platform/ui/shell_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/win_paths.h"

namespace zeq::ui {
namespace {

// Makes a Linux folder with the mode when missing; true when it exists afterwards.
bool MakeFolder(const std::filesystem::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) {
        return ::chmod(path.c_str(), mode) == 0;  // the mode beyond the umask
    }
    return errno == EEXIST && std::filesystem::is_directory(path);
}

}  // namespace

std::string ShellUserName() {
    std::vector<char> buffer(4096);
    passwd pw{};
    passwd* found = nullptr;
    // pw_name points into buffer, so it is copied into the returned string before the buffer goes.
    // An account without an entry gets a name such as "uid1000".
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found) {
        return pw.pw_name;
    }
    return "uid" + std::to_string(::geteuid());
}

DWORD MakeUserFolder(UserFolder folder, std::string& path) {
    const std::string shared = folder == UserFolder::Recycle ? "C:\\RECYCLER" : "C:\\Documents and Settings";
    const std::string own = shared + "\\" + ShellUserName();
    // For the recycle folder path equals own, so the last MakeFolder below finds it existing and
    // succeeds.
    path = folder == UserFolder::Personal ? own + "\\My Documents"
           : folder == UserFolder::SendTo ? own + "\\SendTo"
                                          : own;
    std::filesystem::path linuxShared;
    std::filesystem::path linuxOwn;
    std::filesystem::path linuxPath;
    DWORD error = win32::ToLinuxPath(shared.c_str(), linuxShared);
    error = error ? error : win32::ToLinuxPath(own.c_str(), linuxOwn);
    error = error ? error : win32::ToLinuxPath(path.c_str(), linuxPath);
    if (error) {
        return error;
    }
    // mkdir creates one level only, so the parents come first, and || stops at the first failure.
    if (!MakeFolder(linuxShared, 01777) || !MakeFolder(linuxOwn, 0700) ||
        !MakeFolder(linuxPath, 0700)) {
        return win32::ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

// Compares whole components: "a\..\b" is true, while "a..b" and "..." are not.
bool HasParentComponent(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (path.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace zeq::ui
