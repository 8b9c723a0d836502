// SHFileOperationA: deleting files and folders, into the user's recycle folder when undo is
// allowed.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/shell_paths.h"
#include "platform/ui/shellapi.h"
#include "platform/win32/win_paths.h"

namespace zeq::ui {
namespace {

// The paths of a NUL-separated list ended by an empty one.
std::vector<std::string> PathsOf(LPCSTR list) {
    std::vector<std::string> paths;
    // Each step skips the path just stored and its NUL: for "a", "bc" and the ending empty path, p
    // advances by 2, then by 3, and stops. A null list gives no paths.
    for (const char* p = list; p && *p; p += paths.back().size() + 1) {
        paths.emplace_back(p);
    }
    return paths;
}

// A name of its own in the recycle folder: "Dc<n><extension>", the drive letter and the next
// number after those the folder holds.
std::filesystem::path RecycledName(const std::filesystem::path& folder, const std::filesystem::path& item) {
    std::error_code ec;
    unsigned n = 1;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    // The count is only a first guess, because entries may have been removed: with Dc1.txt and
    // Dc3.txt left, n starts at 3, finds Dc3.txt taken and settles on Dc4.txt for another text
    // file.
    for (;; ++n) {
        std::filesystem::path candidate = folder / ("Dc" + std::to_string(n) + item.extension().string());
        // symlink_status does not follow links, so a dangling link also counts as taken; rename
        // would otherwise replace it.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) {
            return candidate;
        }
    }
}

// Moves the item into the recycle folder, or removes it for good when recycle is null. A symbolic
// link is handled as itself, never its target.
DWORD DeleteOne(const std::filesystem::path& item, const std::filesystem::path* recycle) {
    std::error_code ec;
    // remove_all reports no error for a missing path, so absence has to be detected here.
    if (!std::filesystem::exists(std::filesystem::symlink_status(item, ec))) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (recycle) {
        std::filesystem::rename(item, RecycledName(*recycle, item), ec);
    } else {
        std::filesystem::remove_all(item, ec);
    }
    return ec ? win32::ErrorFromErrno(ec.value()) : ERROR_SUCCESS;
}

// Works in two passes: all paths are checked and converted before the first deletion, so a bad
// third path leaves the first two in place. The second pass stops at the first failure.
DWORD Delete(const std::vector<std::string>& paths, bool undo) {
    std::vector<std::filesystem::path> items;
    for (const std::string& path : paths) {
        if (HasParentComponent(path)) {
            return ERROR_INVALID_NAME;
        }
        std::filesystem::path item;
        if (const DWORD error = win32::ToLinuxPath(path.c_str(), item)) {
            return error;
        }
        items.push_back(item);
    }
    std::filesystem::path recycle;
    // The recycle folder is prepared after the path checks, so a refused operation does not create
    // it.
    if (undo) {
        std::string folder;
        DWORD error = MakeUserFolder(UserFolder::Recycle, folder);
        error = error ? error : win32::ToLinuxPath(folder.c_str(), recycle);
        if (error) {
            return error;
        }
    }
    for (const std::filesystem::path& item : items) {
        if (const DWORD error = DeleteOne(item, undo ? &recycle : nullptr)) {
            return error;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

int WINAPI SHFileOperationA(LPSHFILEOPSTRUCTA operation) {
    if (!operation || operation->wFunc != FO_DELETE) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::vector<std::string> paths = PathsOf(operation->pFrom);
    if (paths.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    const DWORD error = Delete(paths, (operation->fFlags & FOF_ALLOWUNDO) != 0);
    // There is no user interface to cancel from, so this is FALSE even when an item failed; the
    // failure shows only in the result.
    operation->fAnyOperationsAborted = FALSE;
    return static_cast<int>(error);
}
