// The user's special folders and the item lists that name folders.
#include <cstring>

#include "platform/ui/com_objects.h"
#include "platform/ui/shell_paths.h"
#include "platform/ui/shlobj.h"
#include "platform/win32/files.h"

namespace zeq::ui {

// One item holding the path and its NUL, then the empty item that ends the list.
ITEMIDLIST* NewFolderIdList(std::string_view path) {
    // The item's size counts its own two-byte size field: "C:\A" makes 2 + 4 + 1 = 7, and 9 bytes
    // are allocated with the end marker. The field is 16 bits wide, which limits the path to 65532
    // characters.
    const size_t item = sizeof(USHORT) + path.size() + 1;
    if (item > 0xFFFF) {
        return nullptr;
    }
    auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(item + sizeof(USHORT)));
    if (!bytes) {
        return nullptr;
    }
    const auto size = static_cast<USHORT>(item);
    std::memcpy(bytes, &size, sizeof size);
    std::memcpy(bytes + sizeof size, path.data(), path.size());
    // A string_view need not end in a NUL, so it is written separately.
    bytes[sizeof size + path.size()] = 0;
    std::memset(bytes + item, 0, sizeof(USHORT));
    return reinterpret_cast<ITEMIDLIST*>(bytes);
}

std::string FolderOfIdList(const ITEMIDLIST* list) {
    if (!list) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(list);
    USHORT size = 0;
    std::memcpy(&size, bytes, sizeof size);
    // A size up to 3 leaves no room for a path besides the size field and the NUL. Testing it
    // first also keeps a size of 0, the end marker, from indexing before the list.
    if (size <= sizeof size + 1 || bytes[size - 1] != 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(bytes + sizeof size), size - sizeof size - 1);
}

}  // namespace zeq::ui

using namespace zeq::ui;

// On success the caller owns the list and frees it with the task allocator; on failure the list is
// null.
HRESULT WINAPI SHGetSpecialFolderLocation(HWND, int folder, LPITEMIDLIST* list) {
    if (!list) {
        return E_INVALIDARG;
    }
    *list = nullptr;
    if (folder != CSIDL_PERSONAL && folder != CSIDL_SENDTO) {
        return E_INVALIDARG;
    }
    std::string path;
    const DWORD error =
        MakeUserFolder(folder == CSIDL_PERSONAL ? UserFolder::Personal : UserFolder::SendTo, path);
    if (error) {
        return HRESULT_FROM_WIN32(error);
    }
    *list = NewFolderIdList(path);
    return *list ? S_OK : E_OUTOFMEMORY;
}

BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path) {
    const std::string folder = FolderOfIdList(list);
    // The caller's buffer must hold MAX_PATH characters, so the longest accepted path has one
    // fewer, leaving room for the NUL. A refused list yields an empty text and FALSE.
    if (!path || folder.empty() || folder.size() >= MAX_PATH) {
        if (path) {
            path[0] = 0;
        }
        return FALSE;
    }
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return TRUE;
}

HRESULT WINAPI SHGetMalloc(IMalloc** allocator) {
    if (!allocator) {
        return E_INVALIDARG;
    }
    *allocator = TheTaskAllocator();
    return S_OK;
}
