#pragma once
// Where the shell keeps the user's things on drive C, and the check of paths it is handed.
#include <string>
#include <string_view>

#include "platform/base/wintypes.h"

namespace zeq::ui {

// The Linux account the process runs as, the name of its folders.
std::string ShellUserName();
// The Windows path of a folder of the user ("C:\Documents and Settings\<user>\<name>", or
// "C:\RECYCLER\<user>" for the recycle folder), made when missing: the shared parent sticky and
// open to every user (as /tmp is), the user's own folders mode 0700. ERROR_SUCCESS or the error.
enum class UserFolder { Personal, SendTo, Recycle };
DWORD MakeUserFolder(UserFolder folder, std::string& path);
// True for a path with a ".." component (between '\' or '/' separators).
bool HasParentComponent(std::string_view path);

}  // namespace zeq::ui

struct ITEMIDLIST;
namespace zeq::ui {

// An item list naming a folder by its Windows path, from the shell's allocator (null for no
// memory); the path of such a list, empty for a list that is not one.
ITEMIDLIST* NewFolderIdList(std::string_view path);
std::string FolderOfIdList(const ITEMIDLIST* list);

}  // namespace zeq::ui
